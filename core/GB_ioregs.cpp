// I/O registers and DMA: what the processor's reads and writes of 0xFF00-0xFFFF do.
//
// The registers are bytes of the flat image at their own addresses; the step timing and the
// other units read and write them there directly. Only the processor's accesses go through the
// rules here.
#include "GB.h"
#include "SGB.h"
#include "host.h"

namespace {

// TIMA periods in processor clocks, by TAC bits 0-1.
constexpr int timer_periods[4] = {1024, 16, 64, 256};

// HDMA and general DMA address video RAM only: the destination's top three bits stay 100, so
// a transfer that runs past 0x9FFF wraps to 0x8000 (Registers.DmaDestinationWrapsInsideVideoRam).
inline u16 vram_address(int dest) { return static_cast<u16>(0x8000 | (dest & 0x1FFF)); }

inline u8 palette_byte(const u16* palette, int index) {
    const u16 word = palette[(index & 0x3F) >> 1];
    return static_cast<u8>((index & 1) ? word >> 8 : word & 0xFF);
}

}  // namespace

// Palette index write (BCPS/OCPS): the data register shows the addressed byte at once.
static void palette_index_write(u8* memory, u16 index_reg, const u16* palette, u8 value) {
    memory[index_reg] = value;
    memory[index_reg + 1] = palette_byte(palette, value);
}

