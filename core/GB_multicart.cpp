// Multicart mappers: several games in one image behind a menu. A game select moves the whole
// 32 KB view (0x0000-0x7FFF) to the game's base; the game's own bank switches then count from
// that base (8in1, MMM01) or name absolute banks (BC, MK12, poke). A select never changes
// `rom_bank`, so 0x4000-0x7FFF shows the game's second 16 KB until the game picks a bank.
//
// A bank write stores the bank and lets remap_rom_window derive the pages by the board's window
// rule (mapper_table.cpp); a select maps the game itself. Every page goes through map_rom_game /
// map_rom_bank, which keep it inside the image whatever base a crafted select names (the poke
// board reaches 0x108000 + 32 KB).
#include "GB.h"
#include "mapper_rules.h"

using namespace mapper_rules;

// poke: set by 0x0000-0x1FFF writes with bits 6 and 7 set; arms the game select at 0xA100. One
// flag for both machines, as the board's own latch is modelled; a new image clears it.
int bank0_change = 0;

namespace {

constexpr u32 bank_bytes = 0x4000;

// The RAM bank rule of MMM01 and poke: only a cartridge with more than 8 KB switches banks.
void select_clamped_ram_bank(gb_system* g, u8 value) {
    if (g->rom_info->ram_size_code <= 2) return;
    g->map_ram_bank(clamp_bank(value & 3, max_ram_bank_for(g->rom_info->ram_size_code)));
}

}  // namespace

void gb_system::select_multicart_game(int base_bank) {
    bank_low = 0;
    bank_high = static_cast<u16>(base_bank);
    map_rom_game(static_cast<uint64_t>(base_bank) * bank_bytes);
}

// ---- BC (MAPPER_BC): four games of 256 KB, selected at exactly 0x4000 or 0x5FFF ----

void gb_system::writememory_BC(u16 address, u8 value) {
    switch (address >> 13) {
        case 0:
            ram_enable_rule(this, value);
            return;
        case 1:
            rom_bank = (bank_high << 4) | bank_or_1(value & 0x0F);  // bank_high is the game number here
            remap_rom_window();
            return;
        case 2:
            if (address != 0x4000 && address != 0x5FFF) return;
            bank_low = 0;
            bank_high = value & 3;
            map_rom_game(static_cast<uint64_t>(value & 3) * 0x40000);
            return;
        case 3:
            mbc_mode = value & 1;  // recorded, not used by the board
            return;
        default:
            plain_store(this, address, value);
    }
}

// ---- 8in1 (MAPPER_8IN1): three selects at exactly 0x4000 after each reset ----

void gb_system::writememory_8in1(u16 address, u8 value) {
    switch (address >> 13) {
        case 0:
        case 3:
            return;
        case 1:
            rom_bank = bank_or_1(value & 0x1F);
            remap_rom_window();
            return;
        case 2:
            if (address == 0x4000 && multicart_counter <= 2) {
                ++multicart_counter;
                select_multicart_game(value & 0x1F);
                return;
            }
            map_ram_bank(value & 3);  // no RAM-size check on this board
            return;
        default:
            plain_store(this, address, value);
    }
}

// ---- MMM01 (MAPPER_MMM01): one select at exactly 0x5FFF, then locked ----

void gb_system::writememory_MMM01(u16 address, u8 value) {
    switch (address >> 13) {
        case 0:
        case 3:
            return;
        case 1:
            rom_bank = bank_or_1(value);
            remap_rom_window();
            return;
        case 2:
            if (address == 0x5FFF && multicart_counter == 0) {
                multicart_counter = 1;
                select_multicart_game(value & 0x2F);  // bit 4 is no base line on this board
                return;
            }
            select_clamped_ram_bank(this, value);
            return;
        default:
            plain_store(this, address, value);
    }
}

// ---- MK12 (MAPPER_MK12): four fixed bases, selected at exactly 0x5000 ----

void gb_system::writememory_MK12(u16 address, u8 value) {
    switch (address >> 13) {
        case 0:
            ram_enable_rule(this, value);
            return;
        case 1:
            rom_bank = bank_high + bank_or_1(value & 0x0F);
            remap_rom_window();
            return;
        case 2: {
            if (address != 0x5000) return;
            const int s = value & 3;
            select_multicart_game(s == 2 ? 0x11 : s);  // the second game starts at 0x44000
            return;
        }
        case 3:
            mbc_mode = value & 1;  // recorded, not used by the board
            return;
        default:
            plain_store(this, address, value);
    }
}

// ---- poke (MAPPER_POKE): armed by a RAM-enable write, selected at exactly 0xA100 ----

void gb_system::writememory_poke(u16 address, u8 value) {
    switch (address >> 13) {
        case 0:
            ram_enable_rule(this, value);
            bank0_change = (value & 0xC0) == 0xC0;
            return;
        case 1:
            rom_bank = (bank_or_1(value & 0x7F) + bank_high) & 0xFF;  // an 8-bit sum on the board
            remap_rom_window();
            return;
        case 2:
            select_clamped_ram_bank(this, value);
            return;
        case 3:
            return;
        default:
            if (address == 0xA100 && bank0_change && multicart_counter == 0) {
                // The select's value is not stored in the cartridge RAM.
                if (value == 1) {
                    select_multicart_game(2);
                } else if (value == 0xC0) {
                    multicart_counter = 1;  // locked on the current game
                    select_multicart_game(bank_high);
                } else {
                    select_multicart_game(0x42);
                }
                return;
            }
            plain_store(this, address, value);
    }
}
