// The cartridge report: its twelve lines from a header record, the lookups behind
// them, and File > Rom info... on the program with and without a game.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GB.h"
#include "cartridge_report.h"
#include "menu_ids.h"
#include "program_fixture.h"

using kivo_test::Program;

namespace {

// Splits on line feeds and keeps the text after the last one as a final line: "a\nb" gives two
// lines, "a\n" gives "a" and an empty line, and "" gives one empty line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

// A header record whose every field has a known report line; the tests below change one field of a
// fresh copy at a time.
struct rom_info sample_header() {
    struct rom_info info;
    std::snprintf(info.title, sizeof info.title, "%s", "POCKET TEST");
    info.gbc_feature = 1;
    info.new_licensee = 0x3031;
    info.sgb_feature = 1;
    info.cart_type = 0x1B;
    // Code 5 gives 1024 KBytes, the same as romsize(5).
    info.rom_size_code = 5;
    info.rom_size_byte = 5;
    info.ram_size_code = 5;
    info.country = 0;
    info.licensee = 0x0A;
    info.version = 0x0A;
    info.complement_check = 0x9E;
    info.complement_ok = 1;
    // The report prints hex fields without leading zeros, so 0x0BEE shows as "BEE".
    info.checksum = 0x0BEE;
    return info;
}

// Comparing whole vectors also checks that there are exactly twelve lines and that they come in
// this order.
TEST(CartridgeReport, TwelveLinesInTheirFormat) {
    const auto lines = lines_of(cartridge_report_text(sample_header()));
    // Tabs are part of the fixed format: two tabs after "Country:" and "Version:", none after
    // "Complement check:".
    const std::vector<std::string> expected = {
        "Rom name: \tPOCKET TEST",      "GBC feature: \tyes",   "New Licensee: \t3031",
        "SGB feature: \tyes",           "Cartridge Type: \t1B", "ROM Size: \t1024 KBytes",
        "RAM Size: \t64 KBytes",        "Country: \t\t0 ,Japan", "Licensee: \tA - Jaleco",
        "Version: \t\tA",               "Complement check: 9E - (OK)", "Checksum: \tBEE",
    };
    EXPECT_EQ(lines, expected);
}

// Each row changes one field and names the report line, counted from 0, that must follow it; a row
// that also changes another line is not caught.
TEST(CartridgeReport, EachLineFollowsItsField) {
    struct row {
        const char* what;
        void (*change)(struct rom_info&);
        int line;
        // In these rows the header's own byte decides the ROM size only when the code is 6: code 2
        // with byte 0x52 still gives 128 KBytes.
        const char* text;
    } rows[] = {
        {"Color only", [](struct rom_info& i) { i.gbc_feature = 2; }, 1, "GBC feature: \tGBC only"},
        {"no Color", [](struct rom_info& i) { i.gbc_feature = 0; }, 1, "GBC feature: \tno"},
        {"no SGB", [](struct rom_info& i) { i.sgb_feature = 0; }, 3, "SGB feature: \tno"},
        {"ROM code 0", [](struct rom_info& i) { i.rom_size_code = i.rom_size_byte = 0; }, 5,
         "ROM Size: \t32 KBytes"},
        {"ROM 0x52 mapped to 6", [](struct rom_info& i) { i.rom_size_code = 6, i.rom_size_byte = 0x52; }, 5,
         "ROM Size: \t1126 KBytes"},
        {"ROM 0x53 mapped to 6", [](struct rom_info& i) { i.rom_size_code = 6, i.rom_size_byte = 0x53; }, 5,
         "ROM Size: \t1228 KBytes"},
        {"ROM 0x54 mapped to 6", [](struct rom_info& i) { i.rom_size_code = 6, i.rom_size_byte = 0x54; }, 5,
         "ROM Size: \t1536 KBytes"},
        {"ROM code 6", [](struct rom_info& i) { i.rom_size_code = 6, i.rom_size_byte = 6; }, 5,
         "ROM Size: \t2048 KBytes"},
        {"a fix that sets another code", [](struct rom_info& i) { i.rom_size_code = 2, i.rom_size_byte = 0x52; },
         5, "ROM Size: \t128 KBytes"},
        {"RAM code 0", [](struct rom_info& i) { i.ram_size_code = 0; }, 6, "RAM Size: \t0 KBytes"},
        {"RAM code 3", [](struct rom_info& i) { i.ram_size_code = 3; }, 6, "RAM Size: \t32 KBytes"},
        {"non-Japan", [](struct rom_info& i) { i.country = 1; }, 7, "Country: \t\t1 ,non-Japan"},
        {"SGB new lic", [](struct rom_info& i) { i.licensee = 0x33; }, 8, "Licensee: \t33 - SGB new lic"},
        {"licensee 0", [](struct rom_info& i) { i.licensee = 0; }, 8, "Licensee: \t0 - none"},
        {"licensee 1", [](struct rom_info& i) { i.licensee = 0x01; }, 8, "Licensee: \t1 - Nintendo"},
        {"licensee 0x31", [](struct rom_info& i) { i.licensee = 0x31; }, 8, "Licensee: \t31 - Nintendo"},
        {"licensee 0xFF", [](struct rom_info& i) { i.licensee = 0xFF; }, 8, "Licensee: \tFF - LJN"},
        {"failed check", [](struct rom_info& i) { i.complement_ok = 0, i.complement_check = 0x07; }, 10,
         "Complement check: 7 - (Wrong)"},
        {"16-bit fields unsigned", [](struct rom_info& i) { i.checksum = 0xFFFF, i.new_licensee = 0x8000; }, 11,
         "Checksum: \tFFFF"},
    };
    // Every row starts from a fresh sample header, so the changes of earlier rows do not carry
    // over.
    for (const auto& r : rows) {
        struct rom_info info = sample_header();
        r.change(info);
        const auto lines = lines_of(cartridge_report_text(info));
        // The size is asserted first, so lines[r.line] is never read out of range.
        ASSERT_EQ(lines.size(), 12u) << r.what;
        EXPECT_EQ(lines[r.line], r.text) << r.what;
    }
}

// Codes 0 to 8 give 32 KBytes shifted left by the code (5 gives 1024, 8 gives 8192), 0x52 gives
// 1126, and anything else, 9, 0x51, 0x55 or -1 among them, falls back to 32.
TEST(CartridgeReport, LookupTables) {
    EXPECT_EQ(romsize(0), 32);
    EXPECT_EQ(romsize(5), 1024);
    EXPECT_EQ(romsize(8), 8192);
    EXPECT_EQ(romsize(9), 32);
    EXPECT_EQ(romsize(0x51), 32);
    EXPECT_EQ(romsize(0x52), 1126);
    EXPECT_EQ(romsize(0x55), 32);
    EXPECT_EQ(romsize(-1), 32);
    int named = 0;
    // Counts the entries that carry a name; an entry that is "none" does not count.
    for (const char* name : lic_names) named += std::string(name) != "none";
    EXPECT_EQ(named, 146);
    EXPECT_STREQ(lic_names[0x7A], "Triffix Entertainment");
    EXPECT_STREQ(lic_names[0xF3], "Extreme Entertainment");
    EXPECT_STREQ(lic_names[0xF4], "none");
}

// A subclass of the program fixture, so these tests show under their own name.
class RomInfoCommand : public Program {};

// A 72-bank image: the loader maps its size code onto its 128-bank row, the report
// still shows the header's 1126 KBytes.
TEST_F(RomInfoCommand, ShowsTheFirstMachinesHeaderAndNothingWithoutAGame) {
    ASSERT_TRUE(start());
    activate();
    command(IDM_ROM_INFO);
    // Before any game is loaded the command shows no box at all.
    EXPECT_TRUE(headless::message_boxes().empty()) << "nothing without a game";

    auto rom = kivo_test::synthetic_cartridge("BIGCART");
    // 72 banks of 0x4000 bytes: 1,179,648 bytes, filled out with zeros after the synthetic image.
    rom.resize(72 * 0x4000, 0);
    rom[0x147] = 0x19;  // MBC5
    // Size byte 0x52, which the report turns into 1126 KBytes.
    rom[0x148] = 0x52;
    // Licensee byte 0x33, reported as "SGB new lic".
    rom[0x14B] = 0x33;
    // Run after every header edit, so the complement check agrees again and the report line ends
    // "(OK)".
    kivo_test::fix_header_check(rom);
    const std::string path = folder_ + "/big.gb";
    kivo_test::write_file(path, rom);
    headless::post_drop({path});
    pump();
    ASSERT_TRUE(GB1->rom_loaded);
    EXPECT_EQ(GB1->rom_info->rom_size_code, 6) << "the loader's own row for 72 banks";
    const size_t before = headless::message_boxes().size();
    command(IDM_ROM_INFO);
    ASSERT_EQ(headless::message_boxes().size(), before + 1);
    const auto& box = headless::message_boxes().back();
    EXPECT_EQ(box.caption, "KIVO");
    const auto lines = lines_of(box.text);
    ASSERT_EQ(lines.size(), 12u) << box.text;
    EXPECT_EQ(lines[0], "Rom name: \tBIGCART");
    EXPECT_EQ(lines[4], "Cartridge Type: \t19");
    EXPECT_EQ(lines[5], "ROM Size: \t1126 KBytes");
    EXPECT_EQ(lines[8], "Licensee: \t33 - SGB new lic");
    // Only the ending is checked, so the exact complement value does not matter.
    EXPECT_EQ(lines[10].substr(lines[10].size() - 4), "(OK)");
}

}  // namespace
