// The instruction interpreter: one instruction from a known state, checking registers,
// flags and clocks. Programs run from work RAM at 0xC000 with the stack in work RAM.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "GB.h"
#include "cheats.h"
#include "config.h"
#include "headless_host.h"
#include "mainloop_instructions.h"
#include "support/test_support.h"

namespace {

// Programs run from work RAM; STACK sits below the top of that area so the tests can read and
// write words at STACK and STACK + 1.
constexpr u16 CODE = 0xC000;
constexpr u16 STACK = 0xDFF0;

// Each flag is held as 0 or 1, in the order Z, N, H, C.
struct Flags {
    int z, n, h, c;
};

// The fixture builds one machine with a 64 KiB ROM image. TearDown clears the global cheat count
// and GB so that no later test reaches this machine through them.
struct Cpu : ::testing::Test {
    gb_system m;

    void SetUp() override {
        kivo_test::test_settings();
        ASSERT_TRUE(m.init());
        kivo_test::give_rom(m, 0x10000);
        fresh();
    }
    void TearDown() override {
        number_of_cheats = 0;
        GB = nullptr;
    }
    // A machine just after reset, running from CODE with the stack at STACK.
    void fresh() {
        // Turns off unknown-opcode halting, clears the cheats, memory and ROM image, and picks
        // monochrome with no mapper. It then sets GB to m ahead of the memory and CPU resets, and
        // overrides PC and SP last so the reset cannot undo them.
        options->halt_on_unknown_opcode = false;
        options->video_gb_palette = 0;
        number_of_cheats = 0;
        std::memset(m.memory, 0, 0x10000);
        std::memset(m.rom, 0, 0x10000);
        m.gbc_mode = 0;
        m.write_mapper = 0;
        m.read_mapper = 0;
        GB = &m;
        m.mem_reset();
        m.cpu_reset();
        m.reg_pc = CODE;
        m.reg_sp = STACK;
    }

    // Goes straight through the 4 KiB page table with no handler, mapper or cheat. The top four
    // bits pick the page and the low twelve the offset, so 0xC800 is page 0xC, offset 0x800.
    u8& at(u16 a) { return m.mem_map[a >> 12][a & 0xFFF]; }
    // Writes the bytes one after another from `where`; the u16 address wraps from 0xFFFF to 0.
    void load(std::initializer_list<u8> bytes, u16 where = CODE) {
        for (u8 b : bytes) at(where++) = b;
    }
    void set_flags(Flags f) {
        m.flag_z = f.z;
        m.flag_n = f.n;
        m.flag_h = f.h;
        m.flag_c = f.c;
    }
    Flags flags() const { return {m.flag_z, m.flag_n, m.flag_h, m.flag_c}; }
    // One instruction on the machine's registers, as a step of the batch runs it.
    int step() {
        // The template argument turns on cheat-aware fetching only while the list holds any
        // cheats. The result is the clock count the instruction took.
        return number_of_cheats > 0 ? m.execute_instruction<true>() : m.execute_instruction<false>();
    }
};

// Each flag is compared on its own so a failure names the flag, with `what` identifying the row.
void expect_flags(const Flags& got, const Flags& want, const std::string& what) {
    EXPECT_EQ(got.z, want.z) << what << " Z";
    EXPECT_EQ(got.n, want.n) << what << " N";
    EXPECT_EQ(got.h, want.h) << what << " H";
    EXPECT_EQ(got.c, want.c) << what << " C";
}

// Gives two uppercase hex digits for failure messages; values above 0xFF print more digits.
std::string hex(int v) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X", v);
    return text;
}

// ---- 8-bit arithmetic and logic ----

struct AluCase {
    u8 opcode;  // operand B, (HL) or an immediate 0x5A... given as `x`
    // x is written to B, to the byte at HL and to the byte after the opcode, so one row serves the
    // register, (HL) and immediate forms alike.
    u8 a, x;
    Flags in;
    u8 result;
    Flags out;
    int clocks;
};

TEST_F(Cpu, AluResultsFlagsAndClocks) {
    // Worked example, the first row: 0x3A + 0xC6 = 0x100 gives A 0x00 with Z set. H is set because
    // 0xA + 0x6 = 0x10 carries out of bit 3, and C is set from bit 7, while the incoming N is
    // cleared. Register forms cost 4 and (HL) or immediate forms cost 8.
    const AluCase rows[] = {
        // ADD: carries out of bits 3 and 7
        {0x80, 0x3A, 0xC6, {0, 1, 0, 0}, 0x00, {1, 0, 1, 1}, 4},
        {0x80, 0x0F, 0x01, {1, 1, 0, 1}, 0x10, {0, 0, 1, 0}, 4},
        {0x86, 0x12, 0x34, {0, 0, 0, 0}, 0x46, {0, 0, 0, 0}, 8},
        {0xC6, 0xF0, 0x20, {0, 0, 0, 0}, 0x10, {0, 0, 0, 1}, 8},
        // ADC takes the carry in
        {0x88, 0xFF, 0x00, {0, 0, 0, 1}, 0x00, {1, 0, 1, 1}, 4},
        {0x88, 0x0E, 0x01, {0, 0, 0, 1}, 0x10, {0, 0, 1, 0}, 4},
        {0xCE, 0x10, 0x10, {0, 0, 0, 0}, 0x20, {0, 0, 0, 0}, 8},
        // SUB and borrow
        {0x90, 0x10, 0x01, {0, 0, 0, 0}, 0x0F, {0, 1, 1, 0}, 4},
        {0x90, 0x00, 0x01, {0, 0, 0, 0}, 0xFF, {0, 1, 1, 1}, 4},
        {0xD6, 0x42, 0x42, {0, 0, 0, 0}, 0x00, {1, 1, 0, 0}, 8},
        // SBC takes the borrow in
        {0x98, 0x00, 0x00, {0, 0, 0, 1}, 0xFF, {0, 1, 1, 1}, 4},
        {0x98, 0x10, 0x0F, {0, 0, 0, 1}, 0x00, {1, 1, 1, 0}, 4},
        {0xDE, 0x40, 0x10, {0, 0, 0, 0}, 0x30, {0, 1, 0, 0}, 8},
        // AND sets H; XOR and OR clear everything but Z
        {0xA0, 0xF0, 0x0F, {0, 1, 0, 1}, 0x00, {1, 0, 1, 0}, 4},
        {0xE6, 0xF3, 0x3F, {0, 0, 0, 0}, 0x33, {0, 0, 1, 0}, 8},
        {0xA8, 0xFF, 0xFF, {0, 1, 1, 1}, 0x00, {1, 0, 0, 0}, 4},
        {0xEE, 0x0F, 0xF0, {1, 1, 1, 1}, 0xFF, {0, 0, 0, 0}, 8},
        {0xB0, 0x00, 0x00, {0, 1, 1, 1}, 0x00, {1, 0, 0, 0}, 4},
        {0xF6, 0x80, 0x01, {1, 0, 0, 0}, 0x81, {0, 0, 0, 0}, 8},
        {0xB6, 0x01, 0x02, {0, 0, 0, 0}, 0x03, {0, 0, 0, 0}, 8},
        // CP leaves A alone
        {0xB8, 0x3C, 0x40, {0, 0, 0, 0}, 0x3C, {0, 1, 0, 1}, 4},
        {0xB8, 0x3C, 0x3C, {0, 0, 0, 1}, 0x3C, {1, 1, 0, 0}, 4},
        {0xFE, 0x3C, 0x0F, {0, 0, 0, 0}, 0x3C, {0, 1, 1, 0}, 8},
        {0xBE, 0x10, 0x01, {0, 0, 0, 0}, 0x10, {0, 1, 1, 0}, 8},
    };
    for (const AluCase& r : rows) {
        fresh();
        const std::string what = "opcode " + hex(r.opcode) + " A=" + hex(r.a) + " x=" + hex(r.x);
        m.reg_a = r.a;
        m.reg_b = r.x;
        m.reg_hl = 0xC800;
        at(0xC800) = r.x;
        load({r.opcode, r.x});
        set_flags(r.in);
        EXPECT_EQ(step(), r.clocks) << what;
        EXPECT_EQ(m.reg_a, r.result) << what;
        expect_flags(flags(), r.out, what);
        // Immediate forms have bits 7-6 equal to 11 and bits 2-0 equal to 110, as in 0xC6 and
        // 0xFE; they are two bytes long, the rest one.
        const bool immediate = (r.opcode & 0xC7) == 0xC6;
        EXPECT_EQ(m.reg_pc, CODE + (immediate ? 2 : 1)) << what;
    }
}

