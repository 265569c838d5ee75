// The instruction phase of a step: fetch, decode and execute one processor
// instruction and report its clocks. Each instruction takes effect at once and is
// charged a whole number of clocks from the tables below. Included by mainloop.cpp
// (and the processor tests) only.
#pragma once

#include <array>
#include <cstdio>

#include "GB.h"
#include "cheats.h"
#include "config.h"
#include "host.h"
#include "strings.h"

// Clocks per opcode at the processor's rate. Conditional jumps, calls and returns
// hold the untaken count; the eleven unknown opcodes cost nothing.
inline constexpr int cycles[256] = {
//   0   1   2   3   4   5   6   7   8   9   A   B   C   D   E   F
     4, 12,  8,  8,  4,  4,  8,  4, 20,  8,  8,  8,  4,  4,  8,  4,  // 0
     4, 12,  8,  8,  4,  4,  8,  4, 12,  8,  8,  8,  4,  4,  8,  4,  // 1
     8, 12,  8,  8,  4,  4,  8,  4,  8,  8,  8,  8,  4,  4,  8,  4,  // 2
     8, 12,  8,  8, 12, 12, 12,  4,  8,  8,  8,  8,  4,  4,  8,  4,  // 3
     4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,  // 4
     4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,  // 5
     4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,  // 6
     8,  8,  8,  8,  8,  8,  4,  8,  4,  4,  4,  4,  4,  4,  8,  4,  // 7
     4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,  // 8
     4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,  // 9
     4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,  // A
     4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,  // B
     8, 12, 12, 16, 12, 16,  8, 16,  8, 16, 12,  8, 12, 24,  8, 16,  // C
     8, 12, 12,  0, 12, 16,  8, 16,  8, 16, 12,  0, 12,  0,  8, 16,  // D
    12, 12,  8,  0,  0, 16,  8, 16, 16,  4, 16,  0,  0,  0,  8, 16,  // E
    12, 12,  8,  4,  0, 16,  8, 16, 12,  8, 16,  4,  0,  0,  8, 16,  // F
};

// Clocks per CB-prefixed opcode: 8 on a register, 16 on (HL), 12 for BIT b,(HL),
// which only reads.
inline constexpr std::array<int, 256> CB_cycles = [] {
    std::array<int, 256> t{};
    for (int op = 0; op < 256; ++op) t[op] = (op & 7) != 6 ? 8 : (op & 0xC0) == 0x40 ? 12 : 16;
    return t;
}();

// The Z flag of an 8-bit result.
inline constexpr std::array<int, 256> zero_table = [] {
    std::array<int, 256> t{};
    t[0] = 1;
    return t;
}();