// Palette data write (BCPD/OCPD), with auto-increment when bit 7 of the index is set.
static void palette_data_write(u8* memory, u16 index_reg, u16* palette, u8 value) {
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

int gb_system::io_reg_write(u16 address, u8 value) {
    // Echo area: 0xE000-0xFDFF mirrors 0xC000-0xDDFF; the caller stores at the address itself.
    if (address >= 0xC000 && address < 0xFE00) {
        if (address < 0xDE00) {
            memory[address + 0x2000] = value;
        } else if (address >= 0xE000) {
            const u16 mirror = static_cast<u16>(address - 0x2000);
            mem_map[mirror >> 12][mirror & 0xFFF] = value;
        }
        return 0;
    }
    if (address < 0xFF00) return 0;
    // A register write may restart a countdown of the step, change whether its unit counts or
    // raise an interrupt, so the clocks the batch has gathered are charged first. Only P1's
    // select bits, which games write all the time, do none of that (without a packet to take).
    if (address != REG_P1 || (sgb_mode && sgb_file_transfer)) settle_clocks();

    u8* const m = memory;
    switch (address & 0xFF) {
    case 0x00:  // P1: only the two select bits are written
        if (sgb_mode && sgb_file_transfer) sgb_transfer(value);
        m[REG_P1] = static_cast<u8>((value & 0x30) | (m[REG_P1] & 0xCF));
        return 1;
    case 0x01:  // SB
        m[REG_SB] = value;
        return 1;
    case 0x02:  // SC: a set bit 7 starts a transfer of one byte, eight bit periods long
        m[REG_SC] = value;
        if (value & 0x80) {
            serial_bit_period = (gbc_mode && (value & 0x02)) ? 16 : 512;
            serial_bits = 0;
            serial_counter = serial_bit_period * 8;
        }
        return 1;
    case 0x04:  // DIV: cleared; the divider's phase (div_counter) is kept
        m[REG_DIV] = 0;
        return 1;
    case 0x05:  // TIMA
    case 0x06:  // TMA
        m[address] = value;
        return 1;
    case 0x07:  // TAC
        m[REG_TAC] = static_cast<u8>(value | 0xF8);
        timer_enabled = value & 0x04;
        timer_period = timer_periods[value & 3];
        // The slow period keeps its phase when TMA holds 0xD8. Pinned by the TMA 0xD8 rows of
        // Registers.TimerAndInterruptRegisters; no game or test cartridge here shows it.
        if ((value & 3) != 0 || m[REG_TMA] != 0xD8) timer_counter = timer_period;
        return 1;
    case 0x0F:  // IF
        set_interrupt_requests(static_cast<u8>(value | 0xE0));
        return 1;
    case 0x10: case 0x11: case 0x12: case 0x13: case 0x14:
    case 0x16: case 0x17: case 0x18: case 0x19: case 0x1A: case 0x1B: case 0x1C: case 0x1D:
    case 0x1E:
    case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26:
        sound_register(address, value);
        return 1;
    case 0x30: case 0x31: case 0x32: case 0x33: case 0x34: case 0x35: case 0x36: case 0x37:
    case 0x38: case 0x39: case 0x3A: case 0x3B: case 0x3C: case 0x3D: case 0x3E: case 0x3F:
        m[address] = value;  // wave RAM, also while channel 3 plays
        return 1;
    case 0x40: {  // LCDC
        const u8 old = m[REG_LCDC];
        if ((value ^ old) & 0x80) {
            if (value & 0x80) {
                lcd_enabled = 1;
                lcd_counter = 350;
                lcd_skip_frames = gbc_mode ? 1 : 4;
                m[REG_STAT] = static_cast<u8>((m[REG_STAT] & 0xFC) | 2);
            } else {
                lcd_enabled = 0;
                lcd_off_counter = 456;
                ++frames;  // ends the main loop's batch
                m[REG_STAT] &= 0xFC;
            }
            m[REG_LY] = 0;
        }
        // The window switched on below its first line stays off for the rest of the frame.
        if (!(old & 0x20) && (value & 0x20) && window_line == -1 && m[REG_LY] > m[REG_WY] &&
            m[REG_LY] <= 143)
            window_line = 154;
        m[REG_LCDC] = value;
        bg_map_offset = (value & 0x08) ? 0x1C00 : 0x1800;
        win_map_offset = (value & 0x40) ? 0x1C00 : 0x1800;
        tile_data_offset = (value & 0x10) ? 0 : 0x800;
        return 1;
    }
    case 0x41:  // STAT: mode and coincidence bits are read-only, bit 7 reads 1
        m[REG_STAT] = static_cast<u8>((m[REG_STAT] & 0x07) | 0x80 | (value & 0x78));
        last_stat_line = -1;
        // Monochrome hardware raises the status interrupt on a STAT write during vertical blank.
        if (!gbc_mode && lcd_enabled && (m[REG_STAT] & 3) == 1 && m[REG_LY] != 0) {
            last_stat_line = m[REG_LY];
            request_interrupt(0x02);
        }
        return 1;
    case 0x42:  // SCY
    case 0x43:  // SCX
    case 0x4B:  // WX
        m[address] = value;
        return 1;
    case 0x44:  // LY: read-only
        return 1;
    case 0x45:  // LYC
        m[REG_LYC] = value;
        if (!lcd_enabled) return 1;
        if (m[REG_LYC] == m[REG_LY])
            m[REG_STAT] |= 0x04;
        else
            m[REG_STAT] &= 0xFB;
        if ((m[REG_STAT] & 0x44) == 0x44 && last_stat_line != m[REG_LY]) {
            last_stat_line = m[REG_LY];
            request_interrupt(0x02);
        }
        return 1;
    case 0x46: {  // OAM DMA: 160 bytes at once through the page table; no clocks pass
        const u16 source = static_cast<u16>(value << 8);
        for (int i = 0; i < 160; ++i) {
            const u16 a = static_cast<u16>(source + i);
            m[0xFE00 + i] = mem_map[a >> 12][a & 0xFFF];
        }
        m[REG_DMA] = value;
        return 1;
    }
    case 0x47:  // BGP
        m[REG_BGP] = value;
        for (int i = 0; i < 4; ++i) bgp_shade[i] = static_cast<u8>((value >> (2 * i)) & 3);
        return 1;
    case 0x48:  // OBP0: colour 0 is transparent, its shade is kept
        m[REG_OBP0] = value;
        for (int i = 1; i < 4; ++i) obp0_shade[i] = static_cast<u8>((value >> (2 * i)) & 3);
        return 1;
    case 0x49:  // OBP1
        m[REG_OBP1] = value;
        for (int i = 1; i < 4; ++i) obp1_shade[i] = static_cast<u8>((value >> (2 * i)) & 3);
        return 1;
    case 0x4A: {  // WY
        const int ly = m[REG_LY];
        const bool window_on = m[REG_LCDC] & 0x20;
        // Moved above the current line near the top of a frame: applied at the next vertical blank.
        if (window_on && ly <= 9 && ly > m[REG_WY]) {
            pending_wy = value;
            return 1;
        }
        if (ly != 89 && ly <= 143 && window_line == -1) {
            if (value < ly && window_on) window_line = 154;
        } else if (window_line == 154 && value > ly) {
            window_line = 0;
        }
        m[REG_WY] = value;
        return 1;
    }
    case 0xFF:  // IE
        set_interrupt_enable(value & 0x1F);
        return 1;
    case 0x72: case 0x73: case 0x74:
        m[address] = value;
        return 1;
    default:
        break;
    }

    if (!gbc_mode) return 0;

    // Color registers.
    switch (address & 0xFF) {
    case 0x4D:  // KEY1: the switch itself happens at STOP
        m[REG_KEY1] = static_cast<u8>((m[REG_KEY1] & 0x80) | (value & 1));
        return 1;
    case 0x4F:  // VBK
        vram_bank = value & 1;
        mem_map[8] = vram_buf + vram_bank * 0x2000;
        mem_map[9] = mem_map[8] + 0x1000;
        m[REG_VBK] = static_cast<u8>((value & 1) | 0xFE);
        return 1;
    case 0x51: {  // HDMA1: a source inside video RAM is taken as page 0
        const u8 high = (value >= 0x80 && value <= 0x9F) ? 0 : value;
        hdma_source = (high << 8) | (m[REG_HDMA2] & 0xF0);
        m[REG_HDMA1] = high;
        return 1;
    }
    case 0x52:  // HDMA2
        hdma_source = (m[REG_HDMA1] << 8) | (value & 0xF0);
        m[REG_HDMA2] = value & 0xF0;
        return 1;
    case 0x53:  // HDMA3
        hdma_dest = 0x8000 + (((value & 0x1F) << 8) | (m[REG_HDMA4] & 0xF0));
        m[REG_HDMA3] = value & 0x1F;
        return 1;
    case 0x54:  // HDMA4
        hdma_dest = 0x8000 + (((m[REG_HDMA3] & 0x1F) << 8) | (value & 0xF0));
        m[REG_HDMA4] = value & 0xF0;
        return 1;
    case 0x55:  // HDMA5
        hdma_length = ((value & 0x7F) + 1) * 16;
        if (hdma_active) {
            if (value & 0x80) {
                m[REG_HDMA5] = value & 0x7F;
            } else {
                m[REG_HDMA5] = 0xFF;
                hdma_active = 0;
            }
        } else if (value & 0x80) {
            hdma_active = 1;
            m[REG_HDMA5] = value & 0x7F;
            if ((m[REG_STAT] & 3) == 0) do_hdma();
        } else {
            // General DMA: copied at once; the processor then stalls 8 clocks per block.
            gdma_stall = ((value & 0x7F) + 1) * 8;
            for (int i = 0; i < hdma_length; ++i) {
                const u16 from = static_cast<u16>(hdma_source + i);
                const u16 to = vram_address(hdma_dest + i);
                mem_map[to >> 12][to & 0xFFF] = mem_map[from >> 12][from & 0xFFF];
            }
            hdma_dest = vram_address(hdma_dest + hdma_length);
            hdma_source = (hdma_source + hdma_length) & 0xFFFF;
            m[REG_HDMA3] = static_cast<u8>((hdma_dest >> 8) & 0x1F);
            m[REG_HDMA4] = static_cast<u8>(hdma_dest & 0xF0);
            m[REG_HDMA1] = static_cast<u8>((hdma_source >> 8) & 0xFF);
            m[REG_HDMA2] = static_cast<u8>(hdma_source & 0xF0);
        }
        return 1;
    case 0x56:  // RP: the receive bit is never stored
        m[REG_RP] = value & 0xFD;
        return 1;
    case 0x68:  // BCPS: writing it marks the game as a Color game
        if (rom_info && rom_info->gbc_feature == 0) {
            rom_info->gbc_feature = 1;
            rom_info->gbc_feature_raised = 1;
        }
        palette_index_write(m, REG_BCPS, bg_palette, value);
        return 1;
    case 0x69:  // BCPD
        palette_data_write(m, REG_BCPS, bg_palette, value);
        return 1;
    case 0x6A:  // OCPS
        palette_index_write(m, REG_OCPS, obj_palette, value);
        return 1;
    case 0x6B:  // OCPD
        palette_data_write(m, REG_OCPS, obj_palette, value);
        return 1;
    case 0x6C:
        m[address] = value & 1;
        return 1;
    case 0x70: {  // SVBK: bank 0 selects bank 1
        int bank = value & 7;
        if (bank == 0) bank = 1;
        wram_bank = bank;
        mem_map[13] = wram_buf + bank * 0x1000;
        m[REG_SVBK] = static_cast<u8>((value & 7) | 0xF8);
        return 1;
    }
    case 0x75:
        m[address] = value & 0x70;
        return 1;
    case 0x76:
    case 0x77:  // read-only in Color mode
        return 1;
    default:
        return 0;
    }
}

// P1 as read: the selected key groups, a bit 0 for each held key (the keys as last polled).
// `none_selected` is what reads with neither group selected.
static inline u8 joypad_value(const gb_system& g, u8 none_selected) {
    // Each case reads only the keys it shows: games poll P1 thousands of times a second.
    const auto directions = [&g] {
        return (g.button_right & 1) | (g.button_left & 1) << 1 | (g.button_up & 1) << 2 |
               (g.button_down & 1) << 3;
    };
    const auto buttons = [&g] {
        return (g.button_a & 1) | (g.button_b & 1) << 1 | (g.button_select & 1) << 2 |
               (g.button_start & 1) << 3;
    };
    switch (g.memory[REG_P1] & 0x30) {
    case 0x20: return static_cast<u8>(0xE0 | directions());  // directions selected
    case 0x10: return static_cast<u8>(0xD0 | buttons());     // buttons selected
    case 0x00:  // both: a bit reads 0 only while both of its keys are held
        return static_cast<u8>(0xC0 | (directions() | buttons()));
    default: return none_selected;
    }
}

// A P1 read in Super Game Boy mode ends any packet in progress; in multiplayer mode it polls
// the keys of the controller P1 now reports, and with no group selected P1 shows that
// controller's number. Out of line and reached by a tail call: a game that is not run as a
// Super Game Boy polls P1 all the time and pays only for the test of sgb_mode.
[[gnu::cold, gnu::noinline]] static u8 sgb_joypad_read(gb_system& g) {
    g.settle_clocks();  // the packet timeout stops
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
[[gnu::noinline]] static u8 settled_divider_read(gb_system& g) {
    g.settle_clocks();
    return g.memory[REG_DIV];
}

u8 gb_system::io_reg_read(u16 address) {
    if (address < 0xFF00) return mem_map[address >> 12][address & 0xFFF];

    u8* const m = memory;
    switch (address & 0xFF) {
    case 0x00:  // P1
        if (sgb_mode) return sgb_joypad_read(*this);
        return m[REG_P1] = joypad_value(*this, 0xFF);
    case 0x04:  // DIV
        return settled_divider_read(*this);
    case 0x30: case 0x31: case 0x32: case 0x33: case 0x34: case 0x35: case 0x36: case 0x37:
    case 0x38: case 0x39: case 0x3A: case 0x3B: case 0x3C: case 0x3D: case 0x3E: case 0x3F:
        return ch3_on ? 0xFF : m[address];
    case 0x56:  // RP: bit 1 reads 0 while light is seen, with reading enabled (bits 6-7)
        if (gbc_mode) {
            const u8 r = m[REG_RP];
            if ((r & 0xC0) == 0xC0) {
                const bool partner_led = multiple_gb && memory_another && (memory_another[REG_RP] & 1);
                if (partner_led || (r & 1)) return r & 0xFD;
            }
            return r | 0x02;
        }
        return m[address];
    case 0x6C:
        return gbc_mode ? (m[address] & 1) : m[address];
    case 0x75:
        return gbc_mode ? (m[address] & 0x70) : m[address];
    default:
        return m[address];
    }
}

// One 16-byte HBlank DMA block; no clocks are charged.
void gb_system::do_hdma() {
    u8* const m = memory;
    for (int i = 0; i < 16; ++i) {
        const u16 from = static_cast<u16>(hdma_source + i);
        const u16 to = vram_address(hdma_dest + i);
        mem_map[to >> 12][to & 0xFFF] = mem_map[from >> 12][from & 0xFFF];
    }
    hdma_dest = vram_address(hdma_dest + 16);
    hdma_source = (hdma_source + 16) & 0xFFFF;
    m[REG_HDMA2] = static_cast<u8>(m[REG_HDMA2] + 16);
    if (m[REG_HDMA2] == 0) ++m[REG_HDMA1];
    m[REG_HDMA4] = static_cast<u8>(m[REG_HDMA4] + 16);
    if (m[REG_HDMA4] == 0) ++m[REG_HDMA3];
    hdma_length -= 16;
    if (--m[REG_HDMA5] == 0xFF) hdma_active = 0;
}
