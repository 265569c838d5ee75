// I/O registers and DMA. (stub)
#include "GB.h"

int gb_system::io_reg_write(u16, u8) { return 0; }
u8 gb_system::io_reg_read(u16 address) { return mem_map[address >> 12] ? mem_map[address >> 12][address & 0xFFF] : 0xFF; }
void gb_system::do_hdma() {}
