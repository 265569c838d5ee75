// Memory map, memory reset and access dispatch (the page table: page_table.h).
#include <cstring>
#include <ctime>

#include "GB.h"
#include "cheats.h"
#include "config.h"
#include "mapper_table.h"
#include "palettes.h"

namespace {

struct io_reset_value {
    u16 address;
    u8 value;
};

// Post-boot register values, stored straight into the image with no register effects.
// Registers not listed keep what they held.
const io_reset_value io_reset_table[] = {
    {0xFF00, 0xFF},  // P1
    {0xFF01, 0x00},  // SB
    {0xFF02, 0x00},  // SC
    {0xFF04, 0x00},  // DIV
    {0xFF05, 0x00},  // TIMA
    {0xFF06, 0x00},  // TMA
    {0xFF07, 0x00},  // TAC
    {0xFF0F, 0xE1},  // IF
    {0xFF10, 0x80}, {0xFF11, 0xBF}, {0xFF12, 0xF3}, {0xFF13, 0xFF}, {0xFF14, 0xBF},  // NR10-NR14
    {0xFF15, 0xFF}, {0xFF16, 0x3F}, {0xFF17, 0x00}, {0xFF18, 0xFF}, {0xFF19, 0xBF},  // -, NR21-NR24
    {0xFF1A, 0x7F}, {0xFF1B, 0xFF}, {0xFF1C, 0x9F}, {0xFF1D, 0xFF}, {0xFF1E, 0xBF},  // NR30-NR34
    {0xFF1F, 0xFF}, {0xFF20, 0xFF}, {0xFF21, 0x00}, {0xFF22, 0x00}, {0xFF23, 0xBF},  // -, NR41-NR44
    {0xFF24, 0x77}, {0xFF25, 0xF3}, {0xFF26, 0xF1},                                  // NR50-NR52
    {0xFF40, 0x91},  // LCDC: LCD on, background on, tile data at 0x8000
    {0xFF41, 0x81},  // STAT
    {0xFF42, 0x00},  // SCY
    {0xFF43, 0x00},  // SCX
    {0xFF44, 0x00},  // LY
    {0xFF45, 0x00},  // LYC
    {0xFF46, 0x00},  // DMA
    {0xFF47, 0xFC},  // BGP
    {0xFF48, 0xFF},  // OBP0
    {0xFF49, 0xFF},  // OBP1
    {0xFF4A, 0x00},  // WY
    {0xFF4B, 0x00},  // WX
    {0xFF4D, 0x00},  // KEY1
    {0xFF4F, 0xFE},  // VBK
    {0xFF51, 0x00}, {0xFF52, 0x00}, {0xFF53, 0x00}, {0xFF54, 0x00}, {0xFF55, 0x00},  // HDMA1-5
    {0xFF68, 0x00}, {0xFF69, 0x00}, {0xFF6A, 0x00}, {0xFF6B, 0x00},  // BCPS, BCPD, OCPS, OCPD
    {0xFF70, 0x00},  // SVBK
    {0xFFFF, 0x00},  // IE
};

// What the Color boot leaves in the registers of a Color game.
const io_reset_value gbc_reset_table[] = {
    {0xFF44, 0x90}, {0xFF45, 0x00}, {0xFF41, 0x81}, {0xFF55, 0xFF}, {0xFF56, 0x02},
    {0xFF68, 0xC0}, {0xFF6A, 0xC0}, {0xFF6C, 0xFE}, {0xFF72, 0x00}, {0xFF73, 0x00},
    {0xFF74, 0x00}, {0xFF75, 0x8F}, {0xFF76, 0x00}, {0xFF77, 0x00},
};

void copy4(u16* dest, const u16* src) { std::memcpy(dest, src, 4 * sizeof(u16)); }

// The header title is exactly `text` (the field holds up to 16 characters, unterminated when full).
bool title_is(const struct rom_info& header, const char* text) {
    const size_t length = std::strlen(text);
    return strnlen(header.title, sizeof header.title) == length && std::memcmp(header.title, text, length) == 0;
}

}  // namespace

