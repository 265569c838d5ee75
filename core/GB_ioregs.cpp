// I/O registers and DMA: what the processor's reads and writes of 0xFF00-0xFFFF do.
//
// The registers are bytes of the flat image at their own addresses; the step timing and the
// other units read and write them there directly. Only the processor's accesses go through the
// rules here. A write is handed to the unit that owns its address (write_rules), and each unit's
// register effects are in one function below.
#include <array>

#include "GB.h"
#include "SGB.h"
#include "host.h"

namespace {

// ---- the write decode ----

// Who takes a write from 0xFF00 up.
enum class write_unit : u8 {
    plain,    // no register: io_reg_write returns 0 and the caller stores the byte
    stored,   // stored as written, nothing else
    ignored,  // read-only: the write is dropped
    joypad,
    serial,
    timer,  // the divider and the timer
    interrupts,
    sound,  // the sound registers and wave RAM
    lcd,    // control, status, scroll, line compare and window
    palettes,
    dma,    // OAM DMA, HDMA and general DMA
    color,  // Color speed switch, bank selects, infrared port, the masked bytes FF6C and FF75
};

struct write_rule {
    write_unit unit;
    bool color_only;  // a plain store (as for write_unit::plain) while gbc_mode is 0
};

// Every address with a rule, by low byte; the others are plain.
constexpr struct {
    u8 first, last;
    write_unit unit;
    bool color_only;
} write_ranges[] = {
    {0x00, 0x00, write_unit::joypad, false},      // P1
    {0x01, 0x02, write_unit::serial, false},      // SB, SC
    {0x04, 0x07, write_unit::timer, false},       // DIV, TIMA, TMA, TAC
    {0x0F, 0x0F, write_unit::interrupts, false},  // IF
    {0x10, 0x14, write_unit::sound, false},       // NR10-NR14
    {0x16, 0x1E, write_unit::sound, false},       // NR21-NR24, NR30-NR34
    {0x20, 0x26, write_unit::sound, false},       // NR41-NR44, NR50-NR52
    {0x30, 0x3F, write_unit::sound, false},       // wave RAM
    {0x40, 0x43, write_unit::lcd, false},         // LCDC, STAT, SCY, SCX
    {0x44, 0x44, write_unit::ignored, false},     // LY: read-only
    {0x45, 0x45, write_unit::lcd, false},         // LYC
    {0x46, 0x46, write_unit::dma, false},         // DMA (OAM)
    {0x47, 0x49, write_unit::palettes, false},    // BGP, OBP0, OBP1
    {0x4A, 0x4B, write_unit::lcd, false},         // WY, WX
    {0x4D, 0x4D, write_unit::color, true},        // KEY1
    {0x4F, 0x4F, write_unit::color, true},        // VBK
    {0x51, 0x55, write_unit::dma, true},          // HDMA1-HDMA5
    {0x56, 0x56, write_unit::color, true},        // RP
    {0x68, 0x6B, write_unit::palettes, true},     // BCPS, BCPD, OCPS, OCPD
    {0x6C, 0x6C, write_unit::color, true},        // one bit
    {0x70, 0x70, write_unit::color, true},        // SVBK
    {0x72, 0x74, write_unit::stored, false},      // stored on every hardware
    {0x75, 0x75, write_unit::color, true},        // bits 4-6
    {0x76, 0x77, write_unit::ignored, true},      // read-only in Color mode
    {0xFF, 0xFF, write_unit::interrupts, false},  // IE
};

constexpr std::array<write_rule, 256> write_rules = [] {
    std::array<write_rule, 256> rules{};
    for (const auto& r : write_ranges)
        for (int low = r.first; low <= r.last; ++low) rules[low] = {r.unit, r.color_only};
    return rules;
}();

// The bits FF6C and FF75 keep in Color mode, on write and on read.
constexpr u8 ff6c_bits = 0x01;
constexpr u8 ff75_bits = 0x70;

// ---- joypad ----

// The Super Game Boy takes its packets from the bits written to P1.
void joypad_write(gb_system& g, u8 value) {
    if (sgb_mode && sgb_file_transfer) sgb_transfer(value);
    joypad_select(g, value);
}

// ---- serial ----

void serial_write(gb_system& g, u16 address, u8 value) {
    g.memory[address] = value;
    // SC: a set bit 7 starts a transfer of one byte, eight bit periods long.
    if (address == REG_SC && (value & 0x80)) {
        g.serial_bit_period = (g.gbc_mode && (value & 0x02)) ? 16 : 512;
        g.serial_bits = 0;
        g.serial_counter = g.serial_bit_period * 8;
    }
}

// ---- divider and timer ----

// TIMA periods in processor clocks, by TAC bits 0-1.
constexpr int timer_periods[4] = {1024, 16, 64, 256};

void timer_write(gb_system& g, u16 address, u8 value) {
    u8* const m = g.memory;
    switch (address) {
    case REG_DIV:  // cleared; the divider's phase (div_counter) is kept
        m[REG_DIV] = 0;
        break;
    case REG_TAC:
        m[REG_TAC] = static_cast<u8>(value | 0xF8);
        g.timer_enabled = value & 0x04;
        g.timer_period = timer_periods[value & 3];
        // The slow period keeps its phase when TMA holds 0xD8. Pinned by the TMA 0xD8 rows of
        // Registers.TimerAndInterruptRegisters; no game or test cartridge here shows it.
        if ((value & 3) != 0 || m[REG_TMA] != 0xD8) g.timer_counter = g.timer_period;
        break;
    default:  // TIMA, TMA
        m[address] = value;
        break;
    }
}

// ---- interrupts: every write of IE and IF in this file ----

// The write's settle (decoded_register_write) has made this step run the interrupt test.
void interrupt_write(gb_system& g, u16 address, u8 value) {
    if (address == REG_IF)
        g.memory[REG_IF] = static_cast<u8>(value | 0xE0);
    else
        g.memory[REG_IE] = value & 0x1F;
}

// The LCD status interrupt of a STAT or LYC write: at most one per line.
void raise_lcd_status(gb_system& g) {
    g.last_stat_line = g.memory[REG_LY];
    g.memory[REG_IF] |= 0x02;
}

// ---- sound ----

void sound_write(gb_system& g, u16 address, u8 value) {
    if (address >= 0xFF30)
        g.memory[address] = value;  // wave RAM, also while channel 3 plays
    else
        g.sound_register(address, value);
}

// ---- LCD ----

void lcdc_write(gb_system& g, u8 value) {
    u8* const m = g.memory;
    const u8 old = m[REG_LCDC];
    if ((value ^ old) & 0x80) {
        if (value & 0x80) {
            g.lcd_enabled = 1;
            g.lcd_counter = 350;
            g.lcd_skip_frames = g.gbc_mode ? 1 : 4;
            m[REG_STAT] = static_cast<u8>((m[REG_STAT] & 0xFC) | 2);
        } else {
            g.lcd_enabled = 0;
            g.lcd_off_counter = 456;
            ++frames;  // ends the main loop's batch
            m[REG_STAT] &= 0xFC;
        }
        m[REG_LY] = 0;
    }
    // The window switched on below its first line stays off for the rest of the frame.
    if (!(old & 0x20) && (value & 0x20) && g.window_line == -1 && m[REG_LY] > m[REG_WY] &&
        m[REG_LY] <= 143)
        g.window_line = 154;
    m[REG_LCDC] = value;
    g.bg_map_offset = (value & 0x08) ? 0x1C00 : 0x1800;
    g.win_map_offset = (value & 0x40) ? 0x1C00 : 0x1800;
    g.tile_data_offset = (value & 0x10) ? 0 : 0x800;
}

// STAT: mode and coincidence bits are read-only, bit 7 reads 1.
void stat_write(gb_system& g, u8 value) {
    u8* const m = g.memory;
    m[REG_STAT] = static_cast<u8>((m[REG_STAT] & 0x07) | 0x80 | (value & 0x78));
    g.last_stat_line = -1;
    // Monochrome hardware raises the status interrupt on a STAT write during vertical blank.
    if (!g.gbc_mode && g.lcd_enabled && (m[REG_STAT] & 3) == 1 && m[REG_LY] != 0) raise_lcd_status(g);
}

void lyc_write(gb_system& g, u8 value) {
    u8* const m = g.memory;
    m[REG_LYC] = value;
    if (!g.lcd_enabled) return;
    if (m[REG_LYC] == m[REG_LY])
        m[REG_STAT] |= 0x04;
    else
        m[REG_STAT] &= 0xFB;
    if ((m[REG_STAT] & 0x44) == 0x44 && g.last_stat_line != m[REG_LY]) raise_lcd_status(g);
}

void wy_write(gb_system& g, u8 value) {
    u8* const m = g.memory;
    const int ly = m[REG_LY];
    const bool window_on = m[REG_LCDC] & 0x20;
    // Moved above the current line near the top of a frame: applied at the next vertical blank.
    if (window_on && ly <= 9 && ly > m[REG_WY]) {
        g.pending_wy = value;
        return;
    }
    if (ly != 89 && ly <= 143 && g.window_line == -1) {
        if (value < ly && window_on) g.window_line = 154;
    } else if (g.window_line == 154 && value > ly) {
        g.window_line = 0;
    }
    m[REG_WY] = value;
}

void lcd_write(gb_system& g, u16 address, u8 value) {
    switch (address) {
    case REG_LCDC: lcdc_write(g, value); break;
    case REG_STAT: stat_write(g, value); break;
    case REG_LYC: lyc_write(g, value); break;
    case REG_WY: wy_write(g, value); break;
    default: g.memory[address] = value; break;  // SCY, SCX, WX
    }
}

// ---- palettes ----

// BGP, OBP0, OBP1: the shade of each colour from `first` up.
void decode_shades(u8* shades, u8 value, int first) {
    for (int i = first; i < 4; ++i) shades[i] = static_cast<u8>((value >> (2 * i)) & 3);
}

inline u8 palette_byte(const u16* palette, int index) {
    const u16 word = palette[(index & 0x3F) >> 1];
    return static_cast<u8>((index & 1) ? word >> 8 : word & 0xFF);
}

// Palette index write (BCPS/OCPS): the data register shows the addressed byte at once.
void palette_index_write(u8* memory, u16 index_reg, const u16* palette, u8 value) {
    memory[index_reg] = value;
    memory[index_reg + 1] = palette_byte(palette, value);
}

// Palette data write (BCPD/OCPD), with auto-increment when bit 7 of the index is set.
void palette_data_write(u8* memory, u16 index_reg, u16* palette, u8 value) {
    const u8 index = memory[index_reg];
    memory[index_reg + 1] = value;
    u16& entry = palette[(index & 0x3F) >> 1];
    if (index & 1)
        entry = static_cast<u16>(((value << 8) | (entry & 0xFF)) & 0x7FFF);
    else
        entry = static_cast<u16>((entry & 0x7F00) | value);
    if (index & 0x80) {
        const int next = ((index & 0x3F) + 1) & 0x3F;
        memory[index_reg] = static_cast<u8>((index & 0x80) | next);
        memory[index_reg + 1] = palette_byte(palette, next);
    }
}

void palette_write(gb_system& g, u16 address, u8 value) {
    u8* const m = g.memory;
    switch (address) {
    case REG_BGP:
        m[REG_BGP] = value;
        decode_shades(g.bgp_shade, value, 0);
        break;
    case REG_OBP0:  // colour 0 is transparent, its shade is kept
        m[REG_OBP0] = value;
        decode_shades(g.obp0_shade, value, 1);
        break;
    case REG_OBP1:
        m[REG_OBP1] = value;
        decode_shades(g.obp1_shade, value, 1);
        break;
    case REG_BCPS:  // writing it marks the game as a Color game
        if (g.rom_info && g.rom_info->gbc_feature == 0) {
            g.rom_info->gbc_feature = 1;
            g.rom_info->gbc_feature_raised = 1;
        }
        palette_index_write(m, REG_BCPS, g.bg_palette, value);
        break;
    case REG_BCPD: palette_data_write(m, REG_BCPS, g.bg_palette, value); break;
    case REG_OCPS: palette_index_write(m, REG_OCPS, g.obj_palette, value); break;
    default: palette_data_write(m, REG_OCPS, g.obj_palette, value); break;  // OCPD
    }
}

// ---- DMA ----

// HDMA and general DMA address video RAM only: the destination's top three bits stay 100, so
// a transfer that runs past 0x9FFF wraps to 0x8000 (Registers.DmaDestinationWrapsInsideVideoRam).
inline u16 vram_address(int dest) { return static_cast<u16>(0x8000 | (dest & 0x1FFF)); }

// Copies `count` bytes from hdma_source to hdma_dest through the page table, both wrapping, and
// moves both on by `count`; no clocks are charged.
void hdma_copy(gb_system& g, int count) {
    for (int i = 0; i < count; ++i) {
        const u16 from = static_cast<u16>(g.hdma_source + i);
        const u16 to = vram_address(g.hdma_dest + i);
        g.mem_map[to >> 12][to & 0xFFF] = g.mem_map[from >> 12][from & 0xFFF];
    }
    g.hdma_dest = vram_address(g.hdma_dest + count);
    g.hdma_source = (g.hdma_source + count) & 0xFFFF;
}

// OAM DMA: 160 bytes at once through the page table; no clocks pass.
void oam_dma(gb_system& g, u8 value) {
    const u16 source = static_cast<u16>(value << 8);
    for (int i = 0; i < 160; ++i) {
        const u16 a = static_cast<u16>(source + i);
        g.memory[0xFE00 + i] = g.mem_map[a >> 12][a & 0xFFF];
    }
    g.memory[REG_DMA] = value;
}

void hdma5_write(gb_system& g, u8 value) {
    u8* const m = g.memory;
    g.hdma_length = ((value & 0x7F) + 1) * 16;
    if (g.hdma_active) {
        if (value & 0x80) {
            m[REG_HDMA5] = value & 0x7F;
        } else {
            m[REG_HDMA5] = 0xFF;
            g.hdma_active = 0;
        }
    } else if (value & 0x80) {
        g.hdma_active = 1;
        m[REG_HDMA5] = value & 0x7F;
        if ((m[REG_STAT] & 3) == 0) g.do_hdma();
    } else {
        // General DMA: copied at once; the processor then stalls 8 clocks per block.
        g.gdma_stall = ((value & 0x7F) + 1) * 8;
        hdma_copy(g, g.hdma_length);
        m[REG_HDMA3] = static_cast<u8>((g.hdma_dest >> 8) & 0x1F);
        m[REG_HDMA4] = static_cast<u8>(g.hdma_dest & 0xF0);
        m[REG_HDMA1] = static_cast<u8>((g.hdma_source >> 8) & 0xFF);
        m[REG_HDMA2] = static_cast<u8>(g.hdma_source & 0xF0);
    }
}

// HDMA1-HDMA4 as written; the source follows HDMA1 and HDMA2, the destination HDMA3 and HDMA4.
void hdma_source_from_registers(gb_system& g) {
    g.hdma_source = (g.memory[REG_HDMA1] << 8) | (g.memory[REG_HDMA2] & 0xF0);
}
void hdma_dest_from_registers(gb_system& g) {
    g.hdma_dest = 0x8000 + (((g.memory[REG_HDMA3] & 0x1F) << 8) | (g.memory[REG_HDMA4] & 0xF0));
}

void dma_write(gb_system& g, u16 address, u8 value) {
    u8* const m = g.memory;
    switch (address) {
    case REG_DMA: oam_dma(g, value); break;
    case REG_HDMA1:  // a source inside video RAM is taken as page 0
        m[REG_HDMA1] = (value >= 0x80 && value <= 0x9F) ? 0 : value;
        hdma_source_from_registers(g);
        break;
    case REG_HDMA2:
        m[REG_HDMA2] = value & 0xF0;
        hdma_source_from_registers(g);
        break;
    case REG_HDMA3:
        m[REG_HDMA3] = value & 0x1F;
        hdma_dest_from_registers(g);
        break;
    case REG_HDMA4:
        m[REG_HDMA4] = value & 0xF0;
        hdma_dest_from_registers(g);
        break;
    default: hdma5_write(g, value); break;
    }
}

// ---- Color system registers ----

void color_write(gb_system& g, u16 address, u8 value) {
    u8* const m = g.memory;
    switch (address) {
    case REG_KEY1:  // the switch itself happens at STOP
        m[REG_KEY1] = static_cast<u8>((m[REG_KEY1] & 0x80) | (value & 1));
        break;
    case REG_VBK:
        g.vram_bank = value & 1;
        g.mem_map.set(8, g.vram_buf + g.vram_bank * 0x2000);
        g.mem_map.set(9, g.mem_map[8] + 0x1000);
        m[REG_VBK] = static_cast<u8>((value & 1) | 0xFE);
        break;
    case REG_RP:  // the receive bit is never stored
        m[REG_RP] = value & 0xFD;
        break;
    case REG_SVBK: {  // bank 0 selects bank 1
        const int bank = (value & 7) ? (value & 7) : 1;
        g.wram_bank = bank;
        g.mem_map.set(13, g.wram_buf + bank * 0x1000);
        m[REG_SVBK] = static_cast<u8>((value & 7) | 0xF8);
        break;
    }
    case 0xFF6C: m[address] = value & ff6c_bits; break;
    default: m[address] = value & ff75_bits; break;  // FF75
    }
}

// A register write may restart a countdown of the step, change whether its unit counts or raise
// an interrupt, so the clocks the batch has gathered are charged first. Out of line, so that the
// P1 writes taken ahead of it (see io_reg_write) do not pay for its saved registers.
[[gnu::noinline]] int decoded_register_write(gb_system& g, u16 address, u8 value) {
    g.settle_clocks();
    const write_rule rule = write_rules[address & 0xFF];
    if (rule.color_only && !g.gbc_mode) return 0;
    switch (rule.unit) {
    case write_unit::plain: return 0;
    case write_unit::stored: g.memory[address] = value; break;
    case write_unit::ignored: break;
    case write_unit::joypad: joypad_write(g, value); break;
    case write_unit::serial: serial_write(g, address, value); break;
    case write_unit::timer: timer_write(g, address, value); break;
    case write_unit::interrupts: interrupt_write(g, address, value); break;
    case write_unit::sound: sound_write(g, address, value); break;
    case write_unit::lcd: lcd_write(g, address, value); break;
    case write_unit::palettes: palette_write(g, address, value); break;
    case write_unit::dma: dma_write(g, address, value); break;
    case write_unit::color: color_write(g, address, value); break;
    }
    return 1;
}

// The byte lands in the page where the decode leaves it. Out of line for the same reason: the
// caller ends in a jump to it, with nothing to keep.
[[gnu::noinline]] void decoded_register_store(gb_system& g, u16 address, u8 value) {
    if (!decoded_register_write(g, address, value)) g.mem_map[address >> 12][address & 0xFFF] = value;
}

// P1's select bits, which games write all the time, are taken ahead of everything else (see
// p1_write_only_selects).
inline bool p1_write_selects_only(u16 address) { return address == REG_P1 && p1_write_only_selects(); }

}  // namespace

