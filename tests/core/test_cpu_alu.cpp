// The ALU as functions of values (cpu_alu.h): rows of operands and flags in against the result
// and flags out, and the 8-bit arithmetic checked for every input against adders written bit by
// bit. The instructions on a machine are tested in test_cpu.cpp.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>

#include "cpu_alu.h"

namespace {

// Flags written as letters, "ZNHC" in any subset ("" for none), so that rows read as F does.
int flags(const char* letters) {
    int f = 0;
    for (const char* p = letters; *p; ++p) {
        switch (*p) {
        case 'Z': f |= flag_z_bit; break;
        case 'N': f |= flag_n_bit; break;
        case 'H': f |= flag_h_bit; break;
        case 'C': f |= flag_c_bit; break;
        default: ADD_FAILURE() << "no flag " << *p;
        }
    }
    return f;
}
std::string letters(int f) {
    std::string s;
    if (f & flag_z_bit) s += 'Z';
    if (f & flag_n_bit) s += 'N';
    if (f & flag_h_bit) s += 'H';
    if (f & flag_c_bit) s += 'C';
    if (f & ~0xF0) s += "+low bits " + std::to_string(f & ~0xF0);
    return s.empty() ? "-" : s;
}
std::string hex(int v) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X", v);
    return text;
}

using binary_operation = cpu_alu::byte_result (*)(u8 a, u8 x, int f);
using unary_operation = cpu_alu::byte_result (*)(u8 v, int f);

// ---- the operations on A ----

TEST(CpuAlu, OperationsOnA) {
    struct Row {
        const char* name;
        binary_operation op;
        u8 a, x;
        const char* in;
        u8 value;
        const char* out;
    };
    const Row rows[] = {
        // ADD: half carry out of bit 3, carry out of bit 7; the flags in do not count
        {"ADD", cpu_alu::add, 0x0F, 0x01, "ZNHC", 0x10, "H"},
        {"ADD", cpu_alu::add, 0x08, 0x07, "", 0x0F, ""},
        {"ADD", cpu_alu::add, 0xFF, 0x01, "", 0x00, "ZHC"},
        {"ADD", cpu_alu::add, 0xF0, 0x10, "C", 0x00, "ZC"},
        {"ADD", cpu_alu::add, 0x80, 0x7F, "", 0xFF, ""},
        {"ADD", cpu_alu::add, 0x00, 0x00, "NHC", 0x00, "Z"},
        // ADC adds the carry in, which carries on its own
        {"ADC", cpu_alu::adc, 0x0F, 0x00, "C", 0x10, "H"},
        {"ADC", cpu_alu::adc, 0x0F, 0x00, "ZNH", 0x0F, ""},
        {"ADC", cpu_alu::adc, 0xFF, 0x00, "C", 0x00, "ZHC"},
        {"ADC", cpu_alu::adc, 0x00, 0xFF, "C", 0x00, "ZHC"},
        {"ADC", cpu_alu::adc, 0xFF, 0xFF, "C", 0xFF, "HC"},
        {"ADC", cpu_alu::adc, 0x7F, 0x80, "C", 0x00, "ZHC"},
        {"ADC", cpu_alu::adc, 0x0E, 0x01, "C", 0x10, "H"},
        // SUB: H is the borrow from bit 4, C the borrow out of bit 7
        {"SUB", cpu_alu::sub, 0x10, 0x01, "", 0x0F, "NH"},
        {"SUB", cpu_alu::sub, 0x00, 0x01, "", 0xFF, "NHC"},
        {"SUB", cpu_alu::sub, 0x42, 0x42, "HC", 0x00, "ZN"},
        {"SUB", cpu_alu::sub, 0x0F, 0x0F, "C", 0x00, "ZN"},
        {"SUB", cpu_alu::sub, 0x3E, 0x40, "", 0xFE, "NC"},
        // SBC subtracts the carry in as a borrow
        {"SBC", cpu_alu::sbc, 0x00, 0x00, "C", 0xFF, "NHC"},
        {"SBC", cpu_alu::sbc, 0x10, 0x0F, "C", 0x00, "ZNH"},
        {"SBC", cpu_alu::sbc, 0x10, 0x00, "C", 0x0F, "NH"},
        {"SBC", cpu_alu::sbc, 0x10, 0x00, "ZNH", 0x10, "N"},
        {"SBC", cpu_alu::sbc, 0xFF, 0xFF, "C", 0xFF, "NHC"},
        {"SBC", cpu_alu::sbc, 0x80, 0x7F, "C", 0x00, "ZNH"},
        // AND sets H; XOR and OR clear all but Z
        {"AND", cpu_alu::and_, 0xF0, 0x0F, "NC", 0x00, "ZH"},
        {"AND", cpu_alu::and_, 0xF3, 0x3F, "ZNHC", 0x33, "H"},
        {"XOR", cpu_alu::xor_, 0xFF, 0xFF, "NHC", 0x00, "Z"},
        {"XOR", cpu_alu::xor_, 0x0F, 0xF0, "ZNHC", 0xFF, ""},
        {"OR", cpu_alu::or_, 0x00, 0x00, "NHC", 0x00, "Z"},
        {"OR", cpu_alu::or_, 0x80, 0x01, "ZNHC", 0x81, ""},
        // CP keeps A and sets the flags of SUB
        {"CP", cpu_alu::cp, 0x3C, 0x40, "", 0x3C, "NC"},
        {"CP", cpu_alu::cp, 0x3C, 0x3C, "C", 0x3C, "ZN"},
        {"CP", cpu_alu::cp, 0x3C, 0x0F, "Z", 0x3C, "NH"},
        {"CP", cpu_alu::cp, 0x00, 0xFF, "", 0x00, "NHC"},
    };
    for (const Row& r : rows) {
        const auto got = r.op(r.a, r.x, flags(r.in));
        const std::string what = std::string(r.name) + " " + hex(r.a) + "," + hex(r.x) + " from " + r.in;
        EXPECT_EQ(hex(got.value), hex(r.value)) << what;
        EXPECT_EQ(letters(got.f), letters(flags(r.out))) << what;
    }
}

