// The mapper family table (mapper_table.h) and the handler choice it drives.
#include "mapper_table.h"

namespace {

constexpr u16 kind_bit(mapper_kind_value k) { return static_cast<u16>(1u << k); }

using g = gb_system;

// Rows name what differs from the defaults of mapper_family.
constexpr mapper_family families[MAPPER_COUNT] = {
    {.id = MAPPER_PLAIN, .write = &g::writememory_default,
     .kinds = kind_bit(KIND_ROM_ONLY) | kind_bit(KIND_MBC4) | kind_bit(KIND_UNIDENTIFIED),
     .window = rom_window::plain_games},
    {.id = MAPPER_MBC1, .write = &g::writememory_MBC1,
     .kinds = kind_bit(KIND_MBC1) | kind_bit(KIND_HUC1),
     .max_bank_high = 3},  // two upper bank bits
    // The reset leaves the MBC2's half-byte cells reading 0x0F.
    {.id = MAPPER_MBC2, .write = &g::writememory_MBC2, .kinds = kind_bit(KIND_MBC2),
     .window = rom_window::unmasked_bank, .ram_fill = 0x0F},
    {.id = MAPPER_MBC3, .write = &g::writememory_MBC3, .read = &g::readmemory_MBC3,
     .kinds = kind_bit(KIND_MBC3)},
    {.id = MAPPER_MBC5, .write = &g::writememory_MBC5, .kinds = kind_bit(KIND_MBC5),
     .max_bank_high = 1},  // bank bit 8
    {.id = MAPPER_CAMERA, .write = &g::writememory_Camera, .read = &g::readmemory_Camera,
     .kinds = kind_bit(KIND_CAMERA), .window = rom_window::unmasked_bank},
    {.id = MAPPER_HUC3, .write = &g::writememory_HuC3, .read = &g::readmemory_HuC3,
     .kinds = kind_bit(KIND_HUC3), .window = rom_window::unmasked_bank,
     .extras = BATTERY_HUC3_BLOCK | STATE_HUC3_BLOCK},
    // All 256 EEPROM words are kept. Files that hold only words 0-127 still load: the upper words
    // then read 0xFFFF, as the memory reset left them.
    {.id = MAPPER_MBC7, .write = &g::writememory_MBC7, .read = &g::readmemory_MBC7,
     .kinds = kind_bit(KIND_MBC7), .battery_image_bytes = 512, .battery_least_bytes = 256,
     .extras = STATE_MBC7_BLOCK | TILT_SENSOR},
    // The TAMA5 RAM lives in the flat image; the clock keeps the month beside the rtc counters.
    {.id = MAPPER_TAMA5, .write = &g::writememory_TAMA5, .read = &g::readmemory_TAMA5,
     .kinds = kind_bit(KIND_TAMA5), .window = rom_window::unmasked_bank,
     .max_bank_high = 1, .max_bank_low = 15,  // bank bit 4 and bits 0-3
     .battery_image_bytes = 256, .battery_least_bytes = 256,
     .extras = BATTERY_CLOCK_BLOCK | BATTERY_MONTH_BLOCK | STATE_TAMA5_BLOCKS},
    {.id = MAPPER_ROCKMAN8, .write = &g::writememory_Rockman8},
    {.id = MAPPER_BC, .write = &g::writememory_BC, .window = rom_window::bc_games,
     .max_bank_high = 3,  // the game of four
     .game_bank_span = 15},
    {.id = MAPPER_8IN1, .write = &g::writememory_8in1, .window = rom_window::games_relative},
    {.id = MAPPER_MMM01, .write = &g::writememory_MMM01, .kinds = kind_bit(KIND_MMM01),
     .window = rom_window::games_relative},
    {.id = MAPPER_MK12, .write = &g::writememory_MK12, .window = rom_window::games_absolute,
     .game_bank_span = 15},
    {.id = MAPPER_POKE, .write = &g::writememory_poke, .window = rom_window::games_absolute,
     .game_bank_span = 127},
};

// The row of each kind, found once from the kinds columns.
struct kind_index {
    u8 row[KIND_COUNT] = {};
    bool each_kind_once = true;
};

constexpr kind_index index_kinds() {
    kind_index index;
    int seen[KIND_COUNT] = {};
    for (const mapper_family& f : families)
        for (int k = 0; k < KIND_COUNT; ++k)
            if (f.kinds & (1u << k)) {
                index.row[k] = static_cast<u8>(f.id);
                ++seen[k];
            }
    for (int n : seen)
        if (n != 1) index.each_kind_once = false;
    return index;
}

constexpr kind_index kinds = index_kinds();

constexpr bool rows_in_id_order() {
    for (int i = 0; i < MAPPER_COUNT; ++i)
        if (families[i].id != i) return false;
    return true;
}

static_assert(rows_in_id_order(), "a family's row is its write_mapper number");
static_assert(kinds.each_kind_once, "every mapper kind belongs to exactly one family");

}  // namespace

const mapper_family& mapper_family_of(int write_mapper) {
    return families[static_cast<unsigned>(write_mapper) < MAPPER_COUNT ? write_mapper : int{MAPPER_PLAIN}];
}

const mapper_family& mapper_family_of_kind(int mapper_kind) {
    return families[static_cast<unsigned>(mapper_kind) < KIND_COUNT ? kinds.row[mapper_kind] : int{MAPPER_PLAIN}];
}

bool has_tilt_sensor(const struct rom_info& info) { return mapper_family_of_kind(info.mapper_kind).has(TILT_SENSOR); }

void gb_system::fit_mapper_handlers() {
    write_handler = mapper_family_of(write_mapper).write;
    const auto read = mapper_family_of(read_mapper).read;
    read_handler = read ? read : &gb_system::io_reg_read;
}