TEST_F(Cpu, AluOperandOrderIsBCDEHLMemA) {
    // ADD A,r for each source: every register holds its own value.
    const u8 expected[8] = {0x02, 0x03, 0x04, 0x05, 0xC9, 0x01, 0x70, 0x02};
    for (int src = 0; src < 8; ++src) {
        fresh();
        m.reg_a = 0x01;
        m.reg_b = 0x01;
        m.reg_c = 0x02;
        m.reg_d = 0x03;
        m.reg_e = 0x04;
        m.reg_hl = 0xC800;  // H = 0xC8, L = 0x00
        at(0xC800) = 0x6F;
        // 0x80 | src is ADD A,r with the source in bits 2-0.
        load({static_cast<u8>(0x80 | src)});
        step();
        EXPECT_EQ(m.reg_a, expected[src]) << "source " << src;
    }
}

struct IncDecCase {
    u8 opcode;
    u8 before;
    int carry_in;
    u8 after;
    Flags out;
};

TEST_F(Cpu, IncDecKeepCarry) {
    // INC and DEC always leave C as it came in. INC sets H when the low nibble rolls over from
    // 0xF, and DEC sets H when it borrows from bit 4, as with 0x10 or 0x00.
    const IncDecCase rows[] = {
        {0x04, 0x0F, 1, 0x10, {0, 0, 1, 1}},  // INC B
        {0x04, 0xFF, 0, 0x00, {1, 0, 1, 0}},
        {0x04, 0x41, 0, 0x42, {0, 0, 0, 0}},
        {0x05, 0x10, 1, 0x0F, {0, 1, 1, 1}},  // DEC B
        {0x05, 0x01, 0, 0x00, {1, 1, 0, 0}},
        {0x05, 0x00, 0, 0xFF, {0, 1, 1, 0}},
    };
    for (const IncDecCase& r : rows) {
        fresh();
        m.reg_b = r.before;
        set_flags({0, 0, 0, r.carry_in});
        load({r.opcode});
        EXPECT_EQ(step(), 4);
        EXPECT_EQ(m.reg_b, r.after) << hex(r.opcode) << " " << hex(r.before);
        expect_flags(flags(), r.out, hex(r.opcode) + " " + hex(r.before));
    }
    // INC (HL) and DEC (HL) go through memory and cost 12.
    fresh();
    m.reg_hl = 0xC900;
    at(0xC900) = 0xFF;
    // The first INC takes 0xFF to 0x00 and sets Z; the DEC after it takes 0x00 back to 0xFF and
    // sets N.
    load({0x34, 0x35, 0x35});
    EXPECT_EQ(step(), 12);
    EXPECT_EQ(at(0xC900), 0x00);
    EXPECT_EQ(m.flag_z, 1);
    EXPECT_EQ(step(), 12);
    EXPECT_EQ(at(0xC900), 0xFF);
    EXPECT_EQ(m.flag_n, 1);
}

// ---- DAA ----

int to_bcd(int v) { return (v / 10) << 4 | (v % 10); }

// Exhaustive over all 100 × 100 BCD pairs with carry 0 and 1, 20000 cases in all. For example 0x45
// + 0x38 gives 0x7D after ADC, and DAA turns that into 0x83.
TEST_F(Cpu, DaaAfterAdditionGivesDecimalSumForEveryDigitPair) {
    for (int a = 0; a < 100; ++a) {
        for (int b = 0; b < 100; ++b) {
            for (int carry = 0; carry < 2; ++carry) {
                fresh();
                m.reg_a = static_cast<u8>(to_bcd(a));
                m.reg_b = static_cast<u8>(to_bcd(b));
                m.flag_c = carry;
                load({0x88, 0x27});  // ADC A,B; DAA
                // The ADC's clocks go unchecked; only the DAA after it must cost 4.
                step();
                EXPECT_EQ(step(), 4);
                const int sum = a + b + carry;
                // ASSERT stops at the first wrong case, so a broken DAA reports one failure
                // instead of thousands.
                ASSERT_EQ(m.reg_a, to_bcd(sum % 100)) << a << " + " << b << " + " << carry;
                ASSERT_EQ(m.flag_c, sum >= 100 ? 1 : 0) << a << " + " << b;
                ASSERT_EQ(m.flag_z, sum % 100 == 0 ? 1 : 0);
                ASSERT_EQ(m.flag_h, 0);
                ASSERT_EQ(m.flag_n, 0);
            }
        }
    }
}

// After SBC, DAA keeps N set and C marks a result below zero. For example 0x10 - 0x01 gives 0x0F
// with H set, and DAA takes 6 off to give 0x09.
TEST_F(Cpu, DaaAfterSubtractionGivesDecimalDifferenceForEveryDigitPair) {
    for (int a = 0; a < 100; ++a) {
        for (int b = 0; b < 100; ++b) {
            for (int borrow = 0; borrow < 2; ++borrow) {
                fresh();
                m.reg_a = static_cast<u8>(to_bcd(a));
                m.reg_b = static_cast<u8>(to_bcd(b));
                m.flag_c = borrow;
                load({0x98, 0x27});  // SBC A,B; DAA
                step();
                step();
                const int diff = a - b - borrow;
                // Adding 100 before the modulo wraps negative results, so 3 - 5 becomes 98 with C
                // set.
                ASSERT_EQ(m.reg_a, to_bcd((diff + 100) % 100)) << a << " - " << b << " - " << borrow;
                ASSERT_EQ(m.flag_c, diff < 0 ? 1 : 0) << a << " - " << b;
                ASSERT_EQ(m.flag_n, 1);
                ASSERT_EQ(m.flag_h, 0);
            }
        }
    }
}

struct DaaCase {
    u8 a;
    Flags in;
    u8 result;
    Flags out;
};

