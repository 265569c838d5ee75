// Cartridge image loading and header analysis. (stub)
#include "GB.h"

bool gb_system::load_rom(const char*) { return false; }
bool gb_system::loadrom_zip(const char*) { return false; }
int gb_system::process_rom_info(u8*) { return 0; }
void gb_system::crdtype(u8, u8, u8) {}