// Access paths of the instruction stream, kept apart so that each costs one page-table
// lookup on its common path.
namespace cpu_access {

// Each path comes in two builds, chosen once per batch by whether a cheat is entered
// (`cheats`), so that the step without cheats never tests for them.

// Data reads outside cartridge RAM and the registers end in the page table for every
// mapper, and high RAM (0xFF80-0xFFFE) has no register rule, so they skip the dispatch
// while no cheat is entered.
template <bool cheats>
[[gnu::always_inline]] inline u8 read(gb_system& g, u16 a) {
    if constexpr (!cheats) {
        if (a < 0xA000 || static_cast<u16>(a - 0xC000) < 0x3F00) return g.mem_map[a >> 12][a & 0xFFF];
        if (static_cast<u16>(a - 0xFF80) < 0x7F) return g.memory[a];
    }
    return g.readmemory(a);
}

// Writes to video RAM, work RAM (with its echo) and high RAM are plain stores for every
// mapper, as writememory makes them; the rest goes through the dispatch.
[[gnu::always_inline]] inline void write(gb_system& g, u16 a, u8 v) {
    if ((a & 0xE000) == 0x8000) {
        g.mem_map[a >> 12][a & 0xFFF] = v;
    } else if ((a & 0xE000) == 0xC000) {
        if (a < 0xDE00) g.memory[a + 0x2000] = v;
        g.mem_map[a >> 12][a & 0xFFF] = v;
    } else if (static_cast<u16>(a - 0xFF80) < 0x7F) {
        g.memory[a] = v;
    } else {
        g.writememory(a, v);
    }
}

// Opcodes, 8-bit immediates and offsets: the instruction stream sees the cheats.
template <bool cheats>
[[gnu::always_inline]] inline u8 fetch8(gb_system& g) {
    const u16 a = g.reg_pc++;
    const u8 v = g.mem_map[a >> 12][a & 0xFFF];
    if constexpr (cheats) {
        const int c = gb_system::cheat_lookup(a, v);
        if (c >= 0) return static_cast<u8>(c);
    }
    return v;
}

// 16-bit immediates come straight from the page table: no cheat, no mapper.
[[gnu::always_inline]] inline u16 fetch16(gb_system& g) {
    const u16 lo_at = g.reg_pc++;
    const u16 hi_at = g.reg_pc++;
    return static_cast<u16>(g.mem_map[lo_at >> 12][lo_at & 0xFFF] | g.mem_map[hi_at >> 12][hi_at & 0xFFF] << 8);
}

[[gnu::always_inline]] inline void push(gb_system& g, u16 v) {
    write(g, --g.reg_sp, static_cast<u8>(v >> 8));
    write(g, --g.reg_sp, static_cast<u8>(v));
}

template <bool cheats>
[[gnu::always_inline]] inline u16 pop(gb_system& g) {
    const u8 lo = read<cheats>(g, g.reg_sp++);
    const u8 hi = read<cheats>(g, g.reg_sp++);
    return static_cast<u16>(lo | hi << 8);
}

// With the halt-on-unknown-opcode option: the message, and the emulation stops until the
// next reset. Out of line: it never runs in a working game.
[[gnu::cold, gnu::noinline]] inline void unknown_opcode(u16 pc, u8 opcode) {
    char text[80];
    std::snprintf(text, sizeof text, "%s PC:%x, %s:%x", str_table[STR_UNKNOWN_OPCODE],
                  static_cast<unsigned>(pc), str_table[STR_OPCODE], static_cast<unsigned>(opcode));
    debug_print(text);
    emulating = 0;
    ++frames;  // ends the main loop's batch
}

}  // namespace cpu_access