TEST_F(Cpu, DaaEdgeValues) {
    // Without N, 0x9A has a low digit above 9, so DAA adds 6 to give 0xA0; the high digit is then
    // above 9, so it adds 0x60, reaching 0x100. That wraps to 0x00 with Z and C set. Likewise 0x0F
    // adds 6 to give 0x15, H on 0x12 gives 0x18, and C on 0x00 gives 0x60 and stays set.
    const DaaCase rows[] = {
        {0x9A, {0, 0, 0, 0}, 0x00, {1, 0, 0, 1}},  // both adjustments, wraps to 0
        {0x0F, {0, 0, 0, 0}, 0x15, {0, 0, 0, 0}},
        {0x12, {0, 0, 1, 0}, 0x18, {0, 0, 0, 0}},
        {0x00, {1, 0, 0, 1}, 0x60, {0, 0, 0, 1}},
        {0xA0, {0, 0, 0, 0}, 0x00, {1, 0, 0, 1}},
        // After a subtraction only the flags ask for an adjustment: a digit above 9
        // is not looked at, and C is never set by the test.
        {0x0B, {0, 1, 0, 0}, 0x0B, {0, 1, 0, 0}},
        {0x9A, {0, 1, 0, 0}, 0x9A, {0, 1, 0, 0}},
        {0x0F, {0, 1, 1, 0}, 0x09, {0, 1, 0, 0}},
        {0xA0, {0, 1, 0, 1}, 0x40, {0, 1, 0, 1}},
        {0x66, {0, 1, 1, 1}, 0x00, {1, 1, 0, 1}},
    };
    for (const DaaCase& r : rows) {
        fresh();
        m.reg_a = r.a;
        set_flags(r.in);
        load({0x27});
        step();
        EXPECT_EQ(m.reg_a, r.result) << "A=" << hex(r.a) << " N=" << r.in.n;
        expect_flags(flags(), r.out, "DAA A=" + hex(r.a));
    }
}

// ---- 16-bit arithmetic ----

struct SpOffsetCase {
    // e is a signed byte added to SP; H and C come from adding e to SP's low byte as unsigned
    // bytes.
    u16 sp;
    u8 e;
    u16 result;
    int h, c;
};

TEST_F(Cpu, AddSpAndLdHlSpTakeFlagsFromTheLowByte) {
    // 0x00FF + 0x01 carries out of bits 3 and 7 of the low byte, setting H and C. 0x0000 + 0xFF,
    // which is -1, gives 0xFFFF with no carry, because 0x00 + 0xFF does not overflow a byte.
    const SpOffsetCase rows[] = {
        {0x0000, 0xFF, 0xFFFF, 0, 0},
        {0xD000, 0xFE, 0xCFFE, 0, 0},
        {0x00FF, 0x01, 0x0100, 1, 1},
        {0x000F, 0x01, 0x0010, 1, 0},
        {0x00F0, 0x10, 0x0100, 0, 1},
        {0xFFFF, 0xFF, 0xFFFE, 1, 1},
        {0x1234, 0x80, 0x11B4, 0, 0},
        {0xDFF8, 0x08, 0xE000, 1, 1},
    };
    for (const SpOffsetCase& r : rows) {
        const std::string what = "SP=" + hex(r.sp) + " e=" + hex(r.e);
        fresh();
        m.reg_sp = r.sp;
        // Z and N start set and H and C start opposite to the expected values, so every flag the
        // instruction writes is seen to change.
        set_flags({1, 1, !r.h, !r.c});
        load({0xE8, r.e});
        EXPECT_EQ(step(), 16) << what;
        EXPECT_EQ(m.reg_sp, r.result) << what;
        expect_flags(flags(), {0, 0, r.h, r.c}, "ADD SP,e " + what);

        fresh();
        m.reg_sp = r.sp;
        set_flags({1, 1, !r.h, !r.c});
        load({0xF8, r.e});
        EXPECT_EQ(step(), 12) << what;
        EXPECT_EQ(m.reg_hl, r.result) << what;
        // LD HL,SP+e puts the sum in HL and leaves SP untouched.
        EXPECT_EQ(m.reg_sp, r.sp) << what;
        expect_flags(flags(), {0, 0, r.h, r.c}, "LD HL,SP+e " + what);
    }
}

TEST_F(Cpu, AddHlKeepsZeroAndCarriesFromBits11And15) {
    struct Row {
        u8 opcode;
        u16 hl, rr, result;
        int h, c;
    };
    // 0x0FFF + 1 carries out of bit 11, setting H. 0xFFFF + 1 wraps to 0 with H and C set, yet Z
    // keeps the 1 it came in with, since ADD HL never writes Z.
    const Row rows[] = {
        {0x09, 0x0FFF, 0x0001, 0x1000, 1, 0},
        {0x19, 0xFFFF, 0x0001, 0x0000, 1, 1},
        {0x39, 0x8000, 0x8000, 0x0000, 0, 1},
        {0x29, 0x1234, 0x1234, 0x2468, 0, 0},
    };
    for (const Row& r : rows) {
        fresh();
        m.reg_hl = r.hl;
        // Opcode 0x29 needs no setup: HL is both operands.
        if (r.opcode == 0x09) m.reg_bc = r.rr;
        if (r.opcode == 0x19) m.reg_de = r.rr;
        if (r.opcode == 0x39) m.reg_sp = r.rr;
        set_flags({1, 1, 0, 0});
        load({r.opcode});
        EXPECT_EQ(step(), 8);
        EXPECT_EQ(m.reg_hl, r.result) << hex(r.opcode);
        expect_flags(flags(), {1, 0, r.h, r.c}, "ADD HL " + hex(r.opcode));
    }
}

TEST_F(Cpu, SixteenBitLoadsIncrementsAndStack) {
    load({0x01, 0x34, 0x12,   // LD BC,1234
          0x11, 0xFF, 0xFF,   // LD DE,FFFF
          0x13,               // INC DE (wraps)
          0x0B,               // DEC BC
          0x21, 0x00, 0x00,   // LD HL,0
          0x2B,               // DEC HL (wraps)
          0xC5,               // PUSH BC
          0xD1,               // POP DE
          0x31, 0x00, 0xD0,   // LD SP,D000
          0xF9});             // LD SP,HL
    EXPECT_EQ(step(), 12);
    EXPECT_EQ(m.reg_bc, 0x1234);
    // Each step() runs exactly one instruction, so the calls must follow the program; the
    // unchecked steps just move past LD DE, INC HL's setup and DEC HL.
    step();
    EXPECT_EQ(step(), 8);
    EXPECT_EQ(m.reg_de, 0x0000);
    step();
    EXPECT_EQ(m.reg_bc, 0x1233);
    step();
    step();
    EXPECT_EQ(m.reg_hl, 0xFFFF);
    EXPECT_EQ(step(), 16);
    // PUSH BC stores 0x1233 as 0x12 at STACK - 1 and 0x33 at STACK - 2, leaving SP two lower.
    EXPECT_EQ(m.reg_sp, STACK - 2);
    EXPECT_EQ(at(STACK - 1), 0x12);  // high byte first, at the higher address
    EXPECT_EQ(at(STACK - 2), 0x33);
    EXPECT_EQ(step(), 12);
    EXPECT_EQ(m.reg_de, 0x1233);
    EXPECT_EQ(m.reg_sp, STACK);
    step();
    EXPECT_EQ(m.reg_sp, 0xD000);
    EXPECT_EQ(step(), 8);
    // LD SP,HL copies HL's 0xFFFF into SP and costs 8.
    EXPECT_EQ(m.reg_sp, 0xFFFF);
}

TEST_F(Cpu, PopAfKeepsTheLowNibbleAndPushAfRebuildsIt) {
    // The stack holds F = 0xFF and A = 0x5A, low byte first. POP AF sets all four flags, and PUSH
    // AF writes back 0xF0, so the flags' low nibble comes out zero on the stack.
    at(STACK) = 0xFF;
    at(STACK + 1) = 0x5A;
    load({0xF1, 0xF5});
    EXPECT_EQ(step(), 12);
    EXPECT_EQ(m.reg_a, 0x5A);
    EXPECT_EQ(m.reg_f, 0xFF);
    expect_flags(flags(), {1, 1, 1, 1}, "POP AF");
    EXPECT_EQ(step(), 16);
    EXPECT_EQ(at(STACK + 1), 0x5A);
    EXPECT_EQ(at(STACK), 0xF0);

    fresh();
    set_flags({0, 1, 0, 1});
    m.reg_a = 0x00;
    load({0xF5});
    step();
    // F is rebuilt from the flags: N at bit 6 and C at bit 4 give 0x50.
    EXPECT_EQ(at(STACK - 2), 0x50);
}

