// The processor's arithmetic, logic, rotates and shifts as functions of values: each takes its
// operands and the flags it reads, packed as F holds them, and gives the result and the new
// flags. The interpreter assigns them to its registers (mainloop_instructions.h); nothing here
// reads or writes a machine. Forced inline, so that the batch keeps its registers in the host's.
#pragma once

#include <array>

#include "types.h"

// The flags as the processor's F register holds them: Z N H C in bits 7 to 4.
inline constexpr int flag_z_bit = 0x80, flag_n_bit = 0x40, flag_h_bit = 0x20, flag_c_bit = 0x10;

// The Z flag of an 8-bit result, in its F bit.
inline constexpr std::array<u8, 256> zero_table = [] {
    std::array<u8, 256> t{};
    t[0] = flag_z_bit;
    return t;
}();

namespace cpu_alu {

// An operation's result and the whole of F after it.
struct byte_result {
    u8 value;
    int f;
};
struct word_result {
    u16 value;
    int f;
};

[[gnu::always_inline]] constexpr int carry(int f) { return (f >> 4) & 1; }

// Sums and differences carry out of bit 3 into bit 4 of x ^ y ^ result (the H flag), and
// out of bit 7 into bit 8 of the int result (the C flag), a borrow making the difference negative.
[[gnu::always_inline]] constexpr int carries(int x, int y, int result) {
    return ((x ^ y ^ result) & 0x10) << 1 | ((result >> 4) & flag_c_bit);
}
[[gnu::always_inline]] constexpr byte_result sum(u8 a, u8 x, int carry_in) {
    const int s = a + x + carry_in;
    return {static_cast<u8>(s), zero_table[static_cast<u8>(s)] | carries(a, x, s)};
}
[[gnu::always_inline]] constexpr byte_result difference(u8 a, u8 x, int borrow_in) {
    const int d = a - x - borrow_in;
    return {static_cast<u8>(d), zero_table[static_cast<u8>(d)] | flag_n_bit | carries(a, x, d)};
}

// The eight operations on A (ADD ADC SUB SBC AND XOR OR CP) share one form, so that the
// instruction table and the tests can hold any of them. Only ADC and SBC read the flags in.
[[gnu::always_inline]] constexpr byte_result add(u8 a, u8 x, int /*f*/) { return sum(a, x, 0); }
[[gnu::always_inline]] constexpr byte_result adc(u8 a, u8 x, int f) { return sum(a, x, carry(f)); }
[[gnu::always_inline]] constexpr byte_result sub(u8 a, u8 x, int /*f*/) { return difference(a, x, 0); }
[[gnu::always_inline]] constexpr byte_result sbc(u8 a, u8 x, int f) { return difference(a, x, carry(f)); }
[[gnu::always_inline]] constexpr byte_result and_(u8 a, u8 x, int /*f*/) {
    const u8 v = a & x;
    return {v, zero_table[v] | flag_h_bit};
}
[[gnu::always_inline]] constexpr byte_result xor_(u8 a, u8 x, int /*f*/) {
    const u8 v = a ^ x;
    return {v, zero_table[v]};
}
[[gnu::always_inline]] constexpr byte_result or_(u8 a, u8 x, int /*f*/) {
    const u8 v = a | x;
    return {v, zero_table[v]};
}
// CP is SUB that keeps A.
[[gnu::always_inline]] constexpr byte_result cp(u8 a, u8 x, int f) { return {a, sub(a, x, f).f}; }

// INC and DEC keep C.
[[gnu::always_inline]] constexpr byte_result inc(u8 v, int f) {
    const u8 result = static_cast<u8>(v + 1);
    return {result, (f & flag_c_bit) | zero_table[result] | ((result & 0xF) == 0 ? flag_h_bit : 0)};
}
[[gnu::always_inline]] constexpr byte_result dec(u8 v, int f) {
    const u8 result = static_cast<u8>(v - 1);
    return {result, (f & flag_c_bit) | zero_table[result] | flag_n_bit | ((result & 0xF) == 0xF ? flag_h_bit : 0)};
}

// ADD HL keeps Z; its carries come out of bits 11 and 15.
[[gnu::always_inline]] constexpr word_result add_hl(u16 hl, u16 x, int f) {
    const int s = hl + x;
    return {static_cast<u16>(s), (f & flag_z_bit) | (((hl ^ x ^ s) >> 7) & flag_h_bit) | ((s >> 12) & flag_c_bit)};
}
// SP plus a signed offset (ADD SP,e and LD HL,SP+e). The flags are the carries out of bits 3
// and 7 of the unsigned sum of SP's low byte and the offset byte, whatever the offset's sign.
[[gnu::always_inline]] constexpr word_result sp_plus_offset(u16 sp, u8 e) {
    return {static_cast<u16>(sp + static_cast<s8>(e)), carries(sp & 0xFF, e, (sp & 0xFF) + e)};
}

// Decimal adjust after an addition (N = 0) or a subtraction (N = 1). Both tests look at A as
// the last operation left it. N and C stay, C also set by an adjust of the high digit after an
// addition; H is cleared.
[[gnu::always_inline]] constexpr byte_result daa(u8 a, int f) {
    int adjusted = a;
    int kept = f & (flag_n_bit | flag_c_bit);
    if (!(f & flag_n_bit)) {
        if (carry(f) || a > 0x99) {
            adjusted += 0x60;
            kept |= flag_c_bit;
        }
        if ((f & flag_h_bit) || (a & 0x0F) > 9) adjusted += 0x06;
    } else {
        if (carry(f)) adjusted -= 0x60;
        if (f & flag_h_bit) adjusted -= 0x06;
    }
    const u8 v = static_cast<u8>(adjusted);
    return {v, kept | zero_table[v]};
}
// CPL sets N and H and keeps Z and C.
[[gnu::always_inline]] constexpr byte_result cpl(u8 a, int f) {
    return {static_cast<u8>(~a), f | flag_n_bit | flag_h_bit};
}
// SCF and CCF keep Z and clear N and H.
[[gnu::always_inline]] constexpr int scf(int f) { return (f & flag_z_bit) | flag_c_bit; }
[[gnu::always_inline]] constexpr int ccf(int f) { return (f & (flag_z_bit | flag_c_bit)) ^ flag_c_bit; }

// The rotates of A (RLCA RRCA RLA RRA) clear Z, whatever the result: only the bit out is kept, in C.
[[gnu::always_inline]] constexpr byte_result rlca(u8 a, int /*f*/) {
    return {static_cast<u8>(a << 1 | a >> 7), (a >> 3) & flag_c_bit};
}
[[gnu::always_inline]] constexpr byte_result rrca(u8 a, int /*f*/) {
    return {static_cast<u8>(a >> 1 | a << 7), (a & 1) << 4};
}
[[gnu::always_inline]] constexpr byte_result rla(u8 a, int f) {
    return {static_cast<u8>(a << 1 | carry(f)), (a >> 7) << 4};
}
[[gnu::always_inline]] constexpr byte_result rra(u8 a, int f) {
    return {static_cast<u8>(a >> 1 | carry(f) << 7), (a & 1) << 4};
}

// The rotates and shifts of the CB-prefixed opcodes set all four flags from the result and the
// bit shifted out. One form for all eight, so that one row of handlers serves each.
[[gnu::always_inline]] constexpr byte_result shifted(int result, int bit_out) {
    const u8 v = static_cast<u8>(result);
    return {v, zero_table[v] | bit_out << 4};
}
[[gnu::always_inline]] constexpr byte_result rlc(u8 v, int /*f*/) { return shifted(v << 1 | v >> 7, v >> 7); }
[[gnu::always_inline]] constexpr byte_result rrc(u8 v, int /*f*/) { return shifted(v >> 1 | v << 7, v & 1); }
[[gnu::always_inline]] constexpr byte_result rl(u8 v, int f) { return shifted(v << 1 | carry(f), v >> 7); }
[[gnu::always_inline]] constexpr byte_result rr(u8 v, int f) { return shifted(v >> 1 | carry(f) << 7, v & 1); }
[[gnu::always_inline]] constexpr byte_result sla(u8 v, int /*f*/) { return shifted(v << 1, v >> 7); }
[[gnu::always_inline]] constexpr byte_result sra(u8 v, int /*f*/) { return shifted(v >> 1 | (v & 0x80), v & 1); }
[[gnu::always_inline]] constexpr byte_result swap(u8 v, int /*f*/) { return shifted(v << 4 | v >> 4, 0); }
[[gnu::always_inline]] constexpr byte_result srl(u8 v, int /*f*/) { return shifted(v >> 1, v & 1); }

// BIT b only tests: Z is the bit's complement, H set, C kept.
[[gnu::always_inline]] constexpr int test_bit(u8 v, int bit, int f) {
    return (f & flag_c_bit) | flag_h_bit | (((v >> bit) & 1) ? 0 : flag_z_bit);
}

}  // namespace cpu_alu
