// Multicart mappers on bank-numbered images: game selects move the whole 32 KB view, later bank
// writes count from the game's base (or absolutely), locks and counters hold, crafted bases stay
// inside the image, and the poke board's armed select does not outlive its image.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "GB.h"
#include "mapper_fixture.h"

namespace {

using namespace mapper_test;

const cart_spec eight_in_1_8k = sized(eight_in_1, 4, 2);
const cart_spec mmm01_8k = sized(mmm01, 6, 2);
// Headers that claim far more than the 64 KB image holds.
const cart_spec poke_small = sized(poke, 7, 3, 64);
const cart_spec mmm01_small = sized(mmm01, 8, 3, 64);
const cart_spec eight_in_1_small = sized(eight_in_1, 8, 3, 64);

const bank_case select_cases[] = {
    {"BC game 3 at 0xC0000", bc, {{0x4000, 3}}, 0x30, 0x31, 0, any, 3},
    {"BC banks count from the game", bc, {{0x4000, 3}, {0x2000, 0}}, 0x30, 0x31, 0, 0x31},
    {"BC bank uses 4 bits", bc, {{0x4000, 3}, {0x2000, 0x15}}, 0x30, 0x35, 0, 0x35},
    {"BC select at 0x5FFF", bc, {{0x5FFF, 0x11}}, 0x10, 0x11, 0, any, 1},
    {"BC ignores 0x4001", bc, {{0x4001, 2}}, 0, 1, 0, 1, 0},
    {"BC selects again at any time", bc, {{0x4000, 3}, {0x4000, 1}}, 0x10, 0x11, 0, any, 1},

    {"8in1 three selects", eight_in_1, {{0x4000, 3}, {0x4000, 5}, {0x4000, 7}}, 7, 8, 0, 1, 7, any, any, 3},
    {"8in1 fourth 0x4000 write is a RAM bank", eight_in_1,
     {{0x4000, 3}, {0x4000, 5}, {0x4000, 7}, {0x4000, 2}}, 7, 8, 2, 1, 7, any, any, 3},
    {"8in1 banks count from the base", eight_in_1, {{0x4000, 5}, {0x2000, 0}}, 5, 6, 0, 1, 5},
    {"8in1 bank uses 5 bits", eight_in_1, {{0x4000, 2}, {0x2000, 0x23}}, 2, 5, 0, 3},
    {"8in1 other 0x4000-0x5FFF writes are RAM banks", eight_in_1, {{0x4001, 3}}, 0, 1, 3, any, 0, any, any, 0},
    {"8in1 RAM bank on an 8 KB cartridge stays in the image", eight_in_1_8k, {{0x5000, 3}}, 0, 1, machine::flat},

    {"8in1 has no RAM enable", eight_in_1, {{0x0000, 0x0A}}, 0, 1, 0, any, any, 0},
    {"MMM01 has no RAM enable", mmm01, {{0x0000, 0x0A}}, 0, 1, 0, any, any, 0},
    {"MMM01 base drops bit 4", mmm01, {{0x5FFF, 0x3F}}, 0x2F, 0x30, 0, any, 0x2F, any, any, 1},
    {"MMM01 locked: 0x5FFF selects a RAM bank", mmm01, {{0x5FFF, 0x3F}, {0x5FFF, 0x01}}, 0x2F, 0x30, 1, any, 0x2F},
    {"MMM01 locked, 8 KB RAM: nothing", mmm01_8k, {{0x5FFF, 0x3F}, {0x5FFF, 0x01}}, 0x2F, 0x30, machine::flat},
    {"MMM01 banks count from the base", mmm01, {{0x5FFF, 0x20}, {0x2000, 0x10}}, 0x20, 0x30, 0, 0x10},
    {"MMM01 bank 0 is 1", mmm01, {{0x5FFF, 0x02}, {0x2000, 0}}, 2, 3, 0, 1},
    {"MMM01 RAM bank at 0x4000", mmm01, {{0x5FFF, 1}, {0x4000, 7}}, 1, 2, 3},

    {"MK12 select 6 is the game at 0x44000", mk12, {{0x5000, 6}}, 0x11, 0x12, 0, any, 0x11},
    {"MK12 banks count from the base", mk12, {{0x5000, 6}, {0x2000, 3}}, 0x11, 0x14, 0, 0x14},
    {"MK12 base 3", mk12, {{0x5000, 3}, {0x2000, 0}}, 3, 4, 0, 4},
    {"MK12 ignores 0x5001", mk12, {{0x5001, 1}}, 0, 1, 0, 1, 0},

    {"poke armed select 1 maps bank 2", poke, {{0x0000, 0xC0}, {0xA100, 1}}, 2, 3, 0, 1, 2},
    {"poke unarmed 0xA100 is a store", poke, {{0x0000, 0x0A}, {0xA100, 1}}, 0, 1, 0, 1, 0},
    {"poke other values select base 0x42", poke, {{0x0000, 0xC0}, {0xA100, 7}}, 0x42, 0x43, 0, any, 0x42},
    {"poke base 0x42 plus 0x7F is masked", poke, {{0x0000, 0xC0}, {0xA100, 7}, {0x2000, 0x7F}}, 0x42, 0x41, 0, 0xC1},
    {"poke 0xC0 locks on the current base", poke,
     {{0x0000, 0xC0}, {0xA100, 1}, {0x2000, 5}, {0xA100, 0xC0}, {0xA100, 7}}, 2, 3, 0, 7, 2, any, any, 1},
    {"poke RAM banks", poke, {{0x4000, 2}}, 0, 1, 2},

    // Crafted selects on a small image: the pages wrap inside the buffer.
    {"poke base 0x42 on 64 KB", poke_small, {{0x0000, 0xC0}, {0xA100, 7}}, 2, 3, 0},
    {"MMM01 base 0x2F on 64 KB", mmm01_small, {{0x5FFF, 0x2F}}, 3, 0, 0},
    {"8in1 odd base at the image's end", eight_in_1_small, {{0x4000, 0x1F}}, 3, 0, 0},
    {"8in1 bank past the image", eight_in_1_small, {{0x4000, 0x1F}, {0x2000, 0x1F}}, 3, 2, 0},
};

TEST(Multicarts, SelectGamesAndBanksAsEachBoardDoes) {
    for (const bank_case& c : select_cases) expect_banks(c);
}

TEST(Multicarts, SelectWritesAreNotStoredButLaterWindowWritesAre) {
    machine t(poke);
    t.m->cart_ram[0x100] = 0x5A;
    t.write(0x0000, 0xC0);
    t.write(0xA100, 1);
    EXPECT_EQ(t.m->cart_ram[0x100], 0x5A) << "the select keeps 0xA100's content";
    t.write(0xA100, 0xC0);
    EXPECT_EQ(t.m->cart_ram[0x100], 0x5A);
    t.write(0xA100, 0x33);
    EXPECT_EQ(t.m->cart_ram[0x100], 0x33) << "locked: an ordinary store";
    EXPECT_EQ(t.bank_at(0), 2);

    // The lock and the 8in1 count last until the machine reset clears them.
    t.m->memory_variables_reset();
    t.write(0x0000, 0xC0);
    t.write(0xA100, 7);
    EXPECT_EQ(t.bank_at(0), 0x42);

    machine e(eight_in_1);
    for (u8 v : {1, 2, 3}) e.write(0x4000, v);
    e.m->memory_variables_reset();
    e.write(0x4000, 9);
    EXPECT_EQ(e.bank_at(0), 9);
}

TEST(Multicarts, BanksBeforeAnySelectShowTheMenu) {
    for (const cart_spec& c : {bc, eight_in_1, mmm01, mk12, poke}) {
        machine t(c);
        t.write(0x2000, 3);
        EXPECT_EQ(t.bank_at(0), 0) << "write_mapper " << c.write_mapper;
        EXPECT_EQ(t.bank_at(4), 3) << "write_mapper " << c.write_mapper;
    }
}

// The armed select is one flag for both machines and survives resets, but a new image clears it:
// one game's arming write cannot turn the next game's first 0xA100 store into a select.
TEST(Multicarts, NewImageDisarmsThePokeSelect) {
    machine t(poke);
    t.write(0x0000, 0xC0);
    ASSERT_EQ(bank0_change, 1);
    t.m->memory_variables_reset();
    EXPECT_EQ(bank0_change, 1) << "a reset keeps it";

    std::vector<u8> image(0x8000, 0);
    kivo_test::set_title(image, "SGBPACK");
    const std::string path = kivo_test::write_temporary_file(image, "/tmp/kivo-multicart-XXXXXX");
    ASSERT_FALSE(path.empty());
    const bool loaded = t.m->load_rom(path.c_str());
    std::remove(path.c_str());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(bank0_change, 0);
    t.m->mem_map.set(10, t.m->memory + 0xA000);
    t.m->writememory_poke(0xA100, 7);
    EXPECT_EQ(t.m->memory[0xA100], 7) << "an ordinary store";
    EXPECT_EQ(t.m->bank_high, 0);
}

}  // namespace
