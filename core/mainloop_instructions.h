// The instruction phase of the steps: fetch, decode and execute the processor's
// instructions, back to back between the steps that charge the units. Each instruction
// takes effect at once and is charged a whole number of clocks from the tables below.
// Included by mainloop.cpp (and the processor tests) only.
#pragma once

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>

#include "GB.h"
#include "SGB.h"
#include "cheats.h"
#include "config.h"
#include "cpu_alu.h"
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

// The processor's registers and the batch's clock budget as the step works on them: locals of
// the batch loop, so that they stay in host registers, where a member would be stored and read
// back around every byte the program writes. Only the interrupt service reads and changes
// registers during a batch (PC and SP, handed to it and back); the units' events and the memory
// dispatch read and change none, and the dispatch may settle the clocks (a register access), so
// it is given them and hands them back around each call (hand_over, take_back). The machine gets
// them all back at the end of the batch.
//
// The pairs are held whole, and few enough to stay in host registers. Every method is forced
// inline: one left as a call would take the struct's address, and the compiler would then keep
// all of it in memory.
struct cpu_registers {
    u8 a;
    u16 bc, de, hl, sp;
    // Zero-extended, so that the opcode fetch takes its page with one shift. Only running on in
    // sequence takes it past 0xFFFF (jumps, calls and returns load 16-bit values), by less than the
    // 0x2000 bytes a batch's longest quiet stretch can run, and it is masked at every step's end:
    // the page table's pages 16 and 17 repeat pages 0 and 1 for the bytes in between.
    unsigned pc;
    // The four flags packed as in F, so that an ALU instruction sets them all with one store.
    int f;
    // quiet_clocks_left, the budget: the step runs the units once it is spent (0 or below). Held
    // less one, so that whether it lasts is its sign, which the host has from the subtraction.
    int budget_less_one;

    [[gnu::always_inline]] explicit cpu_registers(const gb_system& g)
        : a(g.reg_a), bc(g.reg_bc), de(g.reg_de), hl(g.reg_hl), sp(g.reg_sp), pc(g.reg_pc),
          f(g.flag_z << 7 | g.flag_n << 6 | g.flag_h << 5 | g.flag_c << 4),
          budget_less_one(g.quiet_clocks_left - 1) {}
    [[gnu::always_inline]] void load(const gb_system& g) { *this = cpu_registers(g); }
    [[gnu::always_inline]] void store(gb_system& g) const {
        g.reg_a = a;
        g.reg_bc = bc;
        g.reg_de = de;
        g.reg_hl = hl;
        store_stack(g);
        g.flag_c = carry();
        g.flag_h = (f >> 5) & 1;
        g.flag_z = (f >> 7) & 1;
        g.flag_n = (f >> 6) & 1;
        hand_over(g);
    }
    [[gnu::always_inline]] void store_stack(gb_system& g) const {
        g.reg_sp = sp;
        g.reg_pc = pc;
    }
    [[gnu::always_inline]] void load_stack(const gb_system& g) {
        sp = g.reg_sp;
        pc = g.reg_pc;
    }
    [[gnu::always_inline]] int budget() const { return budget_less_one + 1; }
    [[gnu::always_inline]] void set_budget(int budget) { budget_less_one = budget - 1; }
    [[gnu::always_inline]] bool budget_lasts() const { return budget_less_one >= 0; }
    [[gnu::always_inline]] void spend(int clocks) { budget_less_one -= clocks; }
    // Around each call out of the instruction phase the machine holds the budget, which a settle
    // reads, and A, F and HL, which nothing there reads: the host has too few registers that a
    // call preserves for all the processor's, and the compiler would otherwise keep the busiest
    // in memory throughout. Handed over, they live in the others between calls.
    [[gnu::always_inline]] void hand_over(gb_system& g) const {
        g.quiet_clocks_left = budget();
        g.reg_a = a;
        g.batch_f = f;
        g.reg_hl = hl;
    }
    [[gnu::always_inline]] void take_back(const gb_system& g) {
        set_budget(g.quiet_clocks_left);
        a = g.reg_a;
        f = g.batch_f;
        hl = g.reg_hl;
    }
    // This step runs the units and the interrupt test, whatever the budget held: the clocks
    // gathered so far become the whole allowance.
    [[gnu::always_inline]] void charge_this_step(gb_system& g) {
        g.quiet_clocks -= budget();
        set_budget(0);
    }

    [[gnu::always_inline]] bool zero() const { return f & flag_z_bit; }
    [[gnu::always_inline]] bool subtract() const { return f & flag_n_bit; }
    [[gnu::always_inline]] bool half_carry() const { return f & flag_h_bit; }
    [[gnu::always_inline]] int carry() const { return (f >> 4) & 1; }
    // An operation of cpu_alu.h applied: F from it, and its value for the caller to store.
    [[gnu::always_inline]] u8 take_flags(cpu_alu::byte_result result) {
        f = result.f;
        return result.value;
    }
    [[gnu::always_inline]] u16 take_flags(cpu_alu::word_result result) {
        f = result.f;
        return result.value;
    }