// Each of the sixteen flag combinations goes in; the flags these set, clear or keep come out.
TEST_F(Cpu, FlagInstructionsChangeOnlyTheirFlags) {
    struct Row {
        const char* name;
        u8 opcode;
        u8 result;  // A, from 0x35
        // out maps the flags that went in to the flags expected after the instruction.
        Flags (*out)(Flags in);
    };
    const Row rows[] = {
        {"NOP", 0x00, 0x35, [](Flags f) { return f; }},
        {"SCF", 0x37, 0x35, [](Flags f) { return Flags{f.z, 0, 0, 1}; }},
        {"CCF", 0x3F, 0x35, [](Flags f) { return Flags{f.z, 0, 0, !f.c}; }},
        {"CPL", 0x2F, 0xCA, [](Flags f) { return Flags{f.z, 1, 1, f.c}; }},
    };
    for (const Row& r : rows) {
        for (int bits = 0; bits < 16; ++bits) {
            fresh();
            // The four bits of `bits` give Z, N, H and C, from bit 3 down to bit 0.
            const Flags in{bits >> 3 & 1, bits >> 2 & 1, bits >> 1 & 1, bits & 1};
            set_flags(in);
            m.reg_a = 0x35;
            load({r.opcode});
            EXPECT_EQ(step(), 4) << r.name;
            EXPECT_EQ(m.reg_a, r.result) << r.name;
            expect_flags(flags(), r.out(in), std::string(r.name) + " from ZNHC " + hex(bits));
        }
    }
}

// ---- rotates, shifts and bit operations ----

struct RotateCase {
    u8 opcode;
    u8 a;
    int carry_in;
    u8 result;
    int carry_out;
};

TEST_F(Cpu, AccumulatorRotatesAlwaysClearZero) {
    // Every row starts with Z, N and H set, and all three come out 0, even where the result is
    // 0x00 and the CB form would set Z.
    const RotateCase rows[] = {
        {0x07, 0x80, 0, 0x01, 1},  // RLCA
        {0x07, 0x00, 1, 0x00, 0},
        {0x0F, 0x01, 0, 0x80, 1},  // RRCA
        {0x17, 0x80, 0, 0x00, 1},  // RLA
        {0x17, 0x01, 1, 0x03, 0},
        {0x1F, 0x01, 0, 0x00, 1},  // RRA
        {0x1F, 0x00, 1, 0x80, 0},
    };
    for (const RotateCase& r : rows) {
        fresh();
        m.reg_a = r.a;
        set_flags({1, 1, 1, r.carry_in});
        load({r.opcode});
        EXPECT_EQ(step(), 4);
        EXPECT_EQ(m.reg_a, r.result) << hex(r.opcode) << " " << hex(r.a);
        expect_flags(flags(), {0, 0, 0, r.carry_out}, hex(r.opcode) + " " + hex(r.a));
    }
}

struct CbCase {
    u8 cb;  // operand B
    u8 v;
    int carry_in;
    u8 result;
    Flags out;
};

TEST_F(Cpu, CbOperations) {
    const CbCase rows[] = {
        {0x00, 0x80, 0, 0x01, {0, 0, 0, 1}},  // RLC
        {0x00, 0x00, 1, 0x00, {1, 0, 0, 0}},
        {0x08, 0x01, 0, 0x80, {0, 0, 0, 1}},  // RRC
        {0x10, 0x80, 0, 0x00, {1, 0, 0, 1}},  // RL
        {0x10, 0x01, 1, 0x03, {0, 0, 0, 0}},
        {0x18, 0x01, 0, 0x00, {1, 0, 0, 1}},  // RR
        {0x18, 0x00, 1, 0x80, {0, 0, 0, 0}},
        {0x20, 0xFF, 0, 0xFE, {0, 0, 0, 1}},  // SLA
        {0x28, 0x81, 0, 0xC0, {0, 0, 0, 1}},  // SRA keeps bit 7
        {0x30, 0xF1, 1, 0x1F, {0, 0, 0, 0}},  // SWAP clears C
        {0x30, 0x00, 0, 0x00, {1, 0, 0, 0}},
        {0x38, 0x81, 0, 0x40, {0, 0, 0, 1}},  // SRL
        {0x38, 0x01, 0, 0x00, {1, 0, 0, 1}},
        {0x78, 0x80, 1, 0x80, {0, 0, 1, 1}},  // BIT 7 keeps C and the value
        {0x40, 0xFE, 0, 0xFE, {1, 0, 1, 0}},  // BIT 0
        {0x98, 0xFF, 0, 0xF7, {0, 1, 0, 1}},  // RES 3 changes no flag
        {0xC0, 0x00, 1, 0x01, {0, 1, 0, 1}},  // SET 0
        {0xF8, 0x00, 0, 0x80, {0, 1, 0, 0}},  // SET 7
    };
    for (const CbCase& r : rows) {
        fresh();
        m.reg_b = r.v;
        // RES and SET start from the expected flags, because they must change none. For the
        // others, Z starts opposite to the expected value and N starts set. H starts at 0 for BIT,
        // which must set it, and at 1 for the shifts, which must clear it.
        if (r.cb >= 0x80)
            set_flags(r.out);  // RES and SET change no flag
        else
            set_flags({!r.out.z, 1, r.cb >= 0x40 ? 0 : 1, r.carry_in});
        load({0xCB, r.cb});
        EXPECT_EQ(step(), 8) << hex(r.cb);
        EXPECT_EQ(m.reg_b, r.result) << "CB " << hex(r.cb) << " " << hex(r.v);
        expect_flags(flags(), r.out, "CB " + hex(r.cb) + " " + hex(r.v));
        EXPECT_EQ(m.reg_pc, CODE + 2);
    }
}

TEST_F(Cpu, CbOperandSelectionAndMemoryClocks) {
    // SWAP r on each operand, in the order B, C, D, E, H, L, (HL), A.
    for (int operand = 0; operand < 8; ++operand) {
        fresh();
        m.reg_bc = 0x1234;
        m.reg_de = 0x5678;
        m.reg_hl = 0xC9AB;
        m.reg_a = 0xCD;
        at(0xC9AB) = 0xEF;
        load({0xCB, static_cast<u8>(0x30 | operand)});
        // Operand 6 is (HL), which costs 16 against 8 for a register.
        EXPECT_EQ(step(), operand == 6 ? 16 : 8);
        const u8 got[8] = {m.reg_b, m.reg_c, m.reg_d, m.reg_e, m.reg_h, m.reg_l, at(0xC9AB), m.reg_a};
        const u8 before[8] = {0x12, 0x34, 0x56, 0x78, 0xC9, 0xAB, 0xEF, 0xCD};
        for (int i = 0; i < 8; ++i) {
            // SWAP exchanges the nibbles, so 0xEF becomes 0xFE.
            const u8 want = i == operand ? static_cast<u8>(before[i] << 4 | before[i] >> 4) : before[i];
            EXPECT_EQ(got[i], want) << "operand " << operand << " register " << i;
        }
    }
    // The byte at (HL) starts at 0x81. BIT reads it at 12 clocks, and SET 0 leaves it at 0x81
    // because bit 0 is already set. RLC moves bit 7 round to give 0x03, and RES 7 gives 0x01.
    const struct {
        u8 cb;
        int clocks;
        u8 memory_after;
    } rows[] = {
        {0x7E, 12, 0x81},  // BIT 7,(HL) only reads
        {0x46, 12, 0x81},  // BIT 0,(HL)
        {0xC6, 16, 0x81},  // SET 0,(HL)
        {0x06, 16, 0x03},  // RLC (HL)
        {0xBE, 16, 0x01},  // RES 7,(HL)
    };
    for (const auto& r : rows) {
        fresh();
        m.reg_hl = 0xCA00;
        at(0xCA00) = 0x81;
        load({0xCB, r.cb});
        EXPECT_EQ(step(), r.clocks) << hex(r.cb);
        EXPECT_EQ(at(0xCA00), r.memory_after) << hex(r.cb);
    }
}

