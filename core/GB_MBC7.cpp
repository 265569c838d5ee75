// MBC7: a two-axis tilt sensor read as bytes of 0xA000-0xBFFF, and a serial EEPROM of 256
// 16-bit words driven bit by bit through the port at exactly 0xA080 (bit 7 chip select, bit 6
// clock, bit 1 data in on writes; data out on reads). The cartridge has no RAM.
//
// The EEPROM words live big-endian in the flat image at 0xA000-0xA1FF (word a: high byte at
// 0xA000 + 2a), where the battery file takes them; the game only reaches them through the port.
#include "GB.h"
#include "mapper_rules.h"

using namespace mapper_rules;

int sensorX = 2047;
int sensorY = 2047;
int sensor_dir[4] = {};

namespace {

constexpr u16 eeprom_port = 0xA080;
constexpr int eeprom_words = 256;

// Protocol states.
enum : int {
    EEPROM_READY = 0,
    EEPROM_OPCODE = 1,
    EEPROM_ADDRESS = 2,
    EEPROM_DATA = 3,
    EEPROM_SHIFT_OUT = 4,
    EEPROM_WRITE_PENDING = 5,  // busy until chip select rises again
};

// Opcodes (2 bits after the start bit); opcode 0 takes its sub-command from address bits 6-7.
enum : int { OP_EXTENDED = 0, OP_WRITE = 1, OP_READ = 2, OP_ERASE = 3 };
enum : int { EXT_WRITE_DISABLE = 0, EXT_WRITE_ALL = 1, EXT_ERASE_ALL = 2, EXT_WRITE_ENABLE = 3 };

int eeprom_word(const u8* memory, int address) {
    const u8* p = memory + 0xA000 + (address & 0xFF) * 2;
    return p[0] << 8 | p[1];
}

void set_eeprom_word(u8* memory, int address, int word) {
    u8* p = memory + 0xA000 + (address & 0xFF) * 2;
    p[0] = static_cast<u8>(word >> 8);
    p[1] = static_cast<u8>(word);
}

// Sensor centre 2047 (0x7FF), range 1897-2197. A held direction moves 3 a frame; turning from the
// other side jumps 10 past the centre; released, the value drifts back by 2 a frame.
int tilt_axis(int v, bool positive, bool negative) {
    if (positive) {
        v += 3;
        if (v > 2197)
            v = 2197;
        else if (v <= 2046)
            v = 2057;
    } else if (negative) {
        v -= 3;
        if (v <= 1896)
            v = 1897;
        else if (v > 2047)
            v = 2037;
    } else if (v > 2047) {
        v -= 2;
        if (v == 2046) v = 2047;
    } else {
        v += 2;
        if (v > 2047) v = 2047;
    }
    return v;
}

}  // namespace

void check_sensor() {
    sensorX = tilt_axis(sensorX, sensor_dir[0], sensor_dir[1]);
    sensorY = tilt_axis(sensorY, sensor_dir[2], sensor_dir[3]);
}

void gb_system::writememory_MBC7(u16 address, u8 value) {
    switch (address >> 13) {
        case 0:
        case 3:
            return;
        case 1:
            select_7bit_rom_bank(this, value);
            return;
        case 2:
            ram_enabled = 0;
            if (value <= 7 && rom_info->ram_size_code > 2)
                map_ram_bank(clamp_bank(value & 3, max_ram_bank_for(rom_info->ram_size_code)));
            return;
        case 5:
            if (address == eeprom_port) eeprom_port_write(value);
            return;  // the rest of the window stores nothing
        default:
            plain_store(this, address, value);
    }
}

// The window's 16 registers repeat every 0x100 bytes, in both halves (address & 0xA0F0).
u8 gb_system::readmemory_MBC7(u16 address) {
    if (address < 0xA000 || address >= 0xC000) return io_reg_read(address);
    switch (address & 0xA0F0) {
        case 0xA000:
        case 0xA010:
        case 0xA060:
        case 0xA070: return 0x00;
        case 0xA020: return static_cast<u8>(sensorX);
        case 0xA030: return static_cast<u8>(sensorX >> 8);
        case 0xA040: return static_cast<u8>(sensorY);
        case 0xA050: return static_cast<u8>(sensorY >> 8);
        case 0xA080: return static_cast<u8>(mbc7_value);
        default: return 0xFF;
    }
}