// Reference adders, one bit at a time: the carry out of bit 3 is H and out of bit 7 is C;
// subtraction borrows the same way.
cpu_alu::byte_result add_bit_by_bit(u8 a, u8 x, int carry) {
    int value = 0, half = 0;
    for (int bit = 0; bit < 8; ++bit) {
        const int s = (a >> bit & 1) + (x >> bit & 1) + carry;
        value |= (s & 1) << bit;
        carry = s >> 1;
        if (bit == 3) half = carry;
    }
    return {static_cast<u8>(value), (value == 0 ? flag_z_bit : 0) | (half ? flag_h_bit : 0) | (carry ? flag_c_bit : 0)};
}
cpu_alu::byte_result subtract_bit_by_bit(u8 a, u8 x, int borrow) {
    int value = 0, half = 0;
    for (int bit = 0; bit < 8; ++bit) {
        const int d = (a >> bit & 1) - (x >> bit & 1) - borrow;
        value |= (d & 1) << bit;
        borrow = d < 0;
        if (bit == 3) half = borrow;
    }
    return {static_cast<u8>(value),
            (value == 0 ? flag_z_bit : 0) | flag_n_bit | (half ? flag_h_bit : 0) | (borrow ? flag_c_bit : 0)};
}

TEST(CpuAlu, ArithmeticOnAMatchesBitByBitAddersForEveryInput) {
    struct Row {
        const char* name;
        binary_operation op;
        cpu_alu::byte_result (*reference)(u8 a, u8 x, int f);
    };
    const Row rows[] = {
        {"ADD", cpu_alu::add, [](u8 a, u8 x, int) { return add_bit_by_bit(a, x, 0); }},
        {"ADC", cpu_alu::adc, [](u8 a, u8 x, int f) { return add_bit_by_bit(a, x, f & flag_c_bit ? 1 : 0); }},
        {"SUB", cpu_alu::sub, [](u8 a, u8 x, int) { return subtract_bit_by_bit(a, x, 0); }},
        {"SBC", cpu_alu::sbc, [](u8 a, u8 x, int f) { return subtract_bit_by_bit(a, x, f & flag_c_bit ? 1 : 0); }},
        {"CP", cpu_alu::cp, [](u8 a, u8 x, int) { return cpu_alu::byte_result{a, subtract_bit_by_bit(a, x, 0).f}; }},
        {"AND", cpu_alu::and_, [](u8 a, u8 x, int) {
             const u8 v = a & x;
             return cpu_alu::byte_result{v, (v == 0 ? flag_z_bit : 0) | flag_h_bit};
         }},
        {"XOR", cpu_alu::xor_, [](u8 a, u8 x, int) {
             const u8 v = a ^ x;
             return cpu_alu::byte_result{v, v == 0 ? flag_z_bit : 0};
         }},
        {"OR", cpu_alu::or_, [](u8 a, u8 x, int) {
             const u8 v = a | x;
             return cpu_alu::byte_result{v, v == 0 ? flag_z_bit : 0};
         }},
    };
    for (const Row& r : rows) {
        int mismatches = 0;
        // Every flag combination in, so that a flag read where it should not be shows.
        for (int f = 0; f < 0x100; f += 0x10) {
            for (int a = 0; a < 256; ++a) {
                for (int x = 0; x < 256; ++x) {
                    const auto got = r.op(static_cast<u8>(a), static_cast<u8>(x), f);
                    const auto want = r.reference(static_cast<u8>(a), static_cast<u8>(x), f);
                    if ((got.value != want.value || got.f != want.f) && ++mismatches <= 5) {
                        ADD_FAILURE() << r.name << " " << hex(a) << "," << hex(x) << " from " << letters(f)
                                      << ": " << hex(got.value) << " " << letters(got.f) << ", want "
                                      << hex(want.value) << " " << letters(want.f);
                    }
                }
            }
        }
        EXPECT_EQ(mismatches, 0) << r.name;
    }
}

