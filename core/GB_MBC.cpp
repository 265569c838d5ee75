// Cartridge mappers, their clocks, the tilt sensor and EEPROM. (stub)
#include "GB.h"

int sensorX = 2047;
int sensorY = 2047;
int sensor_dir[4] = {};

void check_sensor() {}

void gb_system::writememory_default(u16 address, u8 value) {
    if (address < 0x8000) return;
    if (!io_reg_write(address, value)) mem_map[address >> 12][address & 0xFFF] = value;
}
void gb_system::writememory_MBC1(u16 a, u8 v) { writememory_default(a, v); }
void gb_system::writememory_MBC2(u16 a, u8 v) { writememory_default(a, v); }
void gb_system::writememory_MBC3(u16 a, u8 v) { writememory_default(a, v); }
void gb_system::writememory_MBC5(u16 a, u8 v) { writememory_default(a, v); }
void gb_system::writememory_Camera(u16 a, u8 v) { writememory_default(a, v); }
void gb_system::writememory_HuC3(u16 a, u8 v) { writememory_default(a, v); }
void gb_system::writememory_MBC7(u16 a, u8 v) { writememory_default(a, v); }
void gb_system::writememory_TAMA5(u16 a, u8 v) { writememory_default(a, v); }
void gb_system::writememory_Rockman8(u16 a, u8 v) { writememory_default(a, v); }
void gb_system::writememory_BC(u16 a, u8 v) { writememory_default(a, v); }
void gb_system::writememory_8in1(u16 a, u8 v) { writememory_default(a, v); }
void gb_system::writememory_MMM01(u16 a, u8 v) { writememory_default(a, v); }
void gb_system::writememory_MK12(u16 a, u8 v) { writememory_default(a, v); }
void gb_system::writememory_poke(u16 a, u8 v) { writememory_default(a, v); }
u8 gb_system::readmemory_MBC3(u16 a) { return io_reg_read(a); }
u8 gb_system::readmemory_Camera(u16 a) { return io_reg_read(a); }
u8 gb_system::readmemory_HuC3(u16 a) { return io_reg_read(a); }
u8 gb_system::readmemory_MBC7(u16 a) { return io_reg_read(a); }
u8 gb_system::readmemory_TAMA5(u16 a) { return io_reg_read(a); }
void gb_system::rtc_update() {}
void gb_system::update_HuC3time() {}
void gb_system::update_tama_RTC() {}
