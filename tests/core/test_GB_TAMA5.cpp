// TAMA5: ROM banks, the RAM byte by byte, the clock set and read through the registers, and the
// clock on a host time the test sets.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "GB.h"
#include "mapper_fixture.h"

namespace {

using namespace mapper_test;

//                     wm rm kind rom ram
const cart_spec tama5{MAPPER_TAMA5, READ_TAMA5, KIND_TAMA5, 5, 0};

struct Tama5 : Clock {
    std::unique_ptr<machine> t;
    void SetUp() override {
        Clock::SetUp();
        t = std::make_unique<machine>(tama5);
        t->m->rtc.last_time = static_cast<int32_t>(fake_now);
    }
    void reg(int r, u8 value) {
        t->write(0xA001, static_cast<u8>(r));
        t->write(0xA000, value);
    }
    u8 read_reg(int r) {
        t->write(0xA001, static_cast<u8>(r));
        return t->read(0xA000);
    }
    // A clock value through register 0x0C, chosen by registers 4, 6 and 7.
    u8 clock(int r4, int r6 = 0, int r7 = 0) {
        reg(4, static_cast<u8>(r4));
        reg(6, static_cast<u8>(r6));
        reg(7, static_cast<u8>(r7));
        return read_reg(0x0C);
    }
};

TEST_F(Tama5, RomBanksFromTwoRegisters) {
    reg(0, 0x05);
    reg(1, 1);
    EXPECT_EQ(t->bank_at(4), 0x15);
    EXPECT_EQ(t->m->rom_bank, 0x15);
    reg(0, 0xF0);
    EXPECT_EQ(t->bank_at(4), 0x10) << "bank 0 of the upper half is allowed";
    t->write(0x2000, 3);
    EXPECT_EQ(t->bank_at(4), 0x10) << "nothing in the ROM area";
    EXPECT_EQ(t->bank_at(0), 0);
}

TEST_F(Tama5, RamByteByByte) {
    reg(4, 0x03);
    reg(6, 0x01);
    reg(7, 0x02);
    reg(5, 0x0A);
    EXPECT_EQ(t->m->memory[0xA012], 0xA3);
    reg(4, 0);
    EXPECT_EQ(read_reg(0x0D), 0xA3);
    EXPECT_EQ(read_reg(0x0A), 0x01) << "ready";
    EXPECT_EQ(t->read(0xA012), 0xA3) << "other addresses read the window";

    // A write of register 2 stores into the window's first byte.
    reg(2, 0x77);
    EXPECT_EQ(t->m->memory[0xA000], 0x77);
}

// Registers 6 and 7 are bytes, also when a save state restores them: the RAM write at the largest
// address they can form stays in the cartridge RAM window.
static_assert(sizeof(gb_system::tama_reg6) == 1 && sizeof(gb_system::tama_reg7) == 1);

TEST_F(Tama5, RamAddressStaysInsideTheWindow) {
    reg(6, 0xFF);
    reg(7, 0xFF);
    reg(4, 1);
    std::vector<u8> after_window(t->m->memory + 0xC000, t->m->memory + 0xC100);
    reg(5, 0xF);
    EXPECT_EQ(t->m->memory[0xA000 + 0xFF * 16 + 0xFF], 0xF1);
    EXPECT_EQ(std::vector<u8>(t->m->memory + 0xC000, t->m->memory + 0xC100), after_window);
    reg(4, 0);
    EXPECT_EQ(read_reg(0x0D), t->m->memory[0xA000 | 0xFF0 | 0xFF]);
}

TEST_F(Tama5, TimeSetSequence) {
    t->m->rtc.minutes = 7;
    t->m->rtc.last_time = 5;
    const u8 writes[] = {0, 1, 9, 9, 9, 2, 1, 5, 2, 4, 1, 9, 9};
    for (u8 v : writes) reg(5, v);
    EXPECT_EQ(t->m->tama_month, 12);
    EXPECT_EQ(t->m->rtc.days, 25);
    EXPECT_EQ(t->m->rtc.minutes, 40);
    EXPECT_EQ(t->m->rtc.hours, 10);
    EXPECT_EQ(t->m->rtc.last_time, fake_now) << "the clock stands during the sequence";
    EXPECT_EQ(t->m->tama_write_count, 0) << "the thirteenth write ends it";
    EXPECT_EQ(t->m->tama_time_flags, 0);

    // Wrong order: the pair starts over and no clock field changes.
    reg(5, 1);
    reg(5, 0);
    EXPECT_EQ(t->m->tama_write_count, 0);
    reg(5, 3);
    reg(5, 3);
    reg(5, 3);
    reg(5, 3);
    reg(5, 3);
    reg(5, 3);
    EXPECT_EQ(t->m->tama_month, 12);
    EXPECT_EQ(t->m->rtc.days, 25);
}

// Minutes and hours read as decimal digits: units through 0x0C, tens through 0x0D.
TEST_F(Tama5, ClockDigitsAreDecimal) {
    const struct {
        int value, tens, units;
    } cases[] = {{0, 0, 0}, {9, 0, 9}, {10, 1, 0}, {16, 1, 6}, {25, 2, 5}, {40, 4, 0}, {59, 5, 9}, {60, 6, 0}, {0x1FF, 25, 5}};
    for (const auto& c : cases) {
        for (int r7 : {6, 7}) {
            SCOPED_TRACE(testing::Message() << c.value << (r7 == 6 ? " minutes" : " hours"));
            t->m->rtc = rtc_of(0, 0, 0, 1, 0, static_cast<int32_t>(fake_now));
            (r7 == 6 ? t->m->rtc.minutes : t->m->rtc.hours) = c.value;
            EXPECT_EQ(clock(1, 4, r7), c.units);
            reg(4, 1);
            EXPECT_EQ(read_reg(0x0D), c.tens);
        }
    }
    t->m->rtc.hours = 23;
    EXPECT_EQ(clock(1, 3, 7), 0) << "register 6 not 4";
    EXPECT_EQ(clock(1, 4, 5), 0);
    reg(7, 5);
    EXPECT_EQ(read_reg(0x0D), 0);
}

// A time set reads back as it was set: 10:40 on the 25th of December.
TEST_F(Tama5, TimeSetReadsBackAsSet) {
    for (u8 v : {0, 1, 9, 9, 9, 2, 1, 5, 2, 4, 1, 9, 9}) reg(5, v);
    EXPECT_EQ(clock(1, 4, 6), 0) << "minute units";
    reg(4, 1);
    EXPECT_EQ(read_reg(0x0D), 4) << "minute tens";
    EXPECT_EQ(clock(1, 4, 7), 0) << "hour units";
    reg(4, 1);
    EXPECT_EQ(read_reg(0x0D), 1) << "hour tens";
    EXPECT_EQ(clock(7), 5) << "day units";
    EXPECT_EQ(clock(8), 2) << "day tens";
    EXPECT_EQ(clock(9), 12) << "month";
}

TEST_F(Tama5, ClockValuesByRegister4) {
    t->m->rtc.days = 31;
    t->m->tama_month = 7;
    EXPECT_EQ(clock(7), 1) << "day units";
    EXPECT_EQ(clock(8), 3) << "day tens";
    EXPECT_EQ(clock(9), 7);
    for (int r4 : {2, 3, 6, 10, 0xFF}) EXPECT_EQ(clock(r4), 0) << r4;

    t->m->rtc.seconds = 10;
    t->m->tama_last_seconds = 0;
    EXPECT_EQ(clock(0), 9);
    EXPECT_EQ(clock(0), 0xFF) << "the same second";
    fake_now += 1;
    EXPECT_EQ(clock(0), 0) << "one second later";
    t->m->rtc.seconds = 0;
    EXPECT_EQ(clock(0), 0);
    EXPECT_EQ(t->m->tama_last_seconds, 0);
}

struct tama_time_case {
    const char* name;
    int s, m, h, d, month;
    int64_t elapsed;
    int es, em, eh, ed, emonth;
};

TEST_F(Tama5, ClockFollowsTheHostTime) {
    const tama_time_case cases[] = {
        {"an hour past 23:00", 0, 0, 23, 5, 3, 3600, 0, 0, 0, 6, 3},
        {"day 30 plus one", 0, 0, 0, 30, 4, 86400, 0, 0, 0, 31, 4},
        {"day 31 plus one", 0, 0, 0, 31, 4, 86400, 0, 0, 0, 1, 5},
        {"month 12 plus one", 0, 0, 0, 31, 12, 86400, 0, 0, 0, 1, 1},
        {"one month per update", 0, 0, 0, 1, 1, 86400LL * 70, 0, 0, 0, 40, 2},
        {"seconds and minutes carry once", 59, 59, 0, 1, 1, 1, 0, 0, 1, 1, 1},
        {"host time went back", 1, 2, 3, 4, 5, -100, 1, 2, 3, 4, 5},
    };
    for (const tama_time_case& c : cases) {
        SCOPED_TRACE(c.name);
        rtc_state& r = t->m->rtc;
        r.seconds = c.s;
        r.minutes = c.m;
        r.hours = c.h;
        r.days = c.d;
        t->m->tama_month = c.month;
        r.last_time = static_cast<int32_t>(fake_now);
        fake_now += c.elapsed;
        clock(0x0B);
        EXPECT_EQ(r.seconds, c.es);
        EXPECT_EQ(r.minutes, c.em);
        EXPECT_EQ(r.hours, c.eh);
        EXPECT_EQ(r.days, c.ed);
        EXPECT_EQ(t->m->tama_month, c.emonth);
        EXPECT_EQ(r.last_time, static_cast<int32_t>(fake_now));
    }
    // The units digit of the hours after one hour from 23:00 reads 0.
    t->m->rtc = rtc_of(0, 0, 23, 5, 0, static_cast<int32_t>(fake_now));
    fake_now += 3600;
    EXPECT_EQ(clock(1, 4, 7), 0);
    EXPECT_EQ(t->m->rtc.days, 6);
}

// Counters from a crafted battery file: every update and read stays defined (run under UBSan),
// the digits read stay digits, and the time set replaces what the file held.
TEST_F(Tama5, CraftedCountersDoNotOverflow) {
    auto read_every_register_4 = [&](int r7) {
        for (int r4 = 0; r4 < 10; ++r4) {
            const int value = clock(r4, 4, r7);
            SCOPED_TRACE(testing::Message() << "register 4 = " << r4 << ", register 7 = " << r7);
            if (r4 == 1 || r4 == 7) {
                EXPECT_LE(value, 9) << "a units digit";
            } else if (r4 == 8) {
                EXPECT_LE(value, 25) << "the tens of a byte";
            }
            if (r4 == 1) {
                EXPECT_LE(read_reg(0x0D), 25) << "the tens of minutes or hours";
            }
        }
    };
    t->m->rtc = rtc_of(INT_MAX, INT_MAX, INT_MAX, INT_MAX, 0, 0);
    t->m->tama_month = INT_MAX;
    fake_now = 0x7FFFFFFF;
    read_every_register_4(6);
    EXPECT_EQ(t->m->rtc.last_time, 0x7FFFFFFF) << "brought up to the host time";
    EXPECT_NE(t->m->rtc.seconds, INT_MAX) << "the counters moved on";

    // A time base one second ahead of the host: the clock does not run backwards.
    t->m->rtc = rtc_of(INT_MIN, INT_MIN, INT_MIN, INT_MIN, 0, INT_MIN);
    t->m->tama_month = INT_MIN;
    read_every_register_4(7);
    EXPECT_EQ(t->m->rtc.seconds, INT_MIN);
    EXPECT_EQ(t->m->rtc.days, INT_MIN);
    EXPECT_EQ(t->m->rtc.last_time, 0x7FFFFFFF);

    // A time set with the largest bytes: month and day from the written digits alone.
    for (u8 v : {0, 1, 9, 9, 9, 0xFF, 0xFF, 0xFF, 0xFF}) reg(5, v);
    EXPECT_EQ(t->m->tama_month, 0xFF + 0xFF * 10);
    EXPECT_EQ(t->m->rtc.days, 0xFF + 0xFF * 10);
    EXPECT_EQ(t->m->tama_write_count, 9) << "the sequence goes on";
}

}  // namespace