// ---- INC and DEC ----

TEST(CpuAlu, IncAndDecKeepCarryForEveryValue) {
    for (int f = 0; f < 0x100; f += 0x10) {
        for (int v = 0; v < 256; ++v) {
            const std::string what = hex(v) + " from " + letters(f);
            const auto inc = cpu_alu::inc(static_cast<u8>(v), f);
            const auto plus_one = add_bit_by_bit(static_cast<u8>(v), 1, 0);
            ASSERT_EQ(inc.value, plus_one.value) << "INC " << what;
            ASSERT_EQ(letters(inc.f), letters((plus_one.f & ~flag_c_bit) | (f & flag_c_bit))) << "INC " << what;

            const auto dec = cpu_alu::dec(static_cast<u8>(v), f);
            const auto minus_one = subtract_bit_by_bit(static_cast<u8>(v), 1, 0);
            ASSERT_EQ(dec.value, minus_one.value) << "DEC " << what;
            ASSERT_EQ(letters(dec.f), letters((minus_one.f & ~flag_c_bit) | (f & flag_c_bit))) << "DEC " << what;
        }
    }
}

// ---- 16-bit sums ----

TEST(CpuAlu, AddHlCarriesFromBits11And15AndKeepsZ) {
    struct Row {
        u16 hl, x;
        const char* in;
        u16 value;
        const char* out;
    };
    const Row rows[] = {
        {0x0FFF, 0x0001, "", 0x1000, "H"},
        {0x0F00, 0x0100, "N", 0x1000, "H"},
        {0x00FF, 0x0001, "", 0x0100, ""},  // no flag from bits 3 or 7
        {0x7FFF, 0x0001, "Z", 0x8000, "ZH"},
        {0xFFFF, 0x0001, "", 0x0000, "HC"},  // a zero sum does not set Z
        {0x8000, 0x8000, "ZNH", 0x0000, "ZC"},
        {0xF000, 0x1000, "C", 0x0000, "C"},
        {0x1234, 0x1234, "ZNHC", 0x2468, "Z"},
    };
    for (const Row& r : rows) {
        const auto got = cpu_alu::add_hl(r.hl, r.x, flags(r.in));
        const std::string what = "ADD HL " + hex(r.hl) + "," + hex(r.x) + " from " + r.in;
        EXPECT_EQ(got.value, r.value) << what;
        EXPECT_EQ(letters(got.f), letters(flags(r.out))) << what;
    }
}

