// Game Genie decoding, refusals and removal.
#include <gtest/gtest.h>

#include <string>

#include "cheats.h"

namespace {

// Fixture empties the global cheat list and every slot before each test, so the count and slot 0
// start from a known state; the table-driven test calls SetUp itself to reset between rows.
struct CheatList : ::testing::Test {
    void SetUp() override {
        number_of_cheats = 0;
        for (auto& c : cheat) c = cheat_record{};
    }
    // The literal is copied into a std::string so add_cheat gets a writable char buffer; the
    // result says whether the code was taken into the list.
    static bool add(std::string text) { return add_cheat(text.data()); }
};

struct Decoded {
    const char* code;
    int new_value, address, compare_value, has_compare;
};

TEST_F(CheatList, DecodesLongAndShortCodesInEitherCase) {
    // A three-group code carries a compare value and a two-group code has has_compare 0; the
    // lowercase rows decode to the same numbers as the uppercase ones.
    const Decoded rows[] = {
        {"01F-2A3-4B5", 0x01, 0xCF2A, 0xEB, 1},
        {"3E8-51F-7C1", 0x3E, 0x0851, 0xE6, 1},
        {"01f-2a3", 0x01, 0xCF2A, 0x00, 0},
        {"01f-2a3-4b5", 0x01, 0xCF2A, 0xEB, 1},
    };
    for (const auto& row : rows) {
        SetUp();
        ASSERT_TRUE(add(row.code)) << row.code;
        EXPECT_EQ(cheat[0].new_value, row.new_value) << row.code;
        EXPECT_EQ(cheat[0].address, row.address) << row.code;
        EXPECT_EQ(cheat[0].has_compare, row.has_compare) << row.code;
        if (row.has_compare) {
            EXPECT_EQ(cheat[0].compare_value, row.compare_value) << row.code;
        }
        // The stored text must equal the input exactly, lowercase included.
        EXPECT_STREQ(cheat[0].code, row.code);
        EXPECT_EQ(number_of_cheats, 1);
    }
}

TEST_F(CheatList, RefusesMalformedCodesWithoutChangingTheList) {
    // Each string is tried on an empty list and the count must stay 0, so a refused code never
    // leaves a partial entry behind.
    for (const char* bad : {"01F2A34B5", "01F-2A3-4B", "01G-2A3", "01F+2A3", "01F-2A3+4B5", "",
                            "01F-2A3-4B5-", "01F-2A3-4B5XXXXXXXXXXXXX", "-1F-2A3"}) {
        EXPECT_FALSE(add(bad)) << bad;
        EXPECT_EQ(number_of_cheats, 0) << bad;
    }
    EXPECT_FALSE(add_cheat(nullptr));
}

TEST_F(CheatList, HoldsAtMostTenCodes) {
    // Ten copies of one code are all accepted, so duplicates are not refused; only the eleventh
    // add fails.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(add("01F-2A3"));
    EXPECT_FALSE(add("3E8-51F-7C1"));
    EXPECT_EQ(number_of_cheats, 10);
}

TEST_F(CheatList, RemovalShiftsLaterEntriesDown) {
    ASSERT_TRUE(add("01F-2A3"));
    ASSERT_TRUE(add("3E8-51F-7C1"));
    ASSERT_TRUE(add("01F-2A3-4B5"));
    remove_cheat(0);
    EXPECT_EQ(number_of_cheats, 2);
    EXPECT_STREQ(cheat[0].code, "3E8-51F-7C1");
    EXPECT_STREQ(cheat[1].code, "01F-2A3-4B5");
}

TEST_F(CheatList, RemovalIgnoresAnIndexOutsideTheList) {
    ASSERT_TRUE(add("01F-2A3"));
    // Negative indices and indices at or past the count are ignored; once the list is empty,
    // removing index 0 again changes nothing.
    remove_cheat(-1);
    remove_cheat(1);
    remove_cheat(10);
    EXPECT_EQ(number_of_cheats, 1);
    remove_cheat(0);
    remove_cheat(0);
    EXPECT_EQ(number_of_cheats, 0);
}

TEST(RolL, RotatesTheLowByte) {
    // The rotation stays inside 8 bits: 0x81 by 1 moves bit 7 round to bit 0, giving 0x03, and a
    // count of 8 returns the input unchanged.
    EXPECT_EQ(rol_l(0x81, 1), 0x03);
    EXPECT_EQ(rol_l(0x5A, 0), 0x5A);
    EXPECT_EQ(rol_l(0x45, 6), 0x51);
    EXPECT_EQ(rol_l(0x12, 8), 0x12);
}

}  // namespace