// 1: the write is complete (stored, transformed or dropped as the register's rule says). 0: the
// caller stores the byte through the page table, as for memory.
int gb_system::io_reg_write(u16 address, u8 value) {
    if (p1_write_selects_only(address)) {
        joypad_select(*this, value);
        return 1;
    }
    if (address >= 0xFF00) return decoded_register_write(*this, address, value);
    return 0;
}

void gb_system::io_reg_store(u16 address, u8 value) {
    if (p1_write_selects_only(address))
        joypad_select(*this, value);
    else
        decoded_register_store(*this, address, value);
}

// One 16-byte HBlank DMA block; no clocks are charged.
void gb_system::do_hdma() {
    u8* const m = memory;
    hdma_copy(*this, 16);
    m[REG_HDMA2] = static_cast<u8>(m[REG_HDMA2] + 16);
    if (m[REG_HDMA2] == 0) ++m[REG_HDMA1];
    m[REG_HDMA4] = static_cast<u8>(m[REG_HDMA4] + 16);
    if (m[REG_HDMA4] == 0) ++m[REG_HDMA3];
    hdma_length -= 16;
    if (--m[REG_HDMA5] == 0xFF) hdma_active = 0;
}

// ---- reads ----

namespace {


// A P1 read in Super Game Boy mode ends any packet in progress; in multiplayer mode it polls
// the keys of the controller P1 now reports, and with no group selected P1 shows that
// controller's number. Out of line and reached by a tail call: a game that is not run as a
// Super Game Boy polls P1 all the time and pays only for the test of sgb_mode.
// The read stops the packet timeout, so the clocks the batch has not yet charged it are lost
// either way: it needs no settle.
[[gnu::cold, gnu::noinline]] u8 sgb_joypad_read(gb_system& g) {
    sgb_readingcontrol |= 4;
    sgb_reset_state();
    if (sgb_multiplayer) {
        switch (sgb_nextcontrol) {
        case 0x0F: Check_KBInput(0); break;
        case 0x0E: Check_KBInput(1); break;
        case 0x0D: Check_KBInput(2); break;
        case 0x0C: Check_KBInput(3); break;
        default: break;
        }
    }
    const u8 none_selected =
        sgb_multiplayer ? static_cast<u8>(0xF0 | (sgb_nextcontrol & 0x0F)) : 0xFF;
    return g.memory[REG_P1] = joypad_value(g, none_selected);
}

// DIV is brought up to date only when needed (mainloop.cpp): a read settles the clocks first,
// which brings it up to date. Out of line, so that the reads of the other registers do not pay
// for it.
[[gnu::noinline]] u8 settled_divider_read(gb_system& g) {
    g.settle_clocks();
    return g.memory[REG_DIV];
}

// The sound too is brought up to date only when needed: a read of its registers or wave RAM
// settles first. Out of line for the same reason.
[[gnu::noinline]] u8 settled_sound_read(gb_system& g, u16 address) {
    g.settle_clocks();
    if (address >= 0xFF30) return g.ch3_on ? 0xFF : g.memory[address];  // wave RAM
    return g.memory[address];
}

// RP in Color mode: bit 1 reads 0 while light is seen, with reading enabled (bits 6-7), from the
// partner's LED while two machines are linked or from the machine's own. Not stored.
u8 infrared_read(const gb_system& g) {
    const u8 r = g.memory[REG_RP];
    if ((r & 0xC0) == 0xC0) {
        const bool partner_led = multiple_gb && memory_another && (memory_another[REG_RP] & 1);
        if (partner_led || (r & 1)) return r & 0xFD;
    }
    return r | 0x02;
}

}  // namespace