TEST(CpuAlu, SpPlusOffsetTakesFlagsFromTheLowByteUnsigned) {
    struct Row {
        u16 sp;
        u8 e;
        u16 value;
        const char* out;  // Z and N always clear
    };
    const Row rows[] = {
        {0x0000, 0xFF, 0xFFFF, ""},    // -1, no carry from 00 + FF
        {0x0001, 0xFF, 0x0000, "HC"},  // -1: 01 + FF carries from both bits; zero yet no Z
        {0xFFF8, 0x08, 0x0000, "HC"},
        {0xD000, 0xFE, 0xCFFE, ""},
        {0x000F, 0x01, 0x0010, "H"},
        {0x00F0, 0x10, 0x0100, "C"},
        {0x00FF, 0x01, 0x0100, "HC"},
        {0x1234, 0x80, 0x11B4, ""},    // -128
        {0x12FF, 0x80, 0x127F, "C"},
        {0x0108, 0xF8, 0x0100, "HC"},  // -8
    };
    for (const Row& r : rows) {
        const auto got = cpu_alu::sp_plus_offset(r.sp, r.e);
        const std::string what = "SP " + hex(r.sp) + " + " + hex(r.e);
        EXPECT_EQ(got.value, r.value) << what;
        EXPECT_EQ(letters(got.f), letters(flags(r.out))) << what;
    }
}

// ---- DAA and the flag operations ----

TEST(CpuAlu, DaaAfterAnAdditionOrASubtraction) {
    struct Row {
        const char* name;
        binary_operation op;
        u8 a, x;
        const char* in;
        u8 decimal;
        const char* out;
    };
    const Row rows[] = {
        {"ADD", cpu_alu::add, 0x09, 0x01, "", 0x10, ""},     // low digit over 9
        {"ADD", cpu_alu::add, 0x08, 0x08, "", 0x16, ""},     // H from the sum, digit 0
        {"ADD", cpu_alu::add, 0x45, 0x55, "", 0x00, "ZC"},   // both digits, wraps
        {"ADD", cpu_alu::add, 0x99, 0x01, "", 0x00, "ZC"},
        {"ADD", cpu_alu::add, 0x90, 0x90, "", 0x80, "C"},    // C from the sum
        {"ADD", cpu_alu::add, 0x99, 0x99, "", 0x98, "C"},    // H and C from the sum
        {"ADC", cpu_alu::adc, 0x49, 0x50, "C", 0x00, "ZC"},  // 0x9A: both adjustments
        {"ADC", cpu_alu::adc, 0x00, 0x00, "C", 0x01, ""},
        {"SUB", cpu_alu::sub, 0x10, 0x01, "", 0x09, "N"},    // H borrow
        {"SUB", cpu_alu::sub, 0x00, 0x01, "", 0x99, "NC"},   // H and C borrow
        {"SUB", cpu_alu::sub, 0x20, 0x13, "", 0x07, "N"},
        {"SUB", cpu_alu::sub, 0x10, 0x20, "", 0x90, "NC"},   // C borrow alone
        {"SUB", cpu_alu::sub, 0x47, 0x47, "", 0x00, "ZN"},
        {"SBC", cpu_alu::sbc, 0x00, 0x99, "C", 0x00, "ZNC"},
    };
    for (const Row& r : rows) {
        const auto sum = r.op(r.a, r.x, flags(r.in));
        const auto got = cpu_alu::daa(sum.value, sum.f);
        const std::string what = std::string(r.name) + " " + hex(r.a) + "," + hex(r.x) + " then DAA";
        EXPECT_EQ(hex(got.value), hex(r.decimal)) << what;
        EXPECT_EQ(letters(got.f), letters(flags(r.out))) << what;
    }
}

