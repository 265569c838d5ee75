// The mapper families: one row per family, indexed by its write_mapper number. Each row names the
// family's write and read handlers, how it rebuilds the ROM window, what its save states may hold
// in the bank registers, and what the cartridges of its mapper kinds add to the memory reset, the
// battery file and the save state. A new mapper is one row here, its handlers, and the rows of
// the cartridge types that name its kind (rom.cpp).
#pragma once

#include <cstdint>

#include "GB.h"

// How remap_rom_window rebuilds pages 0-7 from rom_bank and bank_high.
enum class rom_window : u8 {
    masked_bank,     // the first 32 KB; rom_bank at 0x4000, masked by the header's ROM size
    unmasked_bank,   // the first 32 KB; rom_bank at 0x4000 as it stands
    plain_games,     // a 32 KB game from bank_high (32 KB units); rom_bank counts from the game,
                     // unmasked, except on a ROM-only cartridge, which has no bank register
    bc_games,        // a game from bank_high in 256 KB units; rom_bank names the image bank, masked
    games_relative,  // a game from bank_high in 16 KB units; rom_bank counts from it, masked
    games_absolute,  // a game from bank_high in 16 KB units; rom_bank names the image bank, masked
    // On bc_games and games_absolute a select leaves rom_bank naming the menu's bank (or the game
    // before's): until the game writes its own, 0x4000-0x7FFF shows its second 16 KB.
};

// What the cartridges of a family's kinds carry beyond the RAM the header sizes.
enum cartridge_extra : u16 {
    BATTERY_CLOCK_BLOCK = 1 << 0,  // battery block 2 (the rtc counters) even without has_rtc
    BATTERY_MONTH_BLOCK = 1 << 1,  // battery block 3: tama_month
    BATTERY_HUC3_BLOCK = 1 << 2,   // battery block 4: the HuC3 clock word and its time base
    STATE_HUC3_BLOCK = 1 << 3,     // save-state HuC3 block
    STATE_MBC7_BLOCK = 1 << 4,     // save-state MBC7 block: the EEPROM protocol and the tilt
    STATE_TAMA5_BLOCKS = 1 << 5,   // save-state TAMA5 register block and TAMA5 clock block
    TILT_SENSOR = 1 << 6,          // the tilt readings move once a frame
};

struct mapper_family {
    write_mapper_value id = MAPPER_PLAIN;  // its row: the write_mapper that selects it
    void (gb_system::*write)(u16, u8) = nullptr;
    u8 (gb_system::*read)(u16) = nullptr;  // 0xA000-0xBFFF; null: plain reads
    u16 kinds = 0;  // bit k set: the family of mapper_kind k (each kind has one family)
    rom_window window = rom_window::masked_bank;
    u8 max_bank_high = 0xFF, max_bank_low = 0xFF;  // the bank registers a save state may hold
    // bc_games, games_absolute: a bank write names the game's base + 1 to base + this (an 8-bit
    // sum), so after a select any other rom_bank is one the game has not written yet.
    u8 game_bank_span = 0;
    // What the cartridges of the family's kinds add, by mapper_kind, whichever handler a title
    // fix fits:
    u8 ram_fill = 0xFF;            // 0xA000-0xBFFF of the flat image after a reset
    u16 battery_image_bytes = 0;   // nonzero: battery block 1 is that much of the flat image from
    u16 battery_least_bytes = 0;   // 0xA000, not the header's RAM; a file loads with this much
    u16 extras = 0;                // cartridge_extra bits

    bool has(cartridge_extra e) const { return (extras & e) != 0; }
    // The read_mapper a cartridge of this family gets from its type.
    int read_selector() const { return read ? static_cast<int>(id) : static_cast<int>(READ_PLAIN); }
};

static_assert(KIND_COUNT <= 8 * sizeof(mapper_family::kinds), "every mapper kind has a bit in kinds");

// The family write_mapper selects; a value outside the table selects the plain one.
const mapper_family& mapper_family_of(int write_mapper);
// The family of a mapper kind; a value outside the kinds has the plain one.
const mapper_family& mapper_family_of_kind(int mapper_kind);