// What CB opcode `cb` makes of the value v with the flags `in`: the operand's new value and
// the flags, from the opcode's fields (bits 7-6 the group, 5-3 the operation or bit).
struct CbOutcome {
    u8 value;
    Flags flags;
};
// A reference model for every CB opcode. Group 1 is BIT, which sets Z when the tested bit is
// clear, clears N, sets H and keeps C. Groups 2 and 3, RES and SET, change only the value and keep
// every flag. Group 0 picks one of the eight shifts.
CbOutcome cb_outcome(u8 cb, u8 v, Flags in) {
    const int n = (cb >> 3) & 7;
    const int top = v >> 7, bottom = v & 1;
    switch (cb >> 6) {
    case 1: return {v, {!((v >> n) & 1), 0, 1, in.c}};
    case 2: return {static_cast<u8>(v & ~(1 << n)), in};
    case 3: return {static_cast<u8>(v | 1 << n), in};
    }
    // The values are ints and may run past 8 bits; the cast below keeps the low byte, so RLC of
    // 0x80 gives 0x101, then 0x01 with carry 1.
    const struct {
        int value, out;
    } shifts[8] = {
        {v << 1 | top, top},             // RLC
        {v >> 1 | bottom << 7, bottom},  // RRC
        {v << 1 | in.c, top},            // RL
        {v >> 1 | in.c << 7, bottom},    // RR
        {v << 1, top},                   // SLA
        {v >> 1 | top << 7, bottom},     // SRA
        {v << 4 | v >> 4, 0},            // SWAP
        {v >> 1, bottom},                // SRL
    };
    const u8 result = static_cast<u8>(shifts[n].value);
    // Z comes from the truncated result; N and H are always cleared by the shifts.
    return {result, {result == 0, 0, 0, shifts[n].out}};
}

// Runs 256 opcodes × 5 values × 2 carries against cb_outcome, and checks that the seven operands
// not under test keep their values.
TEST_F(Cpu, EveryCbOpcodeChangesItsOwnOperandAlone) {
    // B, C, D, E, H, L, (HL), A, each with its own value; the operand under test takes v.
    const u8 others[8] = {0x12, 0x34, 0x56, 0x78, 0xC9, 0x55, 0x9A, 0xBC};
    // This equals H:L from `others`, so (HL) lands here. When H or L is under test, HL points
    // elsewhere, but those opcodes touch only the register.
    const u16 address = 0xC955;
    for (int cb = 0; cb < 256; ++cb) {
        const int operand = cb & 7;
        for (const u8 v : {0x00, 0x01, 0x80, 0x5A, 0xFF}) {
            for (const int carry : {0, 1}) {
                fresh();
                u8 before[8];
                std::memcpy(before, others, sizeof before);
                before[operand] = v;
                m.reg_bc = static_cast<u16>(before[0] << 8 | before[1]);
                m.reg_de = static_cast<u16>(before[2] << 8 | before[3]);
                m.reg_hl = static_cast<u16>(before[4] << 8 | before[5]);
                at(address) = before[6];
                m.reg_a = before[7];
                // Z and N start set and H clear, so BIT and the shifts must write each of them.
                const Flags in = {1, 1, 0, carry};
                set_flags(in);
                load({0xCB, static_cast<u8>(cb)});
                const std::string what = "CB " + hex(cb) + " on " + hex(v) + " carry " + std::to_string(carry);
                const bool only_tests = (cb >> 6) == 1;
                // (HL) forms cost 12 for BIT, which only reads, and 16 for the rest.
                EXPECT_EQ(step(), operand != 6 ? 8 : only_tests ? 12 : 16) << what;
                const CbOutcome want = cb_outcome(static_cast<u8>(cb), v, in);
                const u8 got[8] = {m.reg_b, m.reg_c, m.reg_d, m.reg_e, m.reg_h, m.reg_l, at(address), m.reg_a};
                for (int i = 0; i < 8; ++i) {
                    EXPECT_EQ(got[i], i == operand ? want.value : before[i]) << what << " register " << i;
                }
                expect_flags(flags(), want.flags, what);
                EXPECT_EQ(m.reg_pc, CODE + 2) << what;
            }
        }
    }
}

// ---- loads ----

TEST_F(Cpu, RegisterToRegisterLoadsFollowTheOperandOrder) {
    // Bits 5-3 select the destination, bits 2-0 the source: B, C, D, E, H, L, (HL), A.
    for (int op = 0x40; op < 0x80; ++op) {
        if (op == 0x76) continue;  // HALT
        fresh();
        m.reg_bc = 0x0102;
        m.reg_de = 0x0304;
        m.reg_hl = 0xCB05;
        m.reg_a = 0x07;
        at(0xCB05) = 0x06;
        load({static_cast<u8>(op)});
        const int dst = (op >> 3) & 7;
        const int src = op & 7;
        // What each operand holds before the step: H is 0xCB and L 0x05 from HL, and (HL) at
        // 0xCB05 holds 0x06.
        const u8 values[8] = {0x01, 0x02, 0x03, 0x04, 0xCB, 0x05, 0x06, 0x07};
        // Any move through (HL) costs 8, including LD (HL),H and LD H,(HL).
        EXPECT_EQ(step(), (dst == 6 || src == 6) ? 8 : 4) << hex(op);
        const u8 got[8] = {m.reg_b, m.reg_c, m.reg_d, m.reg_e, m.reg_h, m.reg_l, at(0xCB05), m.reg_a};
        EXPECT_EQ(got[dst], values[src]) << "opcode " << hex(op);
        for (int i = 0; i < 8; ++i)
            if (i != dst) {
                EXPECT_EQ(got[i], values[i]) << "opcode " << hex(op) << " changed " << i;
            }
    }
}