TEST(CpuAlu, DaaOnItsOwn) {
    struct Row {
        u8 a;
        const char* in;
        u8 value;
        const char* out;
    };
    const Row rows[] = {
        {0x9A, "", 0x00, "ZC"},  // over 0x99: the high digit too, C set
        {0x99, "", 0x99, ""},
        {0x0A, "Z", 0x10, ""},   // Z from the result, not kept
        {0x12, "H", 0x18, ""},   // H asks for the low adjustment, and is cleared
        {0x00, "ZC", 0x60, "C"},
        {0xFA, "", 0x60, "C"},
        // After a subtraction only H and C adjust: digits above 9 are not looked at
        {0x0B, "N", 0x0B, "N"},
        {0x9A, "N", 0x9A, "N"},
        {0x0F, "NH", 0x09, "N"},
        {0xA0, "NC", 0x40, "NC"},
        {0x66, "NHC", 0x00, "ZNC"},
        {0x00, "NH", 0xFA, "N"},  // the adjust borrows, and C stays clear
    };
    for (const Row& r : rows) {
        const auto got = cpu_alu::daa(r.a, flags(r.in));
        const std::string what = "DAA " + hex(r.a) + " from " + r.in;
        EXPECT_EQ(hex(got.value), hex(r.value)) << what;
        EXPECT_EQ(letters(got.f), letters(flags(r.out))) << what;
    }
}