int gb_system::cheat_lookup(u16 address, u8 stored) {
    const int count = number_of_cheats < 10 ? number_of_cheats : 10;
    for (int i = 0; i < count; ++i) {
        const cheat_record& c = cheat[i];
        if (c.address == address && (c.has_compare == 0 || c.compare_value == stored)) return c.new_value;
    }
    return -1;
}

u8 gb_system::readmemory(u16 address) {
    if (number_of_cheats > 0) {
        const int value = cheat_lookup(address, mem_map[address >> 12][address & 0xFFF]);
        if (value >= 0) return static_cast<u8>(value);
    }
    // The processor reads ROM and RAM through the page table itself and comes here for the
    // registers (which games poll) and cartridge RAM, so the registers are tested first.
    if (address >= 0xFF00) return io_reg_read(address);
    // Outside cartridge RAM every handler ends in the page table.
    if (address < 0xA000 || address >= 0xC000) return mem_map[address >> 12][address & 0xFFF];
    // The mapper read handlers decide only 0xA000-0xBFFF. The handler was chosen with the
    // selectors (fit_mapper_handlers), so no read asks which mapper is fitted.
    return (this->*read_handler)(address);
}

void gb_system::writememory(u16 address, u8 value) {
    // Every mapper handler passes the registers and high RAM to io_reg_write and stores what
    // it leaves; none claims them. Tested first: the processor stores to RAM itself and comes
    // here mostly for the registers.
    if (address >= 0xFF00) return io_reg_store(address, value);
    // Video RAM, work RAM, the echo area and OAM are plain stores for every mapper; only the
    // echo is kept in step.
    if (static_cast<u16>(address - 0xC000) < 0x3F00) {
        mirror_work_ram_store(*this, address, value);
        mem_map[address >> 12][address & 0xFFF] = value;
        return;
    }
    if ((address & 0xE000) == 0x8000) {
        mem_map[address >> 12][address & 0xFFF] = value;
        return;
    }
    // The fitted family's handler, chosen with write_mapper (fit_mapper_handlers).
    (this->*write_handler)(address, value);
}

void gb_system::mem_reset() {
    static const struct rom_info no_header{};
    const struct rom_info& header = rom_info ? *rom_info : no_header;
    const bool color = gbc_mode != 0;

    std::memset(memory + 0x8000, 0, 0x2000);
    std::memset(memory + 0xFE00, 0, 0xA0);
    std::memset(memory + 0xA000, mapper_family_of_kind(header.mapper_kind).ram_fill, 0x2000);
    memory[0xBCCC] = 0xC9;
    std::memset(memory + 0xC000, 0, 0x1000);
    memory[0xC100] = 0xFF;

    // The first 32 KB of the image. A page the image buffer does not fully hold is
    // backed by the flat image's own (otherwise unused) ROM area, reading 0xFF, so
    // every mapped page is 4 KB the machine owns.
    for (int page = 0; page < 8; ++page) {
        if (rom && (page + 1) * 0x1000 <= rom_buffer_size) {
            mem_map.set(page, rom + page * 0x1000);
        } else {
            std::memset(memory + page * 0x1000, 0xFF, 0x1000);
            mem_map.set(page, memory + page * 0x1000);
        }
    }
    mem_map.set(8, color ? vram_buf : memory + 0x8000);
    mem_map.set(9, color ? vram_buf + 0x1000 : memory + 0x9000);
    mem_map.set(10, memory + 0xA000);
    mem_map.set(11, memory + 0xB000);
    if (header.ram_size_code > 2) {
        mem_map.set(10, cart_ram);
        mem_map.set(11, cart_ram + 0x1000);
    }
    mem_map.set(12, memory + 0xC000);
    mem_map.set(13, color ? wram_buf + 0x1000 : memory + 0xD000);
    mem_map.set(14, memory + 0xE000);
    mem_map.set(15, memory + 0xF000);

    std::memset(memory + 0xFEA0, 0xFF, 0x60);
    for (const io_reset_value& r : io_reset_table) memory[r.address] = r.value;

    bank_and_shade_reset();
    fit_mapper_handlers();

    if (color && header.gbc_feature != 0) {
        hdma_source = 0;
        hdma_dest = 0x8000;
        for (const io_reset_value& r : gbc_reset_table) memory[r.address] = r.value;
        for (u16& entry : bg_palette) entry = 0x7FFF;
        copy4(obj_palette, GBC_DMGBG_palettes[0]);
        // These two expect the boot's grey background palette.
        if (title_is(header, "BUGS CC3 CRACK") || title_is(header, "OS")) copy4(bg_palette, GBC_DMGBG_palettes[0]);
    }

    const u8 lcdc = memory[REG_LCDC];
    bg_map_offset = (lcdc & 0x08) ? 0x1C00 : 0x1800;
    win_map_offset = (lcdc & 0x40) ? 0x1C00 : 0x1800;
    tile_data_offset = (lcdc & 0x10) ? 0 : 0x800;

    if (color) {
        // A monochrome game on Color hardware gets the boot's colouring, not the user's scheme.
        if (header.gbc_feature == 0) {
            copy4(bg_palette, GBC_DMGBG_palettes[1]);
            copy4(obj_palette, GBC_DMGOBJ0_palettes[1]);
            copy4(obj_palette + 4, GBC_DMGOBJ1_palettes[1]);
        }
    } else {
        set_scheme_palettes();
    }

    std::memset(vram_buf, 0, 0x4000);
}