// One write to the port: chip-select edge first, then the clock edge, so a single write can
// raise chip select and clock a bit. Clock edges count whatever the chip-select level.
void gb_system::eeprom_port_write(u8 v) {
    const int old_cs = mbc7_cs;
    const int old_clk = mbc7_clk;
    const int di = (v >> 1) & 1;
    mbc7_cs = v >> 7;
    mbc7_clk = (v >> 6) & 1;

    if (!old_cs && mbc7_cs) {
        if (mbc7_state == EEPROM_WRITE_PENDING) {
            if (mbc7_write_enable) set_eeprom_word(memory, mbc7_address, mbc7_buffer & 0xFFFF);
            mbc7_state = EEPROM_READY;
            mbc7_value = 1;  // ready
        } else {
            mbc7_idle = 1;  // an unfinished command is dropped
            mbc7_state = EEPROM_READY;
        }
    }

    if (old_clk && !mbc7_clk && mbc7_state == EEPROM_SHIFT_OUT) {
        mbc7_value = (mbc7_buffer >> 15) & 1;
        mbc7_buffer = (mbc7_buffer << 1) & 0xFFFF;
        if (++mbc7_count == 16) {
            mbc7_count = 0;
            mbc7_state = EEPROM_READY;
        }
    }

    if (old_clk || !mbc7_clk) return;
    if (mbc7_idle) {
        if (di) {  // the start bit
            mbc7_idle = 0;
            mbc7_count = 0;
            mbc7_state = EEPROM_OPCODE;
        }
        return;
    }
    if (mbc7_state < EEPROM_OPCODE || mbc7_state > EEPROM_DATA) return;
    // The shift register holds 16 bits; the command's bits are taken from its bottom.
    mbc7_buffer = ((mbc7_buffer << 1) | di) & 0xFFFF;
    ++mbc7_count;
    switch (mbc7_state) {
        case EEPROM_OPCODE:
            if (mbc7_count == 2) {
                mbc7_code = mbc7_buffer & 3;
                mbc7_state = EEPROM_ADDRESS;
                mbc7_count = 0;
            }
            return;
        case EEPROM_ADDRESS:
            if (mbc7_count == 8) {
                mbc7_address = mbc7_buffer & 0xFF;
                mbc7_state = EEPROM_DATA;
                mbc7_count = 0;
                if (mbc7_code == OP_EXTENDED) {
                    const int sub = mbc7_address >> 6;
                    if (sub == EXT_WRITE_DISABLE || sub == EXT_WRITE_ENABLE) {
                        mbc7_write_enable = sub == EXT_WRITE_ENABLE;
                        mbc7_state = EEPROM_READY;
                    }
                }
            }
            return;
        default:
            eeprom_data_bit();
    }
}

// A bit shifted in during the data phase: the read takes one dummy bit, the others sixteen.
void gb_system::eeprom_data_bit() {
    if (mbc7_code == OP_READ) {
        if (mbc7_count == 1) {
            mbc7_buffer = eeprom_word(memory, mbc7_address);
            mbc7_state = EEPROM_SHIFT_OUT;
            mbc7_count = 0;
        }
        return;
    }
    if (mbc7_count != 16) return;
    mbc7_count = 0;
    mbc7_state = EEPROM_WRITE_PENDING;
    switch (mbc7_code) {
        case OP_WRITE:
            mbc7_value = 0;  // busy
            return;
        case OP_ERASE:
            mbc7_value = 0;
            mbc7_buffer = 0xFFFF;
            return;
        default: {
            // Write all or erase all; the chip-select rise that ends them also stores the
            // shifted-in bits at the command's address, as for any pending write.
            if (!mbc7_write_enable) return;
            const int word = (mbc7_address >> 6) == EXT_WRITE_ALL ? mbc7_buffer & 0xFFFF : 0xFFFF;
            for (int a = 0; a < eeprom_words; ++a) set_eeprom_word(memory, a, word);
        }
    }
}