TEST_F(Cpu, MemoryLoadsAndStores) {
    m.reg_a = 0x42;
    m.reg_bc = 0xC900;
    m.reg_de = 0xC901;
    m.reg_hl = 0xC910;
    load({0x02,              // LD (BC),A
          0x3E, 0x99,        // LD A,99
          0x1A,              // LD A,(DE)
          0x22,              // LD (HL+),A
          0x32,              // LD (HL-),A
          0x2A,              // LD A,(HL+)
          0x3A,              // LD A,(HL-)
          0xEA, 0x20, 0xC9,  // LD (C920),A
          0xFA, 0x00, 0xC9,  // LD A,(C900)
          0xE0, 0x80,        // LDH (80),A
          0x0E, 0x81,        // LD C,81
          0xE2,              // LD (C),A
          0xF0, 0x81,        // LDH A,(81)
          0xF2,              // LD A,(C)
          0x36, 0x5C});      // LD (HL),5C
    // This is written after load so that it sits where DE points; the first LD (BC),A stores 0x42
    // at 0xC900 for the later LD A,(C900).
    at(0xC901) = 0x17;
    EXPECT_EQ(step(), 8);
    EXPECT_EQ(at(0xC900), 0x42);
    step();
    EXPECT_EQ(m.reg_a, 0x99);
    EXPECT_EQ(step(), 8);
    EXPECT_EQ(m.reg_a, 0x17);
    step();
    EXPECT_EQ(at(0xC910), 0x17);
    // LD (HL+),A stores first and then moves HL up; LD (HL-),A on the next step stores at 0xC911
    // and moves it back.
    EXPECT_EQ(m.reg_hl, 0xC911);
    step();
    EXPECT_EQ(at(0xC911), 0x17);
    EXPECT_EQ(m.reg_hl, 0xC910);
    at(0xC910) = 0x21;
    step();
    EXPECT_EQ(m.reg_a, 0x21);
    EXPECT_EQ(m.reg_hl, 0xC911);
    step();
    EXPECT_EQ(m.reg_a, 0x17);
    EXPECT_EQ(m.reg_hl, 0xC910);
    EXPECT_EQ(step(), 16);
    EXPECT_EQ(at(0xC920), 0x17);
    EXPECT_EQ(step(), 16);
    EXPECT_EQ(m.reg_a, 0x42);
    EXPECT_EQ(step(), 12);
    // LDH addresses 0xFF00 + n, and the result is checked in m.memory rather than through the page
    // table.
    EXPECT_EQ(m.memory[0xFF80], 0x42);
    step();
    // The unchecked step is LD C,81, so LD (C),A then writes to 0xFF81.
    EXPECT_EQ(step(), 8);
    EXPECT_EQ(m.memory[0xFF81], 0x42);
    m.memory[0xFF81] = 0x66;
    EXPECT_EQ(step(), 12);
    EXPECT_EQ(m.reg_a, 0x66);
    m.memory[0xFF81] = 0x67;
    EXPECT_EQ(step(), 8);
    EXPECT_EQ(m.reg_a, 0x67);
    EXPECT_EQ(step(), 12);
    EXPECT_EQ(at(0xC910), 0x5C);
}

TEST_F(Cpu, LdNnSpStoresIntoTheImageEvenInTheRomArea) {
    m.reg_sp = 0xBEEF;
    m.write_mapper = 1;  // a mapper register range must not see it
    m.fit_mapper_handlers();
    load({0x08, 0x00, 0x21});
    EXPECT_EQ(step(), 20);
    EXPECT_EQ(m.rom[0x2100], 0xEF);
    EXPECT_EQ(m.rom[0x2101], 0xBE);
    // rom_bank staying 1 shows the write reached the ROM image and not the mapper's bank register.
    EXPECT_EQ(m.rom_bank, 1);

    // The high byte wraps to address 0.
    fresh();
    m.reg_sp = 0x1234;
    // At 0xFFFF the low byte goes to memory[0xFFFF] and the high byte wraps round into the ROM
    // image at 0x0000.
    load({0x08, 0xFF, 0xFF});
    step();
    EXPECT_EQ(m.memory[0xFFFF], 0x34);
    EXPECT_EQ(m.rom[0x0000], 0x12);
}

// ---- jumps, calls and returns ----

struct BranchCase {
    const char* name;
    u8 code[3];
    int length;
    Flags in;
    u16 pc;
    int clocks;
    // Positive values lower SP by that many bytes; negative values, for pops, raise it.
    int pushed;  // bytes pushed (+) or popped (-)
};

TEST_F(Cpu, BranchesTakenAndUntaken) {
    // JR offsets count from the address after the two-byte instruction. 0xC002 + 5 gives 0xC007,
    // 0xFE (-2) lands back on the JR itself, and 0x80 (-128) gives 0xBF82. Taken or untaken, the
    // costs are JR 12 or 8, JP 16 or 12, CALL 24 or 12, and conditional RET 20 or 8; plain RET
    // costs 16.
    const BranchCase rows[] = {
        {"JR e", {0x18, 0x05}, 2, {0, 0, 0, 0}, 0xC007, 12, 0},
        {"JR e to itself", {0x18, 0xFE}, 2, {0, 0, 0, 0}, 0xC000, 12, 0},
        {"JR e back", {0x18, 0x80}, 2, {0, 0, 0, 0}, 0xBF82, 12, 0},
        {"JR NZ taken", {0x20, 0x10}, 2, {0, 0, 0, 0}, 0xC012, 12, 0},
        {"JR NZ untaken", {0x20, 0x10}, 2, {1, 0, 0, 0}, 0xC002, 8, 0},
        {"JR Z taken", {0x28, 0xFC}, 2, {1, 0, 0, 0}, 0xBFFE, 12, 0},
        {"JR Z untaken", {0x28, 0xFC}, 2, {0, 0, 0, 0}, 0xC002, 8, 0},
        {"JR NC taken", {0x30, 0x01}, 2, {0, 0, 0, 0}, 0xC003, 12, 0},
        {"JR C untaken", {0x38, 0x01}, 2, {0, 0, 0, 0}, 0xC002, 8, 0},
        {"JP nn", {0xC3, 0x34, 0x12}, 3, {0, 0, 0, 0}, 0x1234, 16, 0},
        {"JP NZ taken", {0xC2, 0x34, 0x12}, 3, {0, 0, 0, 0}, 0x1234, 16, 0},
        {"JP NZ untaken", {0xC2, 0x34, 0x12}, 3, {1, 0, 0, 0}, 0xC003, 12, 0},
        {"JP Z taken", {0xCA, 0x34, 0x12}, 3, {1, 0, 0, 0}, 0x1234, 16, 0},
        {"JP NC untaken", {0xD2, 0x34, 0x12}, 3, {0, 0, 0, 1}, 0xC003, 12, 0},
        {"JP C taken", {0xDA, 0x34, 0x12}, 3, {0, 0, 0, 1}, 0x1234, 16, 0},
        {"JP (HL)", {0xE9}, 1, {0, 0, 0, 0}, 0xC123, 4, 0},
        {"CALL nn", {0xCD, 0x00, 0x40}, 3, {0, 0, 0, 0}, 0x4000, 24, 2},
        {"CALL NZ taken", {0xC4, 0x00, 0x40}, 3, {0, 0, 0, 0}, 0x4000, 24, 2},
        {"CALL Z untaken", {0xCC, 0x00, 0x40}, 3, {0, 0, 0, 0}, 0xC003, 12, 0},
        {"CALL NC untaken", {0xD4, 0x00, 0x40}, 3, {0, 0, 0, 1}, 0xC003, 12, 0},
        {"CALL C taken", {0xDC, 0x00, 0x40}, 3, {0, 0, 0, 1}, 0x4000, 24, 2},
        {"RET", {0xC9}, 1, {0, 0, 0, 0}, 0x5678, 16, -2},
        {"RET NZ taken", {0xC0}, 1, {0, 0, 0, 0}, 0x5678, 20, -2},
        {"RET NZ untaken", {0xC0}, 1, {1, 0, 0, 0}, 0xC001, 8, 0},
        {"RET Z taken", {0xC8}, 1, {1, 0, 0, 0}, 0x5678, 20, -2},
        {"RET NC untaken", {0xD0}, 1, {0, 0, 0, 1}, 0xC001, 8, 0},
        {"RET C taken", {0xD8}, 1, {0, 0, 0, 1}, 0x5678, 20, -2},
        {"RST 00", {0xC7}, 1, {0, 0, 0, 0}, 0x0000, 16, 2},
        {"RST 18", {0xDF}, 1, {0, 0, 0, 0}, 0x0018, 16, 2},
        {"RST 38", {0xFF}, 1, {0, 0, 0, 0}, 0x0038, 16, 2},
    };
    for (const BranchCase& r : rows) {
        fresh();
        // HL is the JP (HL) target, and 0x5678 on the stack, low byte first, is what every RET row
        // pops.
        m.reg_hl = 0xC123;
        at(STACK) = 0x78;
        at(STACK + 1) = 0x56;
        for (int i = 0; i < r.length; ++i) at(static_cast<u16>(CODE + i)) = r.code[i];
        set_flags(r.in);
        EXPECT_EQ(step(), r.clocks) << r.name;
        EXPECT_EQ(m.reg_pc, r.pc) << r.name;
        EXPECT_EQ(m.reg_sp, STACK - r.pushed) << r.name;
        if (r.pushed == 2) {
            // The pushed return address must be the byte after the instruction, such as 0xC003 for
            // a CALL.
            const u16 ret = static_cast<u16>(at(STACK - 2) | at(STACK - 1) << 8);
            EXPECT_EQ(ret, CODE + r.length) << r.name << ": return address";
        }
    }
}