// Forced inline: the step is its only caller, and a call per instruction costs about a
// tenth of the emulation's speed.
template <bool cheats>
[[gnu::always_inline]] inline int gb_system::execute_instruction() {
    const auto read = [this](u16 a) __attribute__((always_inline)) { return cpu_access::read<cheats>(*this, a); };
    const auto write = [this](u16 a, u8 v) __attribute__((always_inline)) { cpu_access::write(*this, a, v); };
    // Inlined at every use: as a call, the opcode fetch costs more than it does.
    const auto fetch8 = [this]() __attribute__((always_inline)) { return cpu_access::fetch8<cheats>(*this); };
    const auto fetch16 = [this]() __attribute__((always_inline)) { return cpu_access::fetch16(*this); };
    const auto push = [this](u16 v) __attribute__((always_inline)) { cpu_access::push(*this, v); };
    const auto pop = [this]() __attribute__((always_inline)) { return cpu_access::pop<cheats>(*this); };
    // Relative jumps count from the byte after the offset.
    const auto jr = [this]() __attribute__((always_inline)) {
        const s8 e = static_cast<s8>(cpu_access::fetch8<cheats>(*this));
        reg_pc = static_cast<u16>(reg_pc + e);
    };

    const auto add = [this](u8 x) __attribute__((always_inline)) {
        const int r = reg_a + x;
        flag_c = r > 0xFF;
        flag_h = (reg_a & 0xF) + (x & 0xF) > 0xF;
        reg_a = static_cast<u8>(r);
        flag_z = zero_table[reg_a];
        flag_n = 0;
    };
    const auto adc = [this](u8 x) __attribute__((always_inline)) {
        const int r = reg_a + x + flag_c;
        flag_c = r > 0xFF;
        flag_h = ((reg_a ^ x ^ r) >> 4) & 1;
        reg_a = static_cast<u8>(r);
        flag_z = zero_table[reg_a];
        flag_n = 0;
    };
    const auto sub = [this](u8 x) __attribute__((always_inline)) {
        flag_c = reg_a < x;
        flag_h = (reg_a & 0xF) < (x & 0xF);
        reg_a = static_cast<u8>(reg_a - x);
        flag_z = zero_table[reg_a];
        flag_n = 1;
    };
    const auto sbc = [this](u8 x) __attribute__((always_inline)) {
        const int r = reg_a - x - flag_c;
        flag_c = r < 0;
        flag_h = ((reg_a ^ x ^ r) >> 4) & 1;
        reg_a = static_cast<u8>(r);
        flag_z = zero_table[reg_a];
        flag_n = 1;
    };
    const auto and_ = [this](u8 x) __attribute__((always_inline)) {
        reg_a &= x;
        flag_z = zero_table[reg_a];
        flag_n = 0;
        flag_h = 1;
        flag_c = 0;
    };
    const auto xor_ = [this](u8 x) __attribute__((always_inline)) {
        reg_a ^= x;
        flag_z = zero_table[reg_a];
        flag_n = flag_h = flag_c = 0;
    };
    const auto or_ = [this](u8 x) __attribute__((always_inline)) {
        reg_a |= x;
        flag_z = zero_table[reg_a];
        flag_n = flag_h = flag_c = 0;
    };
    const auto cp = [this](u8 x) __attribute__((always_inline)) {
        flag_c = reg_a < x;
        flag_h = (reg_a & 0xF) < (x & 0xF);
        flag_z = reg_a == x;
        flag_n = 1;
    };
    const auto inc = [this](u8 v) -> u8 __attribute__((always_inline)) {
        const u8 r = static_cast<u8>(v + 1);
        flag_h = (r & 0xF) == 0;
        flag_z = zero_table[r];
        flag_n = 0;
        return r;
    };
    const auto dec = [this](u8 v) -> u8 __attribute__((always_inline)) {
        const u8 r = static_cast<u8>(v - 1);
        flag_h = (r & 0xF) == 0xF;
        flag_z = zero_table[r];
        flag_n = 1;
        return r;
    };
    const auto add_hl = [this](u16 x) __attribute__((always_inline)) {
        const int r = reg_hl + x;
        flag_c = r > 0xFFFF;
        flag_h = (reg_hl & 0xFFF) + (x & 0xFFF) > 0xFFF;
        flag_n = 0;
        reg_hl = static_cast<u16>(r);
    };
    // SP plus a signed offset. The flags are the carries out of bits 3 and 7 of the
    // unsigned sum of SP's low byte and the offset byte, whatever the offset's sign.
    const auto sp_plus_offset = [this]() -> u16 __attribute__((always_inline)) {
        const u8 e = cpu_access::fetch8<cheats>(*this);
        flag_h = (reg_sp & 0x0F) + (e & 0x0F) > 0x0F;
        flag_c = (reg_sp & 0xFF) + e > 0xFF;
        flag_z = flag_n = 0;
        return static_cast<u16>(reg_sp + static_cast<s8>(e));
    };

    const u16 opcode_address = reg_pc;
    const u8 opcode = fetch8();
    int clocks = cycles[opcode];
    if (halt_state == HALT_REPEAT_ARMED) {
        // HALT with IME off and an interrupt pending: the processor fails to advance
        // past the next opcode byte, so it is read again as the instruction's operand
        // and once more as the next opcode.
        halt_state = HALT_RUNNING;
        reg_pc = opcode_address;
    }

    switch (opcode) {
    case 0x00: break;                                                    // NOP
    case 0x01: reg_bc = fetch16(); break;                                // LD BC,nn
    case 0x02: write(reg_bc, reg_a); break;                              // LD (BC),A
    case 0x03: ++reg_bc; break;                                          // INC BC
    case 0x04: reg_b = inc(reg_b); break;
    case 0x05: reg_b = dec(reg_b); break;
    case 0x06: reg_b = fetch8(); break;
    case 0x07:                                                           // RLCA
        flag_c = reg_a >> 7;
        reg_a = static_cast<u8>(reg_a << 1 | flag_c);
        flag_z = flag_n = flag_h = 0;
        break;
    case 0x08: {                                                         // LD (nn),SP
        // Stored through the page table, past the mapper and the registers.
        const u16 nn = fetch16();
        const u16 nn1 = static_cast<u16>(nn + 1);
        if (nn >= 0xFF00 || nn1 >= 0xFF00) settle_clocks();  // SC may change under the serial unit
        mem_map[nn >> 12][nn & 0xFFF] = static_cast<u8>(reg_sp);
        mem_map[nn1 >> 12][nn1 & 0xFFF] = static_cast<u8>(reg_sp >> 8);
        break;
    }
    case 0x09: add_hl(reg_bc); break;
    case 0x0A: reg_a = read(reg_bc); break;
    case 0x0B: --reg_bc; break;
    case 0x0C: reg_c = inc(reg_c); break;
    case 0x0D: reg_c = dec(reg_c); break;
    case 0x0E: reg_c = fetch8(); break;
    case 0x0F:                                                           // RRCA
        flag_c = reg_a & 1;
        reg_a = static_cast<u8>(reg_a >> 1 | flag_c << 7);
        flag_z = flag_n = flag_h = 0;
        break;

    case 0x10:                                                           // STOP
        // The byte after STOP is skipped unread. On Color hardware with a speed switch
        // armed in KEY1, STOP is the switch; it never stops the processor.
        ++reg_pc;
        if (gbc_mode && (memory[REG_KEY1] & 1)) {
            settle_clocks();  // the clocks so far are charged at the old speed
            double_speed ^= 1;
            memory[REG_KEY1] = double_speed ? 0x80 : 0x00;
        }
        break;
    case 0x11: reg_de = fetch16(); break;
    case 0x12: write(reg_de, reg_a); break;
    case 0x13: ++reg_de; break;
    case 0x14: reg_d = inc(reg_d); break;
    case 0x15: reg_d = dec(reg_d); break;
    case 0x16: reg_d = fetch8(); break;
    case 0x17: {                                                         // RLA
        const int carry = reg_a >> 7;
        reg_a = static_cast<u8>(reg_a << 1 | flag_c);
        flag_c = carry;
        flag_z = flag_n = flag_h = 0;
        break;
    }
    case 0x18: jr(); break;                                              // JR e
    case 0x19: add_hl(reg_de); break;
    case 0x1A: reg_a = read(reg_de); break;
    case 0x1B: --reg_de; break;
    case 0x1C: reg_e = inc(reg_e); break;
    case 0x1D: reg_e = dec(reg_e); break;
    case 0x1E: reg_e = fetch8(); break;
    case 0x1F: {                                                         // RRA
        const int carry = reg_a & 1;
        reg_a = static_cast<u8>(reg_a >> 1 | flag_c << 7);
        flag_c = carry;
        flag_z = flag_n = flag_h = 0;
        break;
    }

    case 0x20: if (!flag_z) { jr(); clocks = 12; } else ++reg_pc; break;  // JR NZ,e
    case 0x21: reg_hl = fetch16(); break;
    case 0x22: write(reg_hl++, reg_a); break;                            // LD (HL+),A
    case 0x23: ++reg_hl; break;
    case 0x24: reg_h = inc(reg_h); break;
    case 0x25: reg_h = dec(reg_h); break;
    case 0x26: reg_h = fetch8(); break;
    case 0x27: {                                                         // DAA
        // Decimal adjust after an addition (N = 0) or a subtraction (N = 1). Both tests
        // look at A as the last operation left it.
        int a = reg_a;
        if (!flag_n) {
            if (flag_c || a > 0x99) {
                a += 0x60;
                flag_c = 1;
            }
            if (flag_h || (reg_a & 0x0F) > 9) a += 0x06;
        } else {
            if (flag_c) a -= 0x60;
            if (flag_h) a -= 0x06;
        }
        reg_a = static_cast<u8>(a);
        flag_z = zero_table[reg_a];
        flag_h = 0;
        break;
    }
    case 0x28: if (flag_z) { jr(); clocks = 12; } else ++reg_pc; break;   // JR Z,e
    case 0x29: add_hl(reg_hl); break;
    case 0x2A: reg_a = read(reg_hl++); break;                            // LD A,(HL+)
    case 0x2B: --reg_hl; break;
    case 0x2C: reg_l = inc(reg_l); break;
    case 0x2D: reg_l = dec(reg_l); break;
    case 0x2E: reg_l = fetch8(); break;
    case 0x2F: reg_a = static_cast<u8>(~reg_a); flag_n = flag_h = 1; break;  // CPL

    case 0x30: if (!flag_c) { jr(); clocks = 12; } else ++reg_pc; break;  // JR NC,e
    case 0x31: reg_sp = fetch16(); break;
    case 0x32: write(reg_hl--, reg_a); break;                            // LD (HL-),A
    case 0x33: ++reg_sp; break;
    case 0x34: write(reg_hl, inc(read(reg_hl))); break;
    case 0x35: write(reg_hl, dec(read(reg_hl))); break;
    case 0x36: write(reg_hl, fetch8()); break;
    case 0x37: flag_c = 1; flag_h = flag_n = 0; break;                   // SCF
    case 0x38: if (flag_c) { jr(); clocks = 12; } else ++reg_pc; break;   // JR C,e
    case 0x39: add_hl(reg_sp); break;
    case 0x3A: reg_a = read(reg_hl--); break;                            // LD A,(HL-)
    case 0x3B: --reg_sp; break;
    case 0x3C: reg_a = inc(reg_a); break;
    case 0x3D: reg_a = dec(reg_a); break;
    case 0x3E: reg_a = fetch8(); break;
    case 0x3F: flag_c ^= 1; flag_h = flag_n = 0; break;                  // CCF

    // LD r,r': bits 5-3 the destination, bits 2-0 the source, in the order
    // B, C, D, E, H, L, (HL), A. A register copied onto itself does nothing.
    case 0x40: break;                      case 0x41: reg_b = reg_c; break;
    case 0x42: reg_b = reg_d; break;       case 0x43: reg_b = reg_e; break;
    case 0x44: reg_b = reg_h; break;       case 0x45: reg_b = reg_l; break;
    case 0x46: reg_b = read(reg_hl); break; case 0x47: reg_b = reg_a; break;
    case 0x48: reg_c = reg_b; break;       case 0x49: break;
    case 0x4A: reg_c = reg_d; break;       case 0x4B: reg_c = reg_e; break;
    case 0x4C: reg_c = reg_h; break;       case 0x4D: reg_c = reg_l; break;
    case 0x4E: reg_c = read(reg_hl); break; case 0x4F: reg_c = reg_a; break;
    case 0x50: reg_d = reg_b; break;       case 0x51: reg_d = reg_c; break;
    case 0x52: break;                      case 0x53: reg_d = reg_e; break;
    case 0x54: reg_d = reg_h; break;       case 0x55: reg_d = reg_l; break;
    case 0x56: reg_d = read(reg_hl); break; case 0x57: reg_d = reg_a; break;
    case 0x58: reg_e = reg_b; break;       case 0x59: reg_e = reg_c; break;
    case 0x5A: reg_e = reg_d; break;       case 0x5B: break;
    case 0x5C: reg_e = reg_h; break;       case 0x5D: reg_e = reg_l; break;
    case 0x5E: reg_e = read(reg_hl); break; case 0x5F: reg_e = reg_a; break;
    case 0x60: reg_h = reg_b; break;       case 0x61: reg_h = reg_c; break;
    case 0x62: reg_h = reg_d; break;       case 0x63: reg_h = reg_e; break;
    case 0x64: break;                      case 0x65: reg_h = reg_l; break;
    case 0x66: reg_h = read(reg_hl); break; case 0x67: reg_h = reg_a; break;
    case 0x68: reg_l = reg_b; break;       case 0x69: reg_l = reg_c; break;
    case 0x6A: reg_l = reg_d; break;       case 0x6B: reg_l = reg_e; break;
    case 0x6C: reg_l = reg_h; break;       case 0x6D: break;
    case 0x6E: reg_l = read(reg_hl); break; case 0x6F: reg_l = reg_a; break;
    case 0x70: write(reg_hl, reg_b); break; case 0x71: write(reg_hl, reg_c); break;
    case 0x72: write(reg_hl, reg_d); break; case 0x73: write(reg_hl, reg_e); break;
    case 0x74: write(reg_hl, reg_h); break; case 0x75: write(reg_hl, reg_l); break;
    case 0x76:                                                           // HALT
        if (ime || ei_pending) {
            // A pending EI takes effect at once, so the interrupt that ends the halt is served.
            halt_state = HALT_HALTED;
            ei_pending = 0;
            ime = 1;
            quiet_clocks = 0;  // IME set: this step tests for an interrupt (so do RETI and EI)
        } else if (memory[REG_IE] & memory[REG_IF]) {
            halt_state = HALT_REPEAT_ARMED;
        } else if (memory[REG_IE]) {
            // Halts until an enabled interrupt is requested, then goes on after the HALT
            // without serving it (IME is off).
            halt_state = HALT_WAITING;
        } else {
            // Nothing can wake it: only the interrupt service ends this halt, and IME is off.
            halt_state = HALT_HALTED;
        }
        break;
    case 0x77: write(reg_hl, reg_a); break;
    case 0x78: reg_a = reg_b; break;       case 0x79: reg_a = reg_c; break;
    case 0x7A: reg_a = reg_d; break;       case 0x7B: reg_a = reg_e; break;
    case 0x7C: reg_a = reg_h; break;       case 0x7D: reg_a = reg_l; break;
    case 0x7E: reg_a = read(reg_hl); break; case 0x7F: break;

    // ALU A,r: the same operand order.
    case 0x80: add(reg_b); break;  case 0x81: add(reg_c); break;  case 0x82: add(reg_d); break;
    case 0x83: add(reg_e); break;  case 0x84: add(reg_h); break;  case 0x85: add(reg_l); break;
    case 0x86: add(read(reg_hl)); break;                          case 0x87: add(reg_a); break;
    case 0x88: adc(reg_b); break;  case 0x89: adc(reg_c); break;  case 0x8A: adc(reg_d); break;
    case 0x8B: adc(reg_e); break;  case 0x8C: adc(reg_h); break;  case 0x8D: adc(reg_l); break;
    case 0x8E: adc(read(reg_hl)); break;                          case 0x8F: adc(reg_a); break;
    case 0x90: sub(reg_b); break;  case 0x91: sub(reg_c); break;  case 0x92: sub(reg_d); break;
    case 0x93: sub(reg_e); break;  case 0x94: sub(reg_h); break;  case 0x95: sub(reg_l); break;
    case 0x96: sub(read(reg_hl)); break;                          case 0x97: sub(reg_a); break;
    case 0x98: sbc(reg_b); break;  case 0x99: sbc(reg_c); break;  case 0x9A: sbc(reg_d); break;
    case 0x9B: sbc(reg_e); break;  case 0x9C: sbc(reg_h); break;  case 0x9D: sbc(reg_l); break;
    case 0x9E: sbc(read(reg_hl)); break;                          case 0x9F: sbc(reg_a); break;
    case 0xA0: and_(reg_b); break; case 0xA1: and_(reg_c); break; case 0xA2: and_(reg_d); break;
    case 0xA3: and_(reg_e); break; case 0xA4: and_(reg_h); break; case 0xA5: and_(reg_l); break;
    case 0xA6: and_(read(reg_hl)); break;                         case 0xA7: and_(reg_a); break;
    case 0xA8: xor_(reg_b); break; case 0xA9: xor_(reg_c); break; case 0xAA: xor_(reg_d); break;
    case 0xAB: xor_(reg_e); break; case 0xAC: xor_(reg_h); break; case 0xAD: xor_(reg_l); break;
    case 0xAE: xor_(read(reg_hl)); break;                         case 0xAF: xor_(reg_a); break;
    case 0xB0: or_(reg_b); break;  case 0xB1: or_(reg_c); break;  case 0xB2: or_(reg_d); break;
    case 0xB3: or_(reg_e); break;  case 0xB4: or_(reg_h); break;  case 0xB5: or_(reg_l); break;
    case 0xB6: or_(read(reg_hl)); break;                          case 0xB7: or_(reg_a); break;
    case 0xB8: cp(reg_b); break;   case 0xB9: cp(reg_c); break;   case 0xBA: cp(reg_d); break;
    case 0xBB: cp(reg_e); break;   case 0xBC: cp(reg_h); break;   case 0xBD: cp(reg_l); break;
    case 0xBE: cp(read(reg_hl)); break;                           case 0xBF: cp(reg_a); break;

    case 0xC0: if (!flag_z) { reg_pc = pop(); clocks = 20; } break;     // RET NZ
    case 0xC1: reg_bc = pop(); break;
    case 0xC2: if (!flag_z) { reg_pc = fetch16(); clocks = 16; } else reg_pc += 2; break;  // JP NZ,nn
    case 0xC3: reg_pc = fetch16(); break;                                // JP nn
    case 0xC4: if (!flag_z) { const u16 nn = fetch16(); push(reg_pc); reg_pc = nn; clocks = 24; } else reg_pc += 2; break;
    case 0xC5: push(reg_bc); break;
    case 0xC6: add(fetch8()); break;
    case 0xC7: push(reg_pc); reg_pc = 0x00; break;
    case 0xC8: if (flag_z) { reg_pc = pop(); clocks = 20; } break;      // RET Z
    case 0xC9: reg_pc = pop(); break;                                    // RET
    case 0xCA: if (flag_z) { reg_pc = fetch16(); clocks = 16; } else reg_pc += 2; break;
    case 0xCB: {
        const u8 cb = fetch8();
        clocks = CB_cycles[cb];
        u8 v;
        switch (cb & 7) {
        case 0: v = reg_b; break;
        case 1: v = reg_c; break;
        case 2: v = reg_d; break;
        case 3: v = reg_e; break;
        case 4: v = reg_h; break;
        case 5: v = reg_l; break;
        case 6: v = read(reg_hl); break;
        default: v = reg_a; break;
        }
        const int bit = (cb >> 3) & 7;
        switch (cb >> 6) {
        case 0:  // rotates and shifts
            switch (bit) {
            case 0: flag_c = v >> 7; v = static_cast<u8>(v << 1 | flag_c); break;           // RLC
            case 1: flag_c = v & 1; v = static_cast<u8>(v >> 1 | flag_c << 7); break;       // RRC
            case 2: { const int c = v >> 7; v = static_cast<u8>(v << 1 | flag_c); flag_c = c; break; }      // RL
            case 3: { const int c = v & 1; v = static_cast<u8>(v >> 1 | flag_c << 7); flag_c = c; break; } // RR
            case 4: flag_c = v >> 7; v = static_cast<u8>(v << 1); break;                     // SLA
            case 5: flag_c = v & 1; v = static_cast<u8>(v >> 1 | (v & 0x80)); break;        // SRA
            case 6: flag_c = 0; v = static_cast<u8>(v << 4 | v >> 4); break;                 // SWAP
            default: flag_c = v & 1; v = static_cast<u8>(v >> 1); break;                     // SRL
            }
            flag_z = zero_table[v];
            flag_n = flag_h = 0;
            break;
        case 1:  // BIT b: only tests
            flag_z = !((v >> bit) & 1);
            flag_n = 0;
            flag_h = 1;
            goto cb_done;
        case 2: v = static_cast<u8>(v & ~(1 << bit)); break;  // RES b
        default: v = static_cast<u8>(v | 1 << bit); break;    // SET b
        }
        switch (cb & 7) {
        case 0: reg_b = v; break;
        case 1: reg_c = v; break;
        case 2: reg_d = v; break;
        case 3: reg_e = v; break;
        case 4: reg_h = v; break;
        case 5: reg_l = v; break;
        case 6: write(reg_hl, v); break;
        default: reg_a = v; break;
        }
    cb_done:
        break;
    }
    case 0xCC: if (flag_z) { const u16 nn = fetch16(); push(reg_pc); reg_pc = nn; clocks = 24; } else reg_pc += 2; break;
    case 0xCD: { const u16 nn = fetch16(); push(reg_pc); reg_pc = nn; break; }  // CALL nn
    case 0xCE: adc(fetch8()); break;
    case 0xCF: push(reg_pc); reg_pc = 0x08; break;

    case 0xD0: if (!flag_c) { reg_pc = pop(); clocks = 20; } break;     // RET NC
    case 0xD1: reg_de = pop(); break;
    case 0xD2: if (!flag_c) { reg_pc = fetch16(); clocks = 16; } else reg_pc += 2; break;
    case 0xD4: if (!flag_c) { const u16 nn = fetch16(); push(reg_pc); reg_pc = nn; clocks = 24; } else reg_pc += 2; break;
    case 0xD5: push(reg_de); break;
    case 0xD6: sub(fetch8()); break;
    case 0xD7: push(reg_pc); reg_pc = 0x10; break;
    case 0xD8: if (flag_c) { reg_pc = pop(); clocks = 20; } break;      // RET C
    case 0xD9: reg_pc = pop(); ime = 1; quiet_clocks = 0; break;        // RETI
    case 0xDA: if (flag_c) { reg_pc = fetch16(); clocks = 16; } else reg_pc += 2; break;
    case 0xDC: if (flag_c) { const u16 nn = fetch16(); push(reg_pc); reg_pc = nn; clocks = 24; } else reg_pc += 2; break;
    case 0xDE: sbc(fetch8()); break;
    case 0xDF: push(reg_pc); reg_pc = 0x18; break;

    case 0xE0: write(static_cast<u16>(0xFF00 | fetch8()), reg_a); break;  // LDH (n),A
    case 0xE1: reg_hl = pop(); break;
    case 0xE2: write(static_cast<u16>(0xFF00 | reg_c), reg_a); break;     // LD (C),A
    case 0xE5: push(reg_hl); break;
    case 0xE6: and_(fetch8()); break;
    case 0xE7: push(reg_pc); reg_pc = 0x20; break;
    case 0xE8: reg_sp = sp_plus_offset(); break;                          // ADD SP,e
    case 0xE9: reg_pc = reg_hl; break;                                    // JP (HL)
    case 0xEA: write(fetch16(), reg_a); break;                            // LD (nn),A
    case 0xEE: xor_(fetch8()); break;
    case 0xEF: push(reg_pc); reg_pc = 0x28; break;

    case 0xF0: reg_a = read(static_cast<u16>(0xFF00 | fetch8())); break;  // LDH A,(n)
    case 0xF1: {                                                           // POP AF
        const u16 v = pop();
        reg_f = static_cast<u8>(v);
        reg_a = static_cast<u8>(v >> 8);
        flag_c = (reg_f >> 4) & 1;
        flag_h = (reg_f >> 5) & 1;
        flag_n = (reg_f >> 6) & 1;
        flag_z = reg_f >> 7;
        break;
    }
    case 0xF2: reg_a = read(static_cast<u16>(0xFF00 | reg_c)); break;     // LD A,(C)
    case 0xF3: ime = 0; ei_pending = 0; break;                            // DI
    case 0xF5:                                                             // PUSH AF
        reg_f = static_cast<u8>(flag_z << 7 | flag_n << 6 | flag_h << 5 | flag_c << 4);
        push(static_cast<u16>(reg_a << 8 | reg_f));
        break;
    case 0xF6: or_(fetch8()); break;
    case 0xF7: push(reg_pc); reg_pc = 0x30; break;
    case 0xF8: reg_hl = sp_plus_offset(); break;                          // LD HL,SP+e
    case 0xF9: reg_sp = reg_hl; break;
    case 0xFA: reg_a = read(fetch16()); break;                            // LD A,(nn)
    case 0xFB: ei_pending = 1; quiet_clocks = 0; break;                   // EI: IME at the end of the step
    case 0xFE: cp(fetch8()); break;
    case 0xFF: push(reg_pc); reg_pc = 0x38; break;

    default:  // D3 DB DD E3 E4 EB EC ED F4 FC FD
        if (options && options->halt_on_unknown_opcode) {
            cpu_access::unknown_opcode(reg_pc, opcode);
            quiet_clocks = 0;  // this step charges the units, so that the batch ends with it
        }
        break;
    }
    return clocks;
}