TEST(CpuAlu, FlagOperations) {
    struct Row {
        const char* name;
        int (*op)(int f);
        const char* in;
        const char* out;
    };
    const auto cpl_flags = [](int f) { return cpu_alu::cpl(0x35, f).f; };
    const Row rows[] = {
        {"SCF", cpu_alu::scf, "", "C"},  {"SCF", cpu_alu::scf, "ZNH", "ZC"},  {"SCF", cpu_alu::scf, "C", "C"},
        {"CCF", cpu_alu::ccf, "", "C"},  {"CCF", cpu_alu::ccf, "ZNHC", "Z"},  {"CCF", cpu_alu::ccf, "NH", "C"},
        {"CPL", cpl_flags, "", "NH"},    {"CPL", cpl_flags, "ZC", "ZNHC"},    {"CPL", cpl_flags, "NH", "NH"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(letters(r.op(flags(r.in))), letters(flags(r.out))) << r.name << " from " << r.in;
    }
    EXPECT_EQ(hex(cpu_alu::cpl(0x35, 0).value), "CA");
}

// ---- rotates and shifts ----

TEST(CpuAlu, RotatesAndShifts) {
    struct Row {
        const char* name;
        unary_operation op;
        u8 v;
        const char* in;
        u8 value;
        const char* out;
    };
    const Row rows[] = {
        {"RLC", cpu_alu::rlc, 0x80, "", 0x01, "C"},
        {"RLC", cpu_alu::rlc, 0x00, "NHC", 0x00, "Z"},
        {"RLC", cpu_alu::rlc, 0x7F, "C", 0xFE, ""},
        {"RRC", cpu_alu::rrc, 0x01, "", 0x80, "C"},
        {"RRC", cpu_alu::rrc, 0x80, "C", 0x40, ""},
        {"RL", cpu_alu::rl, 0x80, "", 0x00, "ZC"},  // the bit out goes to C, not round
        {"RL", cpu_alu::rl, 0x01, "C", 0x03, ""},
        {"RL", cpu_alu::rl, 0x00, "C", 0x01, ""},
        {"RR", cpu_alu::rr, 0x01, "", 0x00, "ZC"},
        {"RR", cpu_alu::rr, 0x00, "C", 0x80, ""},
        {"SLA", cpu_alu::sla, 0xFF, "C", 0xFE, "C"},
        {"SLA", cpu_alu::sla, 0x80, "", 0x00, "ZC"},
        {"SLA", cpu_alu::sla, 0x01, "C", 0x02, ""},  // no carry in
        {"SRA", cpu_alu::sra, 0x81, "", 0xC0, "C"},  // bit 7 stays
        {"SRA", cpu_alu::sra, 0x01, "", 0x00, "ZC"},
        {"SRA", cpu_alu::sra, 0x7E, "C", 0x3F, ""},
        {"SWAP", cpu_alu::swap, 0xF1, "NHC", 0x1F, ""},
        {"SWAP", cpu_alu::swap, 0x00, "", 0x00, "Z"},
        {"SRL", cpu_alu::srl, 0x81, "", 0x40, "C"},
        {"SRL", cpu_alu::srl, 0x01, "", 0x00, "ZC"},
        {"SRL", cpu_alu::srl, 0x80, "C", 0x40, ""},
        // The rotates of A clear Z even on a zero result
        {"RLCA", cpu_alu::rlca, 0x00, "Z", 0x00, ""},
        {"RLCA", cpu_alu::rlca, 0x80, "NH", 0x01, "C"},
        {"RRCA", cpu_alu::rrca, 0x01, "Z", 0x80, "C"},
        {"RLA", cpu_alu::rla, 0x80, "", 0x00, "C"},
        {"RLA", cpu_alu::rla, 0x01, "ZC", 0x03, ""},
        {"RRA", cpu_alu::rra, 0x01, "", 0x00, "C"},
        {"RRA", cpu_alu::rra, 0x00, "ZNHC", 0x80, ""},
    };
    for (const Row& r : rows) {
        const auto got = r.op(r.v, flags(r.in));
        const std::string what = std::string(r.name) + " " + hex(r.v) + " from " + r.in;
        EXPECT_EQ(hex(got.value), hex(r.value)) << what;
        EXPECT_EQ(letters(got.f), letters(flags(r.out))) << what;
    }
}

TEST(CpuAlu, RotatesUndoEachOtherAndAgreeWithTheRotatesOfA) {
    for (int f = 0; f < 0x100; f += 0x10) {
        for (int v = 0; v < 256; ++v) {
            const u8 b = static_cast<u8>(v);
            const std::string what = hex(v) + " from " + letters(f);
            // Through C, RL and RR are a 9-bit rotation: one undoes the other, C included.
            const auto left = cpu_alu::rl(b, f);
            const auto back = cpu_alu::rr(left.value, left.f);
            ASSERT_EQ(back.value, b) << "RR after RL " << what;
            ASSERT_EQ(back.f & flag_c_bit, f & flag_c_bit) << "RR after RL " << what;
            ASSERT_EQ(cpu_alu::rrc(cpu_alu::rlc(b, f).value, f).value, b) << "RRC after RLC " << what;
            ASSERT_EQ(cpu_alu::swap(cpu_alu::swap(b, f).value, f).value, b) << "SWAP twice " << what;
            // The rotates of A are the CB rotates with Z cleared.
            const std::pair<unary_operation, unary_operation> pairs[] = {
                {cpu_alu::rlca, cpu_alu::rlc}, {cpu_alu::rrca, cpu_alu::rrc},
                {cpu_alu::rla, cpu_alu::rl},   {cpu_alu::rra, cpu_alu::rr}};
            for (const auto& [of_a, cb] : pairs) {
                const auto a = of_a(b, f);
                const auto c = cb(b, f);
                ASSERT_EQ(a.value, c.value) << what;
                ASSERT_EQ(letters(a.f), letters(c.f & ~flag_z_bit)) << what;
            }
        }
    }
}

TEST(CpuAlu, BitTestSetsZFromTheBitAndKeepsC) {
    struct Row {
        u8 v;
        int bit;
        const char* in;
        const char* out;
    };
    const Row rows[] = {
        {0x80, 7, "C", "HC"}, {0x80, 6, "N", "ZH"}, {0xFE, 0, "ZNHC", "ZHC"},
        {0x01, 0, "Z", "H"},  {0x00, 3, "", "ZH"},  {0xFF, 4, "N", "H"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(letters(cpu_alu::test_bit(r.v, r.bit, flags(r.in))), letters(flags(r.out)))
            << "BIT " << r.bit << "," << hex(r.v) << " from " << r.in;
    }
}

}  // namespace
