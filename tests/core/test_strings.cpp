// The table of fixed texts: every entry as the user sees it, by its index, and the about text's
// shape. These texts are the program's interface to its users and to the callers that look for
// them, so a changed character is a fault.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "strings.h"

namespace {

// Each row names an index and the exact text, so a reordered table or one changed character fails
// that row.
TEST(MessageTable, EveryEntryByIndex) {
    const struct {
        int index;
        const char* text;
    } rows[] = {
        {STR_WRITING_CONFIG_FAILED, "Writing config file failed!"},
        {STR_READING_CONFIG_FAILED, "Error reading config file!"},
        {STR_NOT_ENOUGH_MEMORY, "Error: Not enough memory!"},
        {STR_DIRECTDRAW_INIT_FAILED, "DirectDraw Init failed! Quitting..."},
        {STR_DIRECTINPUT_INIT_FAILED, "DirectInput init failed"},
        {STR_FSOUND_INIT_FAILED, "FSOUND_Init failed!"},
        {STR_READING_SAVE_FAILED, "Reading save file failed!"},
        {STR_WRITING_SAVE_FAILED, "Writing save file failed!"},
        {STR_ERROR_LOADING_ROM, "Error loading rom!"},
        {STR_CHEAT_FORMAT, "GG cheat format: xxx-xxx-xxx or xxx-xxx"},
        {STR_CURRENT_SLOT, "Current slot:"},
        {STR_NOT_A_GB_ROM, "Not a GB rom!"},
        {STR_SAVE_TO_SLOT, "Save to slot"},
        {STR_FAILED, "failed!"},
        {STR_OK, "OK!"},
        {STR_LOAD_FROM_SLOT, "Load from slot"},
        {STR_UNKNOWN_ROM_SIZE, "Unknown ROM size! (Really a Game Boy ROM?)"},
        {STR_CANNOT_OPEN_FILE, "Cannot open file!"},
        {STR_ZIP_FIND_FAILED, "Finding file from zip failed!"},
        {STR_BAD_ZIP, "Bad zip file!"},
        {STR_NO_ROM_IN_ZIP, "No ROM image found inside ZIP file!"},
        {STR_ZIP_OPEN_FAILED, "Error opening rom file from zip"},
        {STR_ERROR_READING_FILE, "Error reading file!"},
        {STR_FSEEK_FAILED, "Error: fseek failed"},
        {STR_READ_ROM_INFO_FAILED, "Error: Read ROM info failed"},
        {STR_READ_ROM_FAILED, "Error: Read ROM into memory failed! ROM size in header might be wrong."},
        {STR_UNKNOWN_OPCODE, "Unknown opcode!"},
        {STR_OPCODE, "opcode"},
        {STR_UNIDENTIFIED_ROM_TYPE, "Unidentified ROM type!"},
        {STR_GB_ROMS, "GB roms"},
        {STR_ALL_FILES, "All files"},
        {STR_ROM_INFO_REPORT,
         "Rom name: \t%s\nGBC feature: \t%s\nNew Licensee: \t%X\nSGB feature: \t%s\nCartridge Type: \t%X\n"
         "ROM Size: \t%d KBytes\nRAM Size: \t%d KBytes\nCountry: \t\t%X ,%s\nLicensee: \t%X - %s\n"
         "Version: \t\t%X\nComplement check: %X - %s\nChecksum: \t%X"},
        {STR_YES, "yes"},
        {STR_NO, "no"},
        {STR_GBC_ONLY, "GBC only"},
        {STR_JAPAN, "Japan"},
        {STR_NON_JAPAN, "non-Japan"},
        {STR_CHECK_OK, "(OK)"},
        {STR_CHECK_WRONG, "(Wrong)"},
    };
    // The 39 rows plus the about text make 40; adding an entry breaks the build here until the
    // rows grow with it.
    static_assert(STR_COUNT == 40);
    // One flag per index; a row that repeats an index leaves some other flag false, which the last
    // loop reports.
    bool seen[STR_COUNT] = {};
    for (const auto& r : rows) {
        // The range is checked before seen[] and str_table are indexed.
        ASSERT_GE(r.index, 0);
        ASSERT_LT(r.index, STR_COUNT);
        seen[r.index] = true;
        // A null entry stops the test before EXPECT_STREQ compares it.
        ASSERT_NE(str_table[r.index], nullptr) << r.index;
        EXPECT_STREQ(str_table[r.index], r.text) << "entry " << r.index;
    }
    // Every index except the about text, whose contents vary with the version, must have been
    // covered by a row.
    for (int i = 0; i < STR_COUNT; ++i) EXPECT_TRUE(seen[i] || i == STR_ABOUT) << "entry " << i << " untested";
}

// A tab and the short name, the spelt-out name ending in a blank, the version, and a credit
// ending in a full stop; its one placeholder takes the version text.
TEST(MessageTable, AboutTextTakesTheVersion) {
    const std::string about = str_table[STR_ABOUT];
    // rfind from position 0 is a starts-with test: the text must begin with a tab, the short name
    // and a line feed.
    ASSERT_EQ(about.rfind("\tKIVO\n", 0), 0u);
    size_t placeholders = 0;
    // Every '%' must open "%s"; a "%d" or "%%" would fail the compare on its own line, and a
    // second "%s" fails the count.
    for (size_t at = about.find('%'); at != std::string::npos; at = about.find('%', at + 1)) {
        ++placeholders;
        EXPECT_EQ(about.compare(at, 2, "%s"), 0);
    }
    EXPECT_EQ(placeholders, 1u);

    char text[512];
    // snprintf returns the length it needed; a value under 512 means the whole formatted text fit
    // in the buffer.
    ASSERT_LT(std::snprintf(text, sizeof text, str_table[STR_ABOUT], prg_version), static_cast<int>(sizeof text));
    std::string lines[4];
    size_t start = 0;
    // The first three lines end at a line feed; the fourth runs to the end of the text.
    for (int i = 0; i < 4; ++i) {
        const size_t end = i < 3 ? std::string(text).find('\n', start) : std::strlen(text);
        // A missing line feed among the first three lines stops the test before substr runs with
        // npos.
        ASSERT_NE(end, std::string::npos) << "line " << i;
        lines[i] = std::string(text + start, end - start);
        // Steps past the line feed, so the next search starts on the next line.
        start = end + 1;
    }
    EXPECT_EQ(std::strlen(text), start - 1) << "four lines, the last without a line feed";
    EXPECT_EQ(lines[0], "\tKIVO");
    ASSERT_GT(lines[1].size(), 1u);
    EXPECT_EQ(lines[1].back(), ' ');
    // With prg_version "1.0" the one placeholder makes the third line read "Version 1.0".
    EXPECT_EQ(lines[2], "Version 1.0");
    ASSERT_FALSE(lines[3].empty());
    EXPECT_EQ(lines[3].back(), '.');
    EXPECT_STREQ(prg_version, "1.0");
}

}  // namespace