u8 gb_system::io_reg_read(u16 address) {
    if (address < 0xFF00) return mem_map[address >> 12][address & 0xFFF];

    u8* const m = memory;
    // P1 ahead of the decode: games poll it thousands of times a frame.
    if (address == REG_P1) {
        if (sgb_mode) return sgb_joypad_read(*this);
        return m[REG_P1] = joypad_value(*this, 0xFF);
    }
    switch (address & 0xFF) {
    case 0x04:  // DIV
        return settled_divider_read(*this);
    case 0x10: case 0x11: case 0x12: case 0x13: case 0x14: case 0x15: case 0x16: case 0x17:
    case 0x18: case 0x19: case 0x1A: case 0x1B: case 0x1C: case 0x1D: case 0x1E: case 0x1F:
    case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26: case 0x27:
    case 0x28: case 0x29: case 0x2A: case 0x2B: case 0x2C: case 0x2D: case 0x2E: case 0x2F:
    case 0x30: case 0x31: case 0x32: case 0x33: case 0x34: case 0x35: case 0x36: case 0x37:
    case 0x38: case 0x39: case 0x3A: case 0x3B: case 0x3C: case 0x3D: case 0x3E: case 0x3F:
        return settled_sound_read(*this, address);
    case 0x56:  // RP
        return gbc_mode ? infrared_read(*this) : m[address];
    case 0x6C:
        return gbc_mode ? (m[address] & ff6c_bits) : m[address];
    case 0x75:
        return gbc_mode ? (m[address] & ff75_bits) : m[address];
    default:
        return m[address];
    }
}
