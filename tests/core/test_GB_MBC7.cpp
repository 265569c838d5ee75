// MBC7: scripted EEPROM sessions through the port at 0xA080 (read, write, erase, write all, erase
// all, write enable and disable), the sensor and port register window, the bank register, and
// the tilt that follows the held directions once a frame.
#include <gtest/gtest.h>

#include <vector>

#include "GB.h"
#include "mapper_fixture.h"

namespace {

using namespace mapper_test;

//                     wm rm kind rom ram
const cart_spec mbc7{MAPPER_MBC7, READ_MBC7, KIND_MBC7, 4, 0};

// Drives the port as a game does: bit 7 chip select, bit 6 clock, bit 1 data in.
struct Eeprom : ::testing::Test {
    machine t{mbc7};

    void port(int cs, int clk, int di) { t.write(0xA080, static_cast<u8>(cs << 7 | clk << 6 | di << 1)); }
    // Chip select dropped and raised again, clock low.
    void reselect() {
        port(0, 0, 0);
        port(1, 0, 0);
    }
    // One bit in on a rising clock edge.
    void bit_in(int di) {
        port(1, 0, di);
        port(1, 1, di);
    }
    void bits_in(unsigned value, int count) {
        for (int i = count - 1; i >= 0; --i) bit_in((value >> i) & 1);
    }
    // Start bit, 2-bit opcode, 8-bit address.
    void command(int opcode, int address) {
        bit_in(1);
        bits_in(static_cast<unsigned>(opcode), 2);
        bits_in(static_cast<unsigned>(address), 8);
    }
    // One bit out on a falling clock edge (the clock rises again after it).
    int bit_out() {
        port(1, 0, 0);
        const int b = t.read(0xA080);
        port(1, 1, 0);
        return b;
    }
    int read_word(int address) {
        reselect();
        command(2, address);
        bit_in(0);  // the dummy bit
        int word = 0;
        for (int i = 0; i < 16; ++i) word = word << 1 | bit_out();
        return word;
    }
    void enable(bool on) {
        reselect();
        command(0, on ? 0xC0 : 0x00);
    }
    // A write-type command: 16 data bits, then chip select dropped and raised to end it.
    int finish_write(unsigned data) {
        bits_in(data, 16);
        const int busy = t.read(0xA080);
        reselect();
        return busy;
    }
    int word(int address) const { return t.m->memory[0xA000 + 2 * address] << 8 | t.m->memory[0xA001 + 2 * address]; }
    void set_word(int address, int value) {
        t.m->memory[0xA000 + 2 * address] = static_cast<u8>(value >> 8);
        t.m->memory[0xA001 + 2 * address] = static_cast<u8>(value);
    }
};

TEST_F(Eeprom, ReadsAWordMostSignificantBitFirst) {
    set_word(5, 0xBEEF);
    set_word(200, 0x1234);
    EXPECT_EQ(read_word(5), 0xBEEF);
    EXPECT_EQ(t.m->mbc7_state, 0);
    EXPECT_EQ(read_word(200), 0x1234) << "the upper half is addressed too";
}

// The memory reset leaves the EEPROM erased: every word of a cartridge without a battery file reads
// 0xFFFF through the port.
TEST_F(Eeprom, AFreshEepromReadsAllOnes) {
    for (int a : {0, 1, 127, 128, 255}) EXPECT_EQ(read_word(a), 0xFFFF) << a;
}

TEST_F(Eeprom, WritesOnlyWhileEnabled) {
    enable(true);
    EXPECT_EQ(t.m->mbc7_write_enable, 1);
    reselect();
    command(1, 7);
    EXPECT_EQ(finish_write(0xCAFE), 0) << "busy until chip select rises";
    EXPECT_EQ(t.read(0xA080), 1) << "ready";
    EXPECT_EQ(word(7), 0xCAFE);
    EXPECT_EQ(read_word(7), 0xCAFE);

    reselect();
    command(1, 250);
    finish_write(0x0BAD);
    EXPECT_EQ(word(250), 0x0BAD);

    enable(false);
    EXPECT_EQ(t.m->mbc7_write_enable, 0);
    reselect();
    command(1, 7);
    finish_write(0x1111);
    EXPECT_EQ(word(7), 0xCAFE) << "writing disabled";
    EXPECT_EQ(t.read(0xA080), 1);
}

TEST_F(Eeprom, ErasesOneWordOrAll) {
    set_word(9, 0x1234);
    enable(true);
    reselect();
    command(3, 9);
    finish_write(0);
    EXPECT_EQ(word(9), 0xFFFF);

    reselect();
    command(0, 0x40);  // write all
    finish_write(0xA55A);
    for (int a : {0, 64, 127, 128, 255}) EXPECT_EQ(word(a), 0xA55A) << a;

    // Erase all; the chip-select rise that ends it stores the shifted-in bits at its address.
    reselect();
    command(0, 0x85);
    finish_write(0x0102);
    for (int a : {0, 64, 255}) EXPECT_EQ(word(a), 0xFFFF) << a;
    EXPECT_EQ(word(0x85), 0x0102);

    enable(false);
    reselect();
    command(0, 0x40);
    finish_write(0);
    EXPECT_EQ(word(0), 0xFFFF) << "write all while disabled";
}

TEST_F(Eeprom, ChipSelectDropsAnUnfinishedCommand) {
    set_word(3, 0x4321);
    enable(true);
    reselect();
    command(1, 3);
    bits_in(0x00, 8);
    reselect();
    EXPECT_EQ(t.m->mbc7_state, 0);
    EXPECT_EQ(t.m->mbc7_idle, 1);
    EXPECT_EQ(word(3), 0x4321);
    EXPECT_EQ(read_word(3), 0x4321) << "the next command starts afresh";

    // Zeros while idle are no start bit.
    reselect();
    bits_in(0, 5);
    EXPECT_EQ(t.m->mbc7_state, 0);
}

TEST_F(Eeprom, RegisterWindowAndStores) {
    sensorX = 0x812;
    sensorY = 0x7A3;
    t.m->mbc7_value = 1;
    const struct {
        u16 address;
        int value;
    } reads[] = {
        {0xA000, 0x00}, {0xA010, 0x00}, {0xA060, 0x00}, {0xA070, 0x00}, {0xA020, 0x12}, {0xA123, 0x12},
        {0xA030, 0x08}, {0xA040, 0xA3}, {0xA050, 0x07}, {0xA080, 1},    {0xB080, 1},    {0xA090, 0xFF},
        {0xBFFF, 0xFF},
    };
    for (const auto& r : reads) EXPECT_EQ(t.read(r.address), r.value) << std::hex << r.address;

    const std::vector<u8> before(t.m->memory + 0xA000, t.m->memory + 0xC000);
    for (u16 a : {0xA000, 0xA010, 0xA081, 0xB080, 0xBFFF}) t.write(a, 0xC2);
    EXPECT_EQ(std::vector<u8>(t.m->memory + 0xA000, t.m->memory + 0xC000), before);
    EXPECT_EQ(t.m->mbc7_cs, 0) << "0xB080 is not the port";
    sensorX = sensorY = 2047;
}

TEST_F(Eeprom, BankRegisterAndRamEnable) {
    t.write(0x2000, 0);
    EXPECT_EQ(t.bank_at(4), 1);
    t.write(0x2000, 0x85);
    EXPECT_EQ(t.bank_at(4), 5);
    machine large(sized(mbc7, 6, 0));  // 2 MB: banks up to 0x7F
    large.write(0x2000, 0xC5);
    EXPECT_EQ(large.bank_at(4), 0x45) << "bit 6 counts, bit 7 does not";
    t.m->ram_enabled = 1;
    t.write(0x4000, 0x40);
    EXPECT_EQ(t.m->ram_enabled, 0);
    t.write(0x0000, 0x0A);
    EXPECT_EQ(t.m->ram_enabled, 0) << "no RAM enable on this board";
}

// ---- tilt ----

struct Tilt : ::testing::Test {
    void SetUp() override { reset(2047, 2047); }
    void TearDown() override { reset(2047, 2047); }
    static void reset(int x, int y) {
        sensorX = x;
        sensorY = y;
        for (int& d : sensor_dir) d = 0;
    }
};

TEST_F(Tilt, HeldDirectionMovesThreeAFrameAndReleaseDriftsBack) {
    sensor_dir[0] = 1;
    std::vector<int> seen;
    for (int i = 0; i < 3; ++i) {
        check_sensor();
        seen.push_back(sensorX);
    }
    EXPECT_EQ(seen, (std::vector<int>{2050, 2053, 2056}));
    for (int i = 0; i < 60; ++i) check_sensor();
    EXPECT_EQ(sensorX, 2197) << "the upper end";
    EXPECT_EQ(sensorY, 2047);

    sensor_dir[0] = 0;
    check_sensor();
    EXPECT_EQ(sensorX, 2195);
    for (int i = 0; i < 100; ++i) check_sensor();
    EXPECT_EQ(sensorX, 2047) << "back at the centre, and it stays";

    sensor_dir[3] = 1;
    for (int i = 0; i < 100; ++i) check_sensor();
    EXPECT_EQ(sensorY, 1897) << "the lower end";
    sensor_dir[3] = 0;
    check_sensor();
    EXPECT_EQ(sensorY, 1899);
}

TEST_F(Tilt, TurningJumpsPastTheCentre) {
    const struct {
        int start;
        int plus, minus;
        int expected;
    } cases[] = {
        {1950, 1, 0, 2057},  // from -X held to +X
        {2100, 0, 1, 2037},  // from +X held to -X
        {2100, 1, 1, 2103},  // both: +X wins
        {2048, 0, 0, 2047},  // one step above the centre drifts onto it
    };
    for (const auto& c : cases) {
        reset(c.start, c.start);
        sensor_dir[0] = sensor_dir[2] = c.plus;
        sensor_dir[1] = sensor_dir[3] = c.minus;
        check_sensor();
        EXPECT_EQ(sensorX, c.expected) << c.start;
        EXPECT_EQ(sensorY, c.expected) << "Y follows the same rule";
    }
}

}  // namespace