void gb_system::bank_and_shade_reset() {
    mbc_mode = 0;
    rom_bank = 1;
    ram_bank = 0;
    wram_bank = 1;
    vram_bank = 0;
    bank_high = 0;
    bank_low = 1;
    rtc_mapped = 0;

    // Shades matching BGP 0xFC and OBP0/OBP1 0xFF.
    static const u8 bg_shades[4] = {0, 3, 3, 3};
    static const u8 obj_shades[4] = {3, 3, 3, 3};
    std::memcpy(bgp_shade, bg_shades, 4);
    std::memcpy(obp0_shade, obj_shades, 4);
    std::memcpy(obp1_shade, obj_shades, 4);
}

void gb_system::set_scheme_palettes() {
    const u16* bg = nullptr;
    const u16* obj0 = nullptr;
    const u16* obj1 = nullptr;
    switch (options ? options->video_gb_palette : 0) {
    case 0: bg = GBC_DMGBG_palettes[0]; obj0 = GBC_DMGOBJ0_palettes[0]; obj1 = GBC_DMGOBJ1_palettes[0]; break;
    case 1: bg = obj0 = obj1 = GB_palette_gray; break;
    case 2: bg = obj0 = obj1 = LCD_palette_brown; break;
    case 3: bg = obj0 = obj1 = LCD_palette_green; break;
    default: break;  // an unknown scheme leaves the palettes as they are
    }
    if (bg) {
        copy4(bg_palette, bg);
        copy4(obj_palette, obj0);
        copy4(obj_palette + 4, obj1);
    }
}

void gb_system::memory_variables_reset() {
    cartridge_extras_reset();
    rtc.seconds = 0;
    rtc.minutes = 0;
    rtc.hours = 0;
    rtc.days = 0;
    rtc.control = 0;
    rtc.last_time = static_cast<int32_t>(clock_time_source());
    rtc.selected_register = 8;
    huc3_out = 1;
}

void gb_system::cartridge_extras_reset() {
    multicart_counter = 0;
    camera_mapped = 0;
    rtc_latch_toggle = 0;
    tama_register = 0;
    tama_last_seconds = 0;
    tama_reg6 = 0;
    tama_reg7 = 0;
    tama_reg4 = 0;
    tama_reg5 = 0;
    tama_write_count = 0;
    tama_month = 0;
    tama_time_flags = 0;
    huc3_access = 2;
}