// A 16-bit immediate whose bytes lie in two pages takes each from its own page, also where
// the address wraps from FFFF to 0000.
TEST_F(Cpu, WordImmediateAcrossPagesTakesEachByteFromItsPage) {
    // At 0x7FFE the opcode and low byte lie in page 7 and the high byte at 0x8000 in page 8; at
    // 0xFFFE the high byte lies at 0x0000.
    for (const u16 where : {u16{0x7FFE}, u16{0xFFFE}}) {
        fresh();
        load({0x21, 0x34}, where);  // LD HL,nn: the high byte is the next page's first
        // The high byte is written separately, and the u16 cast wraps 0x10000 to 0 for the second
        // case.
        at(static_cast<u16>(where + 2)) = 0x12;
        m.reg_pc = where;
        EXPECT_EQ(step(), 12) << hex(where);
        EXPECT_EQ(m.reg_hl, 0x1234) << hex(where);
        EXPECT_EQ(m.reg_pc, static_cast<u16>(where + 3)) << hex(where);
    }
}

TEST_F(Cpu, EveryRstVector) {
    for (int t = 0; t < 8; ++t) {
        fresh();
        // 0xC7 | t << 3 is RST to t × 8; for example t = 3 gives 0xDF and a jump to 0x0018.
        load({static_cast<u8>(0xC7 | t << 3)});
        step();
        EXPECT_EQ(m.reg_pc, t * 8);
    }
}

// ---- interrupts control, HALT and STOP ----

TEST_F(Cpu, EiTakesEffectAtTheEndOfTheStepDiCancelsIt) {
    // After EI, ei_pending is 1 while IME is still 0; the DI on the next step clears the pending
    // enable before it ever reaches IME.
    load({0xFB, 0xF3});
    EXPECT_EQ(step(), 4);
    EXPECT_EQ(m.ei_pending, 1);
    EXPECT_EQ(m.ime, 0);  // the step's end turns it into IME
    step();
    EXPECT_EQ(m.ei_pending, 0);
    EXPECT_EQ(m.ime, 0);

    fresh();
    m.ime = 1;
    load({0xF3});
    step();
    EXPECT_EQ(m.ime, 0);
}

TEST_F(Cpu, RetiEnablesAtOnce) {
    // RETI pops 0x0200 and sets IME in the same step, with none of EI's delay.
    at(STACK) = 0x00;
    at(STACK + 1) = 0x02;
    load({0xD9});
    EXPECT_EQ(step(), 16);
    EXPECT_EQ(m.reg_pc, 0x0200);
    EXPECT_EQ(m.ime, 1);
}

struct HaltCase {
    const char* name;
    int ime, ei_pending;
    // ie is written to 0xFFFF and iflag to 0xFF0F; an interrupt counts as pending where the two
    // share a set bit.
    u8 ie, iflag;
    int halt_state, ime_after;
};

TEST_F(Cpu, HaltCases) {
    // With IME on, or an EI just before, HALT halts, and the pending EI becomes IME 1. With IME
    // off, 0x04 & 0xE4 enabled and flagged arms the repeat, while 0x04 & 0xE1, enabled but not
    // flagged, waits. With nothing enabled, HALT halts with IME 0.
    const HaltCase rows[] = {
        {"IME on", 1, 0, 0x01, 0xE0, HALT_HALTED, 1},
        {"IME on, pending", 1, 0, 0x01, 0xE1, HALT_HALTED, 1},
        {"EI just before", 0, 1, 0x04, 0xE0, HALT_HALTED, 1},
        {"IME off, pending: repeat", 0, 0, 0x04, 0xE4, HALT_REPEAT_ARMED, 0},
        {"IME off, enabled, none pending: waits", 0, 0, 0x04, 0xE1, HALT_WAITING, 0},
        {"IME off, nothing enabled: halted for good", 0, 0, 0x00, 0xE1, HALT_HALTED, 0},
    };
    for (const HaltCase& r : rows) {
        fresh();
        m.ime = r.ime;
        m.ei_pending = r.ei_pending;
        m.memory[0xFFFF] = r.ie;
        m.memory[0xFF0F] = r.iflag;
        load({0x76});
        EXPECT_EQ(step(), 4) << r.name;
        EXPECT_EQ(m.halt_state, r.halt_state) << r.name;
        EXPECT_EQ(m.ime, r.ime_after) << r.name;
        // HALT always uses up a pending EI, whichever state it ends in.
        EXPECT_EQ(m.ei_pending, 0) << r.name;
        EXPECT_EQ(m.reg_pc, CODE + 1) << r.name;
    }
}

TEST_F(Cpu, HaltRepeatReadsTheNextByteTwice) {
    // IME off with interrupt 0x04 both enabled and flagged arms the repeat. The byte after HALT
    // then runs without PC moving past it: INC A takes A from 0x10 to 0x11 with PC still at CODE +
    // 1, and the next step runs it again to 0x12 at CODE + 2.
    m.memory[0xFFFF] = 0x04;
    m.memory[0xFF0F] = 0xE4;
    m.reg_a = 0x10;
    load({0x76, 0x3C, 0x00});  // HALT; INC A
    step();
    step();
    EXPECT_EQ(m.reg_a, 0x11);
    EXPECT_EQ(m.reg_pc, CODE + 1);
    EXPECT_EQ(m.halt_state, HALT_RUNNING);
    step();
    EXPECT_EQ(m.reg_a, 0x12);
    EXPECT_EQ(m.reg_pc, CODE + 2);

    // A two-byte instruction takes its own opcode as the operand.
    fresh();
    m.memory[0xFFFF] = 0x04;
    m.memory[0xFF0F] = 0xE4;
    m.reg_b = 0x00;
    load({0x76, 0x3E, 0x04});  // HALT; LD A,04
    step();
    EXPECT_EQ(step(), 8);
    // LD A,n takes the repeated 0x3E as its operand and costs its usual 8. PC then ends at CODE +
    // 2, so the 0x04 meant as the operand runs next as INC B.
    EXPECT_EQ(m.reg_a, 0x3E);
    EXPECT_EQ(m.reg_pc, CODE + 2);
    step();  // 04 is INC B
    EXPECT_EQ(m.reg_b, 0x01);
}

struct StopCase {
    const char* name;
    int gbc_mode, double_speed;
    // key1 is written to 0xFF4D before STOP, and key1_after is read back from there.
    u8 key1;
    int double_after;
    u8 key1_after;
};