    [[gnu::always_inline]] u8 b() const { return static_cast<u8>(bc >> 8); }
    [[gnu::always_inline]] u8 c() const { return static_cast<u8>(bc); }
    [[gnu::always_inline]] u8 d() const { return static_cast<u8>(de >> 8); }
    [[gnu::always_inline]] u8 e() const { return static_cast<u8>(de); }
    [[gnu::always_inline]] u8 h() const { return static_cast<u8>(hl >> 8); }
    [[gnu::always_inline]] u8 l() const { return static_cast<u8>(hl); }
    [[gnu::always_inline]] void set_b(u8 v) { bc = static_cast<u16>((bc & 0x00FF) | v << 8); }
    [[gnu::always_inline]] void set_c(u8 v) { bc = static_cast<u16>((bc & 0xFF00) | v); }
    [[gnu::always_inline]] void set_d(u8 v) { de = static_cast<u16>((de & 0x00FF) | v << 8); }
    [[gnu::always_inline]] void set_e(u8 v) { de = static_cast<u16>((de & 0xFF00) | v); }
    [[gnu::always_inline]] void set_h(u8 v) { hl = static_cast<u16>((hl & 0x00FF) | v << 8); }
    [[gnu::always_inline]] void set_l(u8 v) { hl = static_cast<u16>((hl & 0xFF00) | v); }
};
// Access paths of the instruction stream, kept apart so that each costs one page-table
// lookup on its common path.
namespace cpu_access {

// High RAM, 0xFF80-0xFFFE: no register rule, no mapper.
[[gnu::always_inline]] inline bool in_high_ram(u16 a) { return static_cast<u16>(a - 0xFF80) < 0x7F; }

// Each path comes in two builds, chosen once per batch by whether a cheat is entered
// (`cheats`), so that the step without cheats never tests for them.

// Data reads outside cartridge RAM and the registers end in the page table for every
// mapper, and high RAM (0xFF80-0xFFFE) has no register rule, so they skip the dispatch
// while no cheat is entered. Work RAM, the usual source, is tested first and on its own:
// the branch layout that gives is the cheaper one.
template <bool cheats>
[[gnu::always_inline]] inline u8 read(gb_system& g, cpu_registers& r, u16 a) {
    if constexpr (!cheats) {
        if (__builtin_expect(static_cast<u16>(a - 0xC000) < 0x3F00, 1)) return g.mem_map.at(a);
        if (a < 0xA000) return g.mem_map.at(a);
        if (in_high_ram(a)) return g.memory[a];
    }
    r.hand_over(g);
    const u8 v = g.readmemory(a);
    r.take_back(g);
    return v;
}

// Whether read<cheats> takes the byte straight from the page table: work RAM and 0x0000-0x9FFF.
template <bool cheats>
[[gnu::always_inline]] inline bool read_is_paged(u16 a) {
    return !cheats && (static_cast<u16>(a - 0xC000) < 0x3F00 || a < 0xA000);
}

// Writes to video RAM, work RAM (with its echo) and high RAM are plain stores for every
// mapper, as writememory makes them: store_plainly makes them and says whether it did.
[[gnu::always_inline]] inline bool store_plainly(gb_system& g, u16 a, u8 v) {
    if ((a & 0xE000) == 0xC000) {
        mirror_work_ram_store(g, a, v);
        g.mem_map[a >> 12][a & 0xFFF] = v;
    } else if ((a & 0xE000) == 0x8000) {
        g.mem_map[a >> 12][a & 0xFFF] = v;
    } else if (in_high_ram(a)) {
        g.memory[a] = v;
    } else {
        return false;
    }
    return true;
}
// The rest goes through the dispatch.
[[gnu::always_inline]] inline void write_through_dispatch(gb_system& g, cpu_registers& r, u16 a, u8 v) {
    r.hand_over(g);
    g.writememory(a, v);
    r.take_back(g);
}
[[gnu::always_inline]] inline void write(gb_system& g, cpu_registers& r, u16 a, u8 v) {
    if (!store_plainly(g, a, v)) write_through_dispatch(g, r, a, v);
}

// Opcodes, 8-bit immediates and offsets: the instruction stream sees the cheats.
template <bool cheats>
[[gnu::always_inline]] inline u8 fetch8(gb_system& g, cpu_registers& r) {
    const unsigned a = r.pc++;
    const u8 v = g.mem_map.at(a);
    if constexpr (cheats) {
        const int c = gb_system::cheat_lookup(a, v);
        if (c >= 0) return static_cast<u8>(c);
    }
    return v;
}

// 16-bit immediates come straight from the page table: no cheat, no mapper.
[[gnu::always_inline]] inline u16 fetch16(gb_system& g, cpu_registers& r) {
    const unsigned lo_at = r.pc++;
    const unsigned hi_at = r.pc++;
    return static_cast<u16>(g.mem_map.at(lo_at) | g.mem_map.at(hi_at) << 8);
}

[[gnu::always_inline]] inline void push(gb_system& g, cpu_registers& r, u16 v) {
    write(g, r, --r.sp, static_cast<u8>(v >> 8));
    write(g, r, --r.sp, static_cast<u8>(v));
}

template <bool cheats>
[[gnu::always_inline]] inline u16 pop(gb_system& g, cpu_registers& r) {
    const u8 lo = read<cheats>(g, r, r.sp++);
    const u8 hi = read<cheats>(g, r, r.sp++);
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

// Each opcode's handler ends with its own test of the budget and its own jump to the next
// opcode's handler (GCC's computed goto): the host predicts many such jumps, each seeing what
// follows its own opcode, far better than the one jump of a shared switch. The switch takes
// the first opcode after each step that charges the units. Each handler takes its clocks from
// the table by its own opcode, a constant there.
#define OPCODE(n) \
    case n:       \
    op_##n:       \
    clocks = cycles[n];
// The unknown opcodes share one handler, which names them.
#define UNKNOWN_OPCODE(n) \
    op_##n:               \
    opcode = n;           \
    goto unknown;
// A handler that uses a byte read from memory: a read from the page table ends on one dispatch
// and a read through the memory dispatch on another, so that the host keeps the budget in one
// register on both ways.
#define USE_READ(address, use)                                    \
    do {                                                          \
        const u16 at = address;                                   \
        if (cpu_access::read_is_paged<cheats>(at)) {              \
            use(mem_map[at >> 12][at & 0xFFF]);                   \
            NEXT;                                                 \
        }                                                         \
        use(read(at));                                            \
        NEXT;                                                     \
    } while (0)
// A handler that ends with a store, in the same way.
#define WRITE_BYTE(address, value)                              \
    do {                                                        \
        const u16 at = address;                                 \
        const u8 v = value;                                     \
        if (cpu_access::store_plainly(*this, at, v)) NEXT;      \
        cpu_access::write_through_dispatch(*this, r, at, v);    \
        NEXT;                                                   \
    } while (0)
#define HANDLER_ROW(h)                                                                          \
    &&op_0x##h##0, &&op_0x##h##1, &&op_0x##h##2, &&op_0x##h##3, &&op_0x##h##4, &&op_0x##h##5,   \
        &&op_0x##h##6, &&op_0x##h##7, &&op_0x##h##8, &&op_0x##h##9, &&op_0x##h##A, &&op_0x##h##B, \
        &&op_0x##h##C, &&op_0x##h##D, &&op_0x##h##E, &&op_0x##h##F
// The eight handlers of a CB-prefixed rotate or shift (bits 7-3 of the opcode: n), one per
// operand (bits 2-0).
#define CB_SHIFT_OPCODE(n, operand) \
    case (n) * 8 + (operand):       \
        clocks = CB_cycles[(n) * 8 + (operand)];
#define CB_SHIFT_ROW(n, shift)                                                                  \
    CB_SHIFT_OPCODE(n, 0) r.set_b(r.take_flags(shift(r.b(), r.f))); break;                      \
    CB_SHIFT_OPCODE(n, 1) r.set_c(r.take_flags(shift(r.c(), r.f))); break;                      \
    CB_SHIFT_OPCODE(n, 2) r.set_d(r.take_flags(shift(r.d(), r.f))); break;                      \
    CB_SHIFT_OPCODE(n, 3) r.set_e(r.take_flags(shift(r.e(), r.f))); break;                      \
    CB_SHIFT_OPCODE(n, 4) r.set_h(r.take_flags(shift(r.h(), r.f))); break;                      \
    CB_SHIFT_OPCODE(n, 5) r.set_l(r.take_flags(shift(r.l(), r.f))); break;                      \
    CB_SHIFT_OPCODE(n, 6) {                                                                     \
        const u8 v = read(r.hl); /* the read hands F over and takes it back */                  \
        write(r.hl, r.take_flags(shift(v, r.f)));                                               \
        break;                                                                                  \
    }                                                                                           \
    CB_SHIFT_OPCODE(n, 7) r.a = r.take_flags(shift(r.a, r.f)); break;
// The end of every handler: the step is counted and its clocks spent, and while the budget
// lasts, the next opcode is fetched and run at once. The budget is cut so that it runs out by the
// step limit (see cut_budget_to_steps). Neither a halt nor a stall can begin in a step that
// does not charge the units (see gb_system::run_instructions).
#define NEXT                                                   \
    do {                                                       \
        if constexpr (mode != run_mode::one_instruction) {     \
            r.spend(clocks);                                   \
            --steps_left;                                      \
            if (mode == run_mode::batch && r.budget_lasts()) { \
                goto* opcode_handlers[fetch8()];               \
            }                                                  \
        }                                                      \
        goto step_end;                                         \
    } while (0)

// Only a step that charges the units can end the batch: the frame count rises in the units'
// events, and whatever else raises it (a write to LCDC or P1, an unknown opcode) makes its step
// charge them. Nor can a halt or a stall begin in any other step: HALT charges its step, a
// general DMA starts with a write to HDMA5, which settles the clocks, and a state loaded or a
// reset during the unknown-opcode message charges it too. So the steps between two that charge
// run back to back, without the idle test.
//
// Not inlined: a function that keeps label addresses in a static is never inlined. The
// registers are its locals, so that they stay in host registers.
template <bool cheats, gb_system::run_mode mode>
long gb_system::run_instructions(int frame_limit, long max_steps) {
    cpu_registers r(*this);
    const auto read = [this, &r](u16 a) __attribute__((always_inline)) { return cpu_access::read<cheats>(*this, r, a); };
    const auto write = [this, &r](u16 a, u8 v) __attribute__((always_inline)) { cpu_access::write(*this, r, a, v); };
    // Inlined at every use: as a call, the opcode fetch costs more than it does.
    const auto fetch8 = [this, &r]() __attribute__((always_inline)) { return cpu_access::fetch8<cheats>(*this, r); };
    const auto fetch16 = [this, &r]() __attribute__((always_inline)) { return cpu_access::fetch16(*this, r); };
    const auto push = [this, &r](u16 v) __attribute__((always_inline)) { cpu_access::push(*this, r, v); };
    const auto pop = [this, &r]() __attribute__((always_inline)) { return cpu_access::pop<cheats>(*this, r); };
    // Relative jumps count from the byte after the offset.
    const auto jr = [this, &r]() __attribute__((always_inline)) {
        const s8 e = static_cast<s8>(cpu_access::fetch8<cheats>(*this, r));
        r.pc = static_cast<u16>(r.pc + e);
    };

    // The operations of cpu_alu.h on the batch's registers.
    const auto add = [&r](u8 x) __attribute__((always_inline)) { r.a = r.take_flags(cpu_alu::add(r.a, x, r.f)); };
    const auto adc = [&r](u8 x) __attribute__((always_inline)) { r.a = r.take_flags(cpu_alu::adc(r.a, x, r.f)); };
    const auto sub = [&r](u8 x) __attribute__((always_inline)) { r.a = r.take_flags(cpu_alu::sub(r.a, x, r.f)); };
    const auto sbc = [&r](u8 x) __attribute__((always_inline)) { r.a = r.take_flags(cpu_alu::sbc(r.a, x, r.f)); };
    const auto and_ = [&r](u8 x) __attribute__((always_inline)) { r.a = r.take_flags(cpu_alu::and_(r.a, x, r.f)); };
    const auto xor_ = [&r](u8 x) __attribute__((always_inline)) { r.a = r.take_flags(cpu_alu::xor_(r.a, x, r.f)); };
    const auto or_ = [&r](u8 x) __attribute__((always_inline)) { r.a = r.take_flags(cpu_alu::or_(r.a, x, r.f)); };
    const auto cp = [&r](u8 x) __attribute__((always_inline)) { r.f = cpu_alu::cp(r.a, x, r.f).f; };
    const auto inc = [&r](u8 v) -> u8 __attribute__((always_inline)) { return r.take_flags(cpu_alu::inc(v, r.f)); };
    const auto dec = [&r](u8 v) -> u8 __attribute__((always_inline)) { return r.take_flags(cpu_alu::dec(v, r.f)); };
    const auto add_hl = [&r](u16 x) __attribute__((always_inline)) { r.hl = r.take_flags(cpu_alu::add_hl(r.hl, x, r.f)); };
    const auto sp_plus_offset = [this, &r]() -> u16 __attribute__((always_inline)) {
        const u8 e = cpu_access::fetch8<cheats>(*this, r);
        return r.take_flags(cpu_alu::sp_plus_offset(r.sp, e));
    };

    const auto set_a = [&r](u8 v) __attribute__((always_inline)) { r.a = v; };

    // IME set, or EI's pending until the end of the step: this step tests for an interrupt.
    const auto enable_interrupts = [this, &r]() __attribute__((always_inline)) {
        ime = 1;
        r.charge_this_step(*this);
    };
    const auto enable_interrupts_after_this_step = [this, &r]() __attribute__((always_inline)) {
        ei_pending = 1;
        r.charge_this_step(*this);
    };

    static void* const handlers[256] = {
        HANDLER_ROW(0),
        HANDLER_ROW(1),
        HANDLER_ROW(2),
        HANDLER_ROW(3),
        HANDLER_ROW(4),
        HANDLER_ROW(5),
        HANDLER_ROW(6),
        HANDLER_ROW(7),
        HANDLER_ROW(8),
        HANDLER_ROW(9),
        HANDLER_ROW(A),
        HANDLER_ROW(B),
        HANDLER_ROW(C),
        HANDLER_ROW(D),
        HANDLER_ROW(E),
        HANDLER_ROW(F),
    };

    if constexpr (mode == run_mode::batch) std::memcpy(opcode_handlers, handlers, sizeof handlers);
    long steps_left = max_steps;  // counted down: one step at least, whatever max_steps is
    // Every known opcode costs 4 clocks at least: a budget of no more than 4 clocks a step left
    // runs out by the step limit, so that the handlers test the budget alone. The clocks cut off
    // are charged at the chain's end, as charge_this_step does. Wherever the budget is set anew
    // (a charge) or a step costs no clocks (an unknown opcode), it is cut again. The first test
    // alone decides for a step limit beyond any budget, as the usual one is.
    const auto cut_budget_to_steps = [this, &r](long steps) __attribute__((always_inline)) {
        if (mode == run_mode::batch && steps < INT_MAX / 4 && r.budget_lasts() &&
            steps <= r.budget_less_one / 4) {
            const int over = r.budget() - 4 * static_cast<int>(std::max(steps, 0L));
            quiet_clocks -= over;
            r.spend(over);
        }
    };
    cut_budget_to_steps(steps_left);
    u8 opcode;
    int clocks;
    for (;;) {
        if constexpr (mode != run_mode::one_instruction) {
            if (const long idle = step_idles<mode>(r, steps_left)) [[unlikely]] {
                clocks = 4;
                steps_left -= idle;
                r.spend(clocks);
                goto step_end;
            }
        }
        {
            const unsigned opcode_address = r.pc;
            opcode = fetch8();
            if (halt_state == HALT_REPEAT_ARMED) {
                // HALT with IME off and an interrupt pending: the processor fails to advance
                // past the next opcode byte, so it is read again as the instruction's operand
                // and once more as the next opcode.
                halt_state = HALT_RUNNING;
                r.pc = opcode_address;
            }
        }

        switch (opcode) {
        OPCODE(0x00) NEXT;                                                    // NOP
        OPCODE(0x01) r.bc = fetch16(); NEXT;                                  // LD BC,nn
        OPCODE(0x02) WRITE_BYTE(r.bc, r.a);                                  // LD (BC),A
        OPCODE(0x03) r.bc = static_cast<u16>(r.bc + 1); NEXT;                 // INC BC
        OPCODE(0x04) r.set_b(inc(r.b())); NEXT;
        OPCODE(0x05) r.set_b(dec(r.b())); NEXT;
        OPCODE(0x06) r.set_b(fetch8()); NEXT;
        OPCODE(0x07) r.a = r.take_flags(cpu_alu::rlca(r.a, r.f)); NEXT;        // RLCA
        OPCODE(0x08) {                                                         // LD (nn),SP
            // Stored through the page table, past the mapper and the registers.
            const u16 nn = fetch16();
            const u16 nn1 = static_cast<u16>(nn + 1);
            if (nn >= 0xFF00 || nn1 >= 0xFF00) {
                r.hand_over(*this);
                settle_clocks();  // SC may change under the serial unit
                r.take_back(*this);
            }
            mem_map[nn >> 12][nn & 0xFFF] = static_cast<u8>(r.sp);
            mem_map[nn1 >> 12][nn1 & 0xFFF] = static_cast<u8>(r.sp >> 8);
            NEXT;
        }
        OPCODE(0x09) add_hl(r.bc); NEXT;
        OPCODE(0x0A) r.a = read(r.bc); NEXT;
        OPCODE(0x0B) r.bc = static_cast<u16>(r.bc - 1); NEXT;
        OPCODE(0x0C) r.set_c(inc(r.c())); NEXT;
        OPCODE(0x0D) r.set_c(dec(r.c())); NEXT;
        OPCODE(0x0E) r.set_c(fetch8()); NEXT;
        OPCODE(0x0F) r.a = r.take_flags(cpu_alu::rrca(r.a, r.f)); NEXT;        // RRCA

        OPCODE(0x10)                                                           // STOP
            // The byte after STOP is skipped unread. On Color hardware with a speed switch
            // armed in KEY1, STOP is the switch; it never stops the processor.
            ++r.pc;
            if (gbc_mode && (memory[REG_KEY1] & 1)) {
                r.hand_over(*this);
                settle_clocks();  // the clocks so far are charged at the old speed
                r.take_back(*this);
                double_speed ^= 1;
                memory[REG_KEY1] = double_speed ? 0x80 : 0x00;
            }
            NEXT;
        OPCODE(0x11) r.de = fetch16(); NEXT;
        OPCODE(0x12) WRITE_BYTE(r.de, r.a);
        OPCODE(0x13) r.de = static_cast<u16>(r.de + 1); NEXT;
        OPCODE(0x14) r.set_d(inc(r.d())); NEXT;
        OPCODE(0x15) r.set_d(dec(r.d())); NEXT;
        OPCODE(0x16) r.set_d(fetch8()); NEXT;
        OPCODE(0x17) r.a = r.take_flags(cpu_alu::rla(r.a, r.f)); NEXT;         // RLA
        OPCODE(0x18) jr(); NEXT;                                              // JR e
        OPCODE(0x19) add_hl(r.de); NEXT;
        OPCODE(0x1A) r.a = read(r.de); NEXT;
        OPCODE(0x1B) r.de = static_cast<u16>(r.de - 1); NEXT;
        OPCODE(0x1C) r.set_e(inc(r.e())); NEXT;
        OPCODE(0x1D) r.set_e(dec(r.e())); NEXT;
        OPCODE(0x1E) r.set_e(fetch8()); NEXT;
        OPCODE(0x1F) r.a = r.take_flags(cpu_alu::rra(r.a, r.f)); NEXT;         // RRA

        OPCODE(0x20) if (!r.zero()) { jr(); clocks = 12; NEXT; } ++r.pc; NEXT;  // JR NZ,e
        OPCODE(0x21) r.hl = fetch16(); NEXT;
        OPCODE(0x22) WRITE_BYTE(r.hl++, r.a);                                // LD (HL+),A
        OPCODE(0x23) r.hl = static_cast<u16>(r.hl + 1); NEXT;
        OPCODE(0x24) r.set_h(inc(r.h())); NEXT;
        OPCODE(0x25) r.set_h(dec(r.h())); NEXT;
        OPCODE(0x26) r.set_h(fetch8()); NEXT;
        OPCODE(0x27) r.a = r.take_flags(cpu_alu::daa(r.a, r.f)); NEXT;         // DAA
        OPCODE(0x28) if (r.zero()) { jr(); clocks = 12; NEXT; } ++r.pc; NEXT;  // JR Z,e
        OPCODE(0x29) add_hl(r.hl); NEXT;
        OPCODE(0x2A) r.a = read(r.hl++); NEXT;                                // LD A,(HL+)
        OPCODE(0x2B) r.hl = static_cast<u16>(r.hl - 1); NEXT;
        OPCODE(0x2C) r.set_l(inc(r.l())); NEXT;
        OPCODE(0x2D) r.set_l(dec(r.l())); NEXT;
        OPCODE(0x2E) r.set_l(fetch8()); NEXT;
        OPCODE(0x2F) r.a = r.take_flags(cpu_alu::cpl(r.a, r.f)); NEXT;         // CPL

        OPCODE(0x30) if (!r.carry()) { jr(); clocks = 12; NEXT; } ++r.pc; NEXT;  // JR NC,e
        OPCODE(0x31) r.sp = fetch16(); NEXT;
        OPCODE(0x32) WRITE_BYTE(r.hl--, r.a);                                // LD (HL-),A
        OPCODE(0x33) ++r.sp; NEXT;
        OPCODE(0x34) write(r.hl, inc(read(r.hl))); NEXT;
        OPCODE(0x35) write(r.hl, dec(read(r.hl))); NEXT;
        OPCODE(0x36) write(r.hl, fetch8()); NEXT;
        OPCODE(0x37) r.f = cpu_alu::scf(r.f); NEXT;                            // SCF
        OPCODE(0x38) if (r.carry()) { jr(); clocks = 12; NEXT; } ++r.pc; NEXT;  // JR C,e
        OPCODE(0x39) add_hl(r.sp); NEXT;
        OPCODE(0x3A) r.a = read(r.hl--); NEXT;                                // LD A,(HL-)
        OPCODE(0x3B) --r.sp; NEXT;
        OPCODE(0x3C) r.a = inc(r.a); NEXT;
        OPCODE(0x3D) r.a = dec(r.a); NEXT;
        OPCODE(0x3E) r.a = fetch8(); NEXT;
        OPCODE(0x3F) r.f = cpu_alu::ccf(r.f); NEXT;                            // CCF

        // LD r,r': bits 5-3 the destination, bits 2-0 the source, in the order
        // B, C, D, E, H, L, (HL), A. A register copied onto itself does nothing.
        OPCODE(0x40) NEXT;                      OPCODE(0x41) r.set_b(r.c()); NEXT;
        OPCODE(0x42) r.set_b(r.d()); NEXT;      OPCODE(0x43) r.set_b(r.e()); NEXT;
        OPCODE(0x44) r.set_b(r.h()); NEXT;      OPCODE(0x45) r.set_b(r.l()); NEXT;
        OPCODE(0x46) USE_READ(r.hl, r.set_b); OPCODE(0x47) r.set_b(r.a); NEXT;
        OPCODE(0x48) r.set_c(r.b()); NEXT;      OPCODE(0x49) NEXT;
        OPCODE(0x4A) r.set_c(r.d()); NEXT;      OPCODE(0x4B) r.set_c(r.e()); NEXT;
        OPCODE(0x4C) r.set_c(r.h()); NEXT;      OPCODE(0x4D) r.set_c(r.l()); NEXT;
        OPCODE(0x4E) USE_READ(r.hl, r.set_c); OPCODE(0x4F) r.set_c(r.a); NEXT;
        OPCODE(0x50) r.set_d(r.b()); NEXT;      OPCODE(0x51) r.set_d(r.c()); NEXT;
        OPCODE(0x52) NEXT;                      OPCODE(0x53) r.set_d(r.e()); NEXT;
        OPCODE(0x54) r.set_d(r.h()); NEXT;      OPCODE(0x55) r.set_d(r.l()); NEXT;
        OPCODE(0x56) USE_READ(r.hl, r.set_d); OPCODE(0x57) r.set_d(r.a); NEXT;
        OPCODE(0x58) r.set_e(r.b()); NEXT;      OPCODE(0x59) r.set_e(r.c()); NEXT;
        OPCODE(0x5A) r.set_e(r.d()); NEXT;      OPCODE(0x5B) NEXT;
        OPCODE(0x5C) r.set_e(r.h()); NEXT;      OPCODE(0x5D) r.set_e(r.l()); NEXT;
        OPCODE(0x5E) USE_READ(r.hl, r.set_e); OPCODE(0x5F) r.set_e(r.a); NEXT;
        OPCODE(0x60) r.set_h(r.b()); NEXT;      OPCODE(0x61) r.set_h(r.c()); NEXT;
        OPCODE(0x62) r.set_h(r.d()); NEXT;      OPCODE(0x63) r.set_h(r.e()); NEXT;
        OPCODE(0x64) NEXT;                      OPCODE(0x65) r.set_h(r.l()); NEXT;
        OPCODE(0x66) USE_READ(r.hl, r.set_h); OPCODE(0x67) r.set_h(r.a); NEXT;
        OPCODE(0x68) r.set_l(r.b()); NEXT;      OPCODE(0x69) r.set_l(r.c()); NEXT;
        OPCODE(0x6A) r.set_l(r.d()); NEXT;      OPCODE(0x6B) r.set_l(r.e()); NEXT;
        OPCODE(0x6C) r.set_l(r.h()); NEXT;      OPCODE(0x6D) NEXT;
        OPCODE(0x6E) USE_READ(r.hl, r.set_l); OPCODE(0x6F) r.set_l(r.a); NEXT;
        OPCODE(0x70) WRITE_BYTE(r.hl, r.b());  OPCODE(0x71) WRITE_BYTE(r.hl, r.c());
        OPCODE(0x72) WRITE_BYTE(r.hl, r.d());  OPCODE(0x73) WRITE_BYTE(r.hl, r.e());
        OPCODE(0x74) WRITE_BYTE(r.hl, r.h());  OPCODE(0x75) WRITE_BYTE(r.hl, r.l());
        OPCODE(0x76)                                                           // HALT
            if (ime || ei_pending) {
                // A pending EI takes effect at once, so the interrupt that ends the halt is served.
                halt_state = HALT_HALTED;
                ei_pending = 0;
                ime = 1;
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
            // The batch tests for a halt only after a step that charges the units.
            r.charge_this_step(*this);
            NEXT;
        OPCODE(0x77) WRITE_BYTE(r.hl, r.a);
        OPCODE(0x78) r.a = r.b(); NEXT;         OPCODE(0x79) r.a = r.c(); NEXT;
        OPCODE(0x7A) r.a = r.d(); NEXT;         OPCODE(0x7B) r.a = r.e(); NEXT;
        OPCODE(0x7C) r.a = r.h(); NEXT;         OPCODE(0x7D) r.a = r.l(); NEXT;
        OPCODE(0x7E) USE_READ(r.hl, set_a);    OPCODE(0x7F) NEXT;

        // ALU A,r: the same operand order.
        OPCODE(0x80) add(r.b()); NEXT;      OPCODE(0x81) add(r.c()); NEXT;      OPCODE(0x82) add(r.d()); NEXT;
        OPCODE(0x83) add(r.e()); NEXT;      OPCODE(0x84) add(r.h()); NEXT;      OPCODE(0x85) add(r.l()); NEXT;
        OPCODE(0x86) USE_READ(r.hl, add);                                    OPCODE(0x87) add(r.a); NEXT;
        OPCODE(0x88) adc(r.b()); NEXT;      OPCODE(0x89) adc(r.c()); NEXT;      OPCODE(0x8A) adc(r.d()); NEXT;
        OPCODE(0x8B) adc(r.e()); NEXT;      OPCODE(0x8C) adc(r.h()); NEXT;      OPCODE(0x8D) adc(r.l()); NEXT;
        OPCODE(0x8E) USE_READ(r.hl, adc);                                    OPCODE(0x8F) adc(r.a); NEXT;
        OPCODE(0x90) sub(r.b()); NEXT;      OPCODE(0x91) sub(r.c()); NEXT;      OPCODE(0x92) sub(r.d()); NEXT;
        OPCODE(0x93) sub(r.e()); NEXT;      OPCODE(0x94) sub(r.h()); NEXT;      OPCODE(0x95) sub(r.l()); NEXT;
        OPCODE(0x96) USE_READ(r.hl, sub);                                    OPCODE(0x97) sub(r.a); NEXT;
        OPCODE(0x98) sbc(r.b()); NEXT;      OPCODE(0x99) sbc(r.c()); NEXT;      OPCODE(0x9A) sbc(r.d()); NEXT;
        OPCODE(0x9B) sbc(r.e()); NEXT;      OPCODE(0x9C) sbc(r.h()); NEXT;      OPCODE(0x9D) sbc(r.l()); NEXT;
        OPCODE(0x9E) USE_READ(r.hl, sbc);                                    OPCODE(0x9F) sbc(r.a); NEXT;
        OPCODE(0xA0) and_(r.b()); NEXT;      OPCODE(0xA1) and_(r.c()); NEXT;      OPCODE(0xA2) and_(r.d()); NEXT;
        OPCODE(0xA3) and_(r.e()); NEXT;      OPCODE(0xA4) and_(r.h()); NEXT;      OPCODE(0xA5) and_(r.l()); NEXT;
        OPCODE(0xA6) USE_READ(r.hl, and_);                                     OPCODE(0xA7) and_(r.a); NEXT;
        OPCODE(0xA8) xor_(r.b()); NEXT;      OPCODE(0xA9) xor_(r.c()); NEXT;      OPCODE(0xAA) xor_(r.d()); NEXT;
        OPCODE(0xAB) xor_(r.e()); NEXT;      OPCODE(0xAC) xor_(r.h()); NEXT;      OPCODE(0xAD) xor_(r.l()); NEXT;
        OPCODE(0xAE) USE_READ(r.hl, xor_);                                     OPCODE(0xAF) xor_(r.a); NEXT;
        OPCODE(0xB0) or_(r.b()); NEXT;      OPCODE(0xB1) or_(r.c()); NEXT;      OPCODE(0xB2) or_(r.d()); NEXT;
        OPCODE(0xB3) or_(r.e()); NEXT;      OPCODE(0xB4) or_(r.h()); NEXT;      OPCODE(0xB5) or_(r.l()); NEXT;
        OPCODE(0xB6) USE_READ(r.hl, or_);                                    OPCODE(0xB7) or_(r.a); NEXT;
        OPCODE(0xB8) cp(r.b()); NEXT;      OPCODE(0xB9) cp(r.c()); NEXT;      OPCODE(0xBA) cp(r.d()); NEXT;
        OPCODE(0xBB) cp(r.e()); NEXT;      OPCODE(0xBC) cp(r.h()); NEXT;      OPCODE(0xBD) cp(r.l()); NEXT;
        OPCODE(0xBE) USE_READ(r.hl, cp);                                   OPCODE(0xBF) cp(r.a); NEXT;

        OPCODE(0xC0) if (!r.zero()) { r.pc = pop(); clocks = 20; NEXT; } NEXT;      // RET NZ
        OPCODE(0xC1) r.bc = pop(); NEXT;
        OPCODE(0xC2) if (!r.zero()) { r.pc = fetch16(); clocks = 16; NEXT; } r.pc += 2; NEXT;  // JP NZ,nn
        OPCODE(0xC3) r.pc = fetch16(); NEXT;                                  // JP nn
        OPCODE(0xC4) if (!r.zero()) { const u16 nn = fetch16(); push(r.pc); r.pc = nn; clocks = 24; NEXT; } r.pc += 2; NEXT;
        OPCODE(0xC5) push(r.bc); NEXT;
        OPCODE(0xC6) add(fetch8()); NEXT;
        OPCODE(0xC7) push(r.pc); r.pc = 0x00; NEXT;
        OPCODE(0xC8) if (r.zero()) { r.pc = pop(); clocks = 20; NEXT; } NEXT;       // RET Z
        OPCODE(0xC9) r.pc = pop(); NEXT;                                      // RET
        OPCODE(0xCA) if (r.zero()) { r.pc = fetch16(); clocks = 16; NEXT; } r.pc += 2; NEXT;
        OPCODE(0xCB) {
            // The CB-prefixed opcodes: bits 7-3 the operation, bits 2-0 the operand, in the order
            // B, C, D, E, H, L, (HL), A. The second byte is fetched as an opcode is. The rotates
            // and shifts have a handler each; BIT, RES and SET share one, which keeps the batch
            // loop small enough for the host to hold the registers in its own.
            const u8 cb = fetch8();
            switch (cb) {
            CB_SHIFT_ROW(0, cpu_alu::rlc)
            CB_SHIFT_ROW(1, cpu_alu::rrc)
            CB_SHIFT_ROW(2, cpu_alu::rl)
            CB_SHIFT_ROW(3, cpu_alu::rr)
            CB_SHIFT_ROW(4, cpu_alu::sla)
            CB_SHIFT_ROW(5, cpu_alu::sra)
            CB_SHIFT_ROW(6, cpu_alu::swap)
            CB_SHIFT_ROW(7, cpu_alu::srl)
            default: {
                clocks = CB_cycles[cb];
                u8 v;
                switch (cb & 7) {
                case 0: v = r.b(); break;
                case 1: v = r.c(); break;
                case 2: v = r.d(); break;
                case 3: v = r.e(); break;
                case 4: v = r.h(); break;
                case 5: v = r.l(); break;
                case 6: v = read(r.hl); break;
                default: v = r.a; break;
                }
                const int bit = (cb >> 3) & 7;
                switch (cb >> 6) {
                case 1:  // BIT b
                    r.f = cpu_alu::test_bit(v, bit, r.f);
                    goto cb_done;
                case 2: v = static_cast<u8>(v & ~(1 << bit)); break;  // RES b
                default: v = static_cast<u8>(v | 1 << bit); break;    // SET b
                }
                switch (cb & 7) {
                case 0: r.set_b(v); break;
                case 1: r.set_c(v); break;
                case 2: r.set_d(v); break;
                case 3: r.set_e(v); break;
                case 4: r.set_h(v); break;
                case 5: r.set_l(v); break;
                case 6: write(r.hl, v); break;
                default: r.a = v; break;
                }
            }
            }
        cb_done:
            NEXT;
        }
        OPCODE(0xCC) if (r.zero()) { const u16 nn = fetch16(); push(r.pc); r.pc = nn; clocks = 24; NEXT; } r.pc += 2; NEXT;
        OPCODE(0xCD) { const u16 nn = fetch16(); push(r.pc); r.pc = nn; NEXT; }  // CALL nn
        OPCODE(0xCE) adc(fetch8()); NEXT;
        OPCODE(0xCF) push(r.pc); r.pc = 0x08; NEXT;

        OPCODE(0xD0) if (!r.carry()) { r.pc = pop(); clocks = 20; NEXT; } NEXT;      // RET NC
        OPCODE(0xD1) r.de = pop(); NEXT;
        OPCODE(0xD2) if (!r.carry()) { r.pc = fetch16(); clocks = 16; NEXT; } r.pc += 2; NEXT;
        OPCODE(0xD4) if (!r.carry()) { const u16 nn = fetch16(); push(r.pc); r.pc = nn; clocks = 24; NEXT; } r.pc += 2; NEXT;
        OPCODE(0xD5) push(r.de); NEXT;
        OPCODE(0xD6) sub(fetch8()); NEXT;
        OPCODE(0xD7) push(r.pc); r.pc = 0x10; NEXT;
        OPCODE(0xD8) if (r.carry()) { r.pc = pop(); clocks = 20; NEXT; } NEXT;       // RET C
        OPCODE(0xD9) r.pc = pop(); enable_interrupts(); NEXT;                 // RETI
        OPCODE(0xDA) if (r.carry()) { r.pc = fetch16(); clocks = 16; NEXT; } r.pc += 2; NEXT;
        OPCODE(0xDC) if (r.carry()) { const u16 nn = fetch16(); push(r.pc); r.pc = nn; clocks = 24; NEXT; } r.pc += 2; NEXT;
        OPCODE(0xDE) sbc(fetch8()); NEXT;
        OPCODE(0xDF) push(r.pc); r.pc = 0x18; NEXT;

        OPCODE(0xE0) {                                                        // LDH (n),A
            // High RAM ends on its own dispatch, the registers on theirs: the host keeps the
            // budget in one register on both ways.
            const u16 a = static_cast<u16>(0xFF00 | fetch8());
            if (cpu_access::in_high_ram(a)) {
                memory[a] = r.a;
                NEXT;
            }
            // Games select P1's key groups thousands of times a frame, this way.
            if (a == REG_P1 && p1_write_only_selects()) {
                joypad_select(*this, r.a);
                NEXT;
            }
            write(a, r.a);
            NEXT;
        }
        OPCODE(0xE1) r.hl = pop(); NEXT;
        OPCODE(0xE2) write(static_cast<u16>(0xFF00 | r.c()), r.a); NEXT;      // LD (C),A
        OPCODE(0xE5) push(r.hl); NEXT;
        OPCODE(0xE6) and_(fetch8()); NEXT;
        OPCODE(0xE7) push(r.pc); r.pc = 0x20; NEXT;
        OPCODE(0xE8) r.sp = sp_plus_offset(); NEXT;                           // ADD SP,e
        OPCODE(0xE9) r.pc = r.hl; NEXT;                                       // JP (HL)
        OPCODE(0xEA) write(fetch16(), r.a); NEXT;                             // LD (nn),A
        OPCODE(0xEE) xor_(fetch8()); NEXT;
        OPCODE(0xEF) push(r.pc); r.pc = 0x28; NEXT;

        OPCODE(0xF0) {                                                        // LDH A,(n)
            const u16 a = static_cast<u16>(0xFF00 | fetch8());
            if (!cheats && cpu_access::in_high_ram(a)) {  // cheats also apply to reads of high RAM
                r.a = memory[a];
                NEXT;
            }
            // Games poll P1 thousands of times a frame, this way. Outside Super Game Boy mode its
            // read acts on nothing: no call, no settle.
            if (!cheats && a == REG_P1 && !sgb_mode) {
                r.a = memory[REG_P1] = joypad_value(*this, 0xFF);
                NEXT;
            }
            r.a = read(a);
            NEXT;
        }
        OPCODE(0xF1) {                                                           // POP AF
            const u16 v = pop();
            reg_f = static_cast<u8>(v);
            r.a = static_cast<u8>(v >> 8);
            r.f = reg_f & 0xF0;
            NEXT;
        }
        OPCODE(0xF2) r.a = read(static_cast<u16>(0xFF00 | r.c())); NEXT;      // LD A,(C)
        OPCODE(0xF3) ime = 0; ei_pending = 0; NEXT;                            // DI
        OPCODE(0xF5)                                                             // PUSH AF
            reg_f = static_cast<u8>(r.f);
            push(static_cast<u16>(r.a << 8 | reg_f));
            NEXT;
        OPCODE(0xF6) or_(fetch8()); NEXT;
        OPCODE(0xF7) push(r.pc); r.pc = 0x30; NEXT;
        OPCODE(0xF8) r.hl = sp_plus_offset(); NEXT;                           // LD HL,SP+e
        OPCODE(0xF9) r.sp = r.hl; NEXT;
        OPCODE(0xFA) r.a = read(fetch16()); NEXT;                             // LD A,(nn)
        OPCODE(0xFB) enable_interrupts_after_this_step(); NEXT;               // EI
        OPCODE(0xFE) cp(fetch8()); NEXT;
        OPCODE(0xFF) push(r.pc); r.pc = 0x38; NEXT;

        UNKNOWN_OPCODE(0xD3) UNKNOWN_OPCODE(0xDB) UNKNOWN_OPCODE(0xDD) UNKNOWN_OPCODE(0xE3)
        UNKNOWN_OPCODE(0xE4) UNKNOWN_OPCODE(0xEB) UNKNOWN_OPCODE(0xEC) UNKNOWN_OPCODE(0xED)
        UNKNOWN_OPCODE(0xF4) UNKNOWN_OPCODE(0xFC) UNKNOWN_OPCODE(0xFD)
        default:
        unknown:
            clocks = cycles[opcode];
            if (options && options->halt_on_unknown_opcode) {
                // The message box runs the window's loop, whose hot keys save, load and reset the
                // machine: the machine holds the registers while it is open, its units are charged
                // the clocks gathered so far and its sound made up to now (a saved state holds
                // them), and the step goes on with what they hold when it closes.
                r.store(*this);
                settle_clocks();
                cpu_access::unknown_opcode(r.pc, opcode);
                r.load(*this);
                r.charge_this_step(*this);  // this step charges the units, so that the batch ends with it
            }
            cut_budget_to_steps(steps_left - 1);  // this step costs no clocks
            r.pc &= 0xFFFF;                       // nor does it bound how far the counter runs on
            NEXT;
        }

    step_end:
        if constexpr (mode == run_mode::one_instruction) {
            r.store(*this);
            return clocks;
        } else {
            r.pc &= 0xFFFF;
            const bool charged = mode == run_mode::plain_steps || !r.budget_lasts();
            if (mode == run_mode::plain_steps) {
                plain_step_end(r, clocks);
            } else if (charged) {
                charge_step(r, clocks);
                cut_budget_to_steps(steps_left);
            }
            if (steps_left <= 0 || (charged && frames > frame_limit)) {
                r.store(*this);
                return max_steps - steps_left;
            }
        }
    }
}

#undef NEXT
#undef HANDLER_ROW
#undef CB_SHIFT_ROW
#undef CB_SHIFT_OPCODE
#undef USE_READ
#undef WRITE_BYTE
#undef UNKNOWN_OPCODE
#undef OPCODE
