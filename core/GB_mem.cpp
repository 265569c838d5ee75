// Memory map, memory reset and access dispatch. (stub: to be built)
#include "GB.h"

u8 gb_system::readmemory(u16 address) { return io_reg_read(address); }
void gb_system::writememory(u16 address, u8 value) { writememory_default(address, value); }
void gb_system::mem_reset() {}
void gb_system::memory_variables_reset() {}