TEST_F(Cpu, StopSwitchesSpeedOnlyWhenArmedOnColor) {
    // On colour with KEY1 bit 0 set, STOP toggles double speed, clears bit 0 and leaves bit 7
    // showing the new speed. Without bit 0 set, or on monochrome, both speed and KEY1 stay as they
    // were.
    const StopCase rows[] = {
        {"Color, armed: to double", 1, 0, 0x01, 1, 0x80},
        {"Color, armed: back to normal", 1, 1, 0x81, 0, 0x00},
        {"Color, not armed", 1, 0, 0x00, 0, 0x00},
        {"Color double, not armed", 1, 1, 0x80, 1, 0x80},
        {"monochrome, armed bit ignored", 0, 0, 0x01, 0, 0x01},
    };
    for (const StopCase& r : rows) {
        fresh();
        m.gbc_mode = r.gbc_mode;
        m.double_speed = r.double_speed;
        m.memory[0xFF4D] = r.key1;
        // STOP is two bytes, so the INC A after it is skipped and A stays 0.
        load({0x10, 0x3C});
        m.reg_a = 0;
        EXPECT_EQ(step(), 4) << r.name;
        EXPECT_EQ(m.double_speed, r.double_after) << r.name;
        EXPECT_EQ(m.memory[0xFF4D], r.key1_after) << r.name;
        EXPECT_EQ(m.reg_pc, CODE + 2) << r.name;
        EXPECT_EQ(m.halt_state, HALT_RUNNING) << r.name;
        EXPECT_EQ(m.reg_a, 0) << r.name << ": the skipped byte is not run";
    }
}

// ---- unknown opcodes ----

const u8 unknown_opcodes[] = {0xD3, 0xDB, 0xDD, 0xE3, 0xE4, 0xEB, 0xEC, 0xED, 0xF4, 0xFC, 0xFD};

TEST_F(Cpu, UnknownOpcodesWithoutTheHaltOptionCostNothing) {
    // Each of these bytes costs 0 clocks and moves PC past one byte. Emulating, the frame counter
    // and the message list must all be left as they were.
    for (u8 op : unknown_opcodes) {
        fresh();
        emulating = 1;
        frames = 0;
        headless_clear_messages();
        load({op});
        EXPECT_EQ(step(), 0) << hex(op);
        EXPECT_EQ(m.reg_pc, CODE + 1) << hex(op);
        EXPECT_EQ(emulating, 1) << hex(op);
        EXPECT_EQ(frames, 0) << hex(op);
        EXPECT_TRUE(headless_messages().empty()) << hex(op);
    }
}

TEST_F(Cpu, UnknownOpcodeWithTheHaltOptionStopsAndSaysWhere) {
    // Message echo is off for the loop and turned back on at the end.
    headless_set_message_echo(false);
    for (u8 op : unknown_opcodes) {
        fresh();
        options->halt_on_unknown_opcode = true;
        emulating = 1;
        frames = 3;
        headless_clear_messages();
        load({op});
        EXPECT_EQ(step(), 0);
        EXPECT_EQ(emulating, 0);
        // Stopping on an unknown opcode also moves the frame counter up by one, from 3 to 4.
        EXPECT_EQ(frames, 4);
        ASSERT_EQ(headless_messages().size(), 1u);
        // The reported PC is c001, one past the opcode at CODE, in lowercase hex; the opcode is
        // printed with %x.
        std::string want = "Unknown opcode! PC:c001, opcode:";
        char code[4];
        std::snprintf(code, sizeof code, "%x", op);
        EXPECT_EQ(headless_messages()[0], want + code);
    }
    headless_set_message_echo(true);
    options->halt_on_unknown_opcode = false;
}

// ---- cheats in the instruction stream ----

using kivo_test::add_cheat_record;

struct CheatFixture : Cpu {
    // Reads one instruction-stream byte through fetch8 with cheats on, as a step would, then
    // writes the registers back so PC's advance lands in m.
    u8 fetch_at(u16 a) {
        m.reg_pc = a;
        cpu_registers r(m);
        const u8 v = cpu_access::fetch8<true>(m, r);
        // Without this store, the reg_pc checks after fetch_at would not see the fetch's advance.
        r.store(m);
        return v;
    }
};

// The instruction stream's byte: the first matching cheat, else the page byte, which it
// leaves as it is.
TEST_F(CheatFixture, FetchSeesTheFirstMatchingCheatOrThePageByte) {
    at(CODE) = 0x10;
    EXPECT_EQ(fetch_at(CODE), 0x10);
    EXPECT_EQ(m.reg_pc, CODE + 1);
    // This cheat carries the compare value 0x11, which the page byte 0x10 fails.
    add_cheat_record(CODE, 0x20, 1, 0x11);  // compare fails
    add_cheat_record(CODE, 0x30);           // first match
    add_cheat_record(CODE, 0x40);
    EXPECT_EQ(fetch_at(CODE), 0x30);
    // CODE + 1 has no cheat and reads the page byte 0.
    EXPECT_EQ(fetch_at(CODE + 1), 0x00);
    EXPECT_EQ(at(CODE), 0x10);
    at(CODE) = 0x11;
    // With the byte now 0x11, the first cheat's compare passes, so it wins over the two later
    // ones.
    EXPECT_EQ(fetch_at(CODE), 0x20);
}

TEST_F(CheatFixture, CheatsReplaceOpcodesImmediatesAndDataButNotWordOperands) {
    load({0x3E, 0x11});  // LD A,11
    add_cheat_record(CODE + 1, 0x22);
    step();
    EXPECT_EQ(m.reg_a, 0x22);

    fresh();
    load({0x3E, 0x11});
    add_cheat_record(CODE, 0x06);  // the opcode itself becomes LD B,n
    step();
    EXPECT_EQ(m.reg_b, 0x11);

    fresh();
    load({0x18, 0x10});  // JR +10
    add_cheat_record(CODE + 1, 0x20);
    step();
    // The replaced offset 0x20 is added to 0xC002, the address after the JR.
    EXPECT_EQ(m.reg_pc, CODE + 2 + 0x20);

    fresh();
    load({0xC3, 0x00, 0x40});  // JP 4000: the address bytes are read raw
    add_cheat_record(CODE + 1, 0x55);
    add_cheat_record(CODE + 2, 0x55);
    step();
    EXPECT_EQ(m.reg_pc, 0x4000);

    fresh();
    load({0x21, 0x00, 0xC9, 0xFA, 0x00, 0xC9});  // LD HL,C900; LD A,(C900)
    at(0xC900) = 0x01;
    // A cheat on LD HL's low operand byte is ignored, since word operands are read raw; the data
    // cheat at 0xC900 still applies.
    add_cheat_record(CODE + 1, 0x77);
    add_cheat_record(0xC900, 0x99);
    step();
    EXPECT_EQ(m.reg_hl, 0xC900);
    step();
    EXPECT_EQ(m.reg_a, 0x99);  // the data read sees the cheat

    fresh();
    load({0x7E});  // LD A,(HL) with a compare value that does not match
    m.reg_hl = 0xC900;
    at(0xC900) = 0x01;
    // Compare value 0x02: the byte 0x01 fails it, so the load sees the page byte.
    add_cheat_record(0xC900, 0x99, 1, 0x02);
    step();
    EXPECT_EQ(m.reg_a, 0x01);
    at(0xC900) = 0x02;
    // PC is rewound to run the same LD A,(HL) again, now that the byte matches the compare value.
    m.reg_pc = CODE;
    step();
    EXPECT_EQ(m.reg_a, 0x99);
    EXPECT_EQ(at(0xC900), 0x02);  // the image itself is never changed
}

}  // namespace
