// The "kivo.cfg" text: the exact layout, round trips, old-format and damaged files.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "config_format.h"

namespace {

// Serializes through the configuration's operator<<, the same text the settings file holds.
std::string written(const program_configuration& c) {
    std::ostringstream out;
    out << c;
    return out.str();
}

// getline drops each '\n', so a final newline adds no empty line, while a '\r' stays at the end of
// its line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Fills c in place, so fields the reading never reaches keep whatever c held before, which several
// tests below depend on.
void read_back(const std::string& text, program_configuration& c) {
    std::istringstream in(text);
    read_stored_configuration(in, c);
}

// Replaces the value line of entry n (1-based) of a written file.
std::string with_value(std::string text, int entry, const std::string& value) {
    auto lines = lines_of(text);
    lines.at((entry - 1) * 3 + 1) = value;
    std::string out;
    for (auto& l : lines) out += l + "\n";
    return out;
}

// Sets the four folders derived from dir, the same fallbacks the line-feed test expects: the
// folder itself, then dir/save and dir/state.
program_configuration& defaults_for(program_configuration& c, const std::string& dir) {
    c.program_directory = dir;
    c.rom_directory = dir;
    c.save_directory = dir + "/save";
    c.state_directory = dir + "/state";
    return c;
}

TEST(ConfigFormat, DefaultsAreWrittenAsEightySevenEntries) {
    program_configuration c;
    const auto lines = lines_of(written(defaults_for(c, "/opt/kivo")));
    // 87 entries of three lines each make 261 lines.
    ASSERT_EQ(lines.size(), 87u * 3);
    EXPECT_EQ(lines[0], "#Rom Directory:");
    EXPECT_EQ(lines[1], "/opt/kivo");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "#Save Directory:");
    EXPECT_EQ(lines[4], "/opt/kivo/save");
    EXPECT_EQ(lines[7], "/opt/kivo/state");
    EXPECT_EQ(lines[25 * 3], "#Controls use joystick input for:");
    EXPECT_EQ(lines[25 * 3 + 1], "-1");
    EXPECT_EQ(lines[26 * 3], "#Player 1 A button:");
    EXPECT_EQ(lines[26 * 3 + 1], "44");
    // The players' blocks of 12 buttons start at entry index 26, so player 2 starts at 38 and its
    // 12th button, RIGHT, is at 38+11 = 49.
    EXPECT_EQ(lines[(26 + 12 + 11) * 3], "#Player 2 RIGHT button:");
    EXPECT_EQ(lines[(26 + 12 + 11) * 3 + 1], "0");
    EXPECT_EQ(lines[74 * 3], "#L button:");
    EXPECT_EQ(lines[74 * 3 + 1], "16");
    EXPECT_EQ(lines[86 * 3], "#Joystick Autofire B button:");
    EXPECT_EQ(lines[86 * 3 + 1], "5");
    // Every header line starts with '#', and every third line is blank.
    for (size_t i = 0; i < lines.size(); i += 3) {
        EXPECT_EQ(lines[i][0], '#') << i;
        EXPECT_EQ(lines[i + 2], "") << i;
    }
}

TEST(ConfigFormat, EveryEntryRoundTrips) {
    program_configuration original;
    defaults_for(original, "/home/u/kivo dir");
    original.halt_on_unknown_opcode = false;
    original.reduce_cpu_usage = false;
    original.speedup_skip_9_frames = true;
    original.speedup_sound_off = true;
    original.gbc_sgb_border = 2;
    original.video_size = 4;
    original.video_mix_frames = false;
    original.video_gb_palette = 3;
    original.video_gbc_real_colors = false;
    original.video_auto_frameskip = true;
    original.video_frame_skip = 9;
    original.video_sprite_limit = false;
    original.video_lcd_off_clear = false;
    original.video_filter = 4;
    original.video_border_filter = 1;
    original.video_filter_mmx = false;
    original.video_visual_rumble = false;
    original.sound_on = -1;
    original.sound_reverse_stereo = true;
    original.sound_lowpass = 2;
    original.sound_volume = 3;
    original.opposite_directions_allowed = true;
    original.joystick_player = 2;
    for (int p = 0; p < 4; ++p)
        for (int b = 0; b < 12; ++b) original.player_keys[p][b] = 100 + p * 12 + b;
    // Treats key_l and the six int fields after it as one array of seven keys.
    int* keys = &original.key_l;
    for (int i = 0; i < 7; ++i) keys[i] = 0xF0 + i;
    for (int i = 0; i < 6; ++i) original.joy_buttons[i] = 20 + i;

    // Every value line differs from the defaults', so no entry can be skipped unseen.
    program_configuration defaults;
    defaults_for(defaults, "/k");
    const auto changed = lines_of(written(original)), plain = lines_of(written(defaults));
    ASSERT_EQ(changed.size(), plain.size());
    // The defaults use a different folder, so every value line, the folders included, must differ.
    // On failure the message names the header above the value.
    for (size_t i = 1; i < changed.size(); i += 3) EXPECT_NE(changed[i], plain[i]) << plain[i - 1];

    program_configuration copy;
    read_back(written(original), copy);
    // Comparing the written text compares every entry, including fields this test never names.
    EXPECT_EQ(written(copy), written(original));
    // -1 is kept for sound_on, unlike the out-of-range 2 tested below.
    EXPECT_EQ(copy.sound_on, -1);
    EXPECT_EQ(copy.joystick_player, 2);
}

TEST(ConfigFormat, CrLfLineEndsReadLikeLf) {
    program_configuration original;
    defaults_for(original, "/k");
    original.video_frame_skip = 3;
    original.key_r = 0x12;
    std::string text = written(original), crlf;
    // Turns each '\n' into "\r\n".
    for (char ch : text) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    program_configuration copy;
    read_back(crlf, copy);
    EXPECT_EQ(written(copy), text);
}

// Only the line end is taken off: a CR that ends a folder's name survives any number of runs,
// with LF or with CR LF line ends.
TEST(ConfigFormat, AFolderEndingInACarriageReturnKeepsIt) {
    program_configuration original;
    defaults_for(original, "/k");
    original.rom_directory = "/games\r";
    original.save_directory = "/saves\r\r";
    original.state_directory = "/states";
    const std::string text = written(original);
    std::string crlf;
    for (char ch : text) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    // Three read-write cycles on each file. In the CR LF file, "/saves\r\r" is stored as
    // "/saves\r\r\r", and only the final CR may be removed on each read.
    for (const std::string& file : {text, crlf}) {
        std::string stored = file;
        program_configuration copy;
        for (int cycle = 0; cycle < 3; ++cycle) {
            read_back(stored, copy);
            stored = written(copy);
        }
        EXPECT_EQ(copy.rom_directory, "/games\r");
        EXPECT_EQ(copy.save_directory, "/saves\r\r");
        EXPECT_EQ(copy.state_directory, "/states");
        EXPECT_EQ(copy.video_size, original.video_size);
    }
}

// A folder whose name holds a line feed would move every later entry down a line: it is written
// as its default folder, and every other setting comes back as it was.
TEST(ConfigFormat, AFolderWithALineFeedIsWrittenAsItsDefault) {
    struct row {
        const char* name;
        std::string program;  // the program's folder, which the defaults derive from
        std::string rom, save, state;
    } rows[] = {
        {"the ROM folder", "/k", "/games\nmore", "/saves", "/states"},
        {"the save folder", "/k", "/games", "/saves\n", "/states"},
        {"the state folder", "/k", "/games", "/saves", "\n/states"},
        {"every folder, the defaults too", "/k\n", "\n", "\n\n", "/s\r\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        program_configuration original;
        original.program_directory = r.program;
        original.rom_directory = r.rom;
        original.save_directory = r.save;
        original.state_directory = r.state;
        original.video_size = 3;
        original.joy_buttons[5] = 9;
        const std::string text = written(original);
        // The line count stays 261, so no line feed from a folder reaches the written text.
        ASSERT_EQ(lines_of(text).size(), 87u * 3);
        program_configuration copy;
        read_back(text, copy);
        // If the program folder itself holds a line feed, its derived defaults cannot be written
        // either, and the folder reads back empty.
        const bool defaults_fit = r.program.find('\n') == std::string::npos;
        auto expected = [&](const std::string& folder, const std::string& fallback) {
            if (folder.find('\n') == std::string::npos) return folder;
            return defaults_fit ? fallback : std::string();
        };
        EXPECT_EQ(copy.rom_directory, expected(r.rom, r.program));
        EXPECT_EQ(copy.save_directory, expected(r.save, r.program + "/save"));
        EXPECT_EQ(copy.state_directory, expected(r.state, r.program + "/state"));
        EXPECT_EQ(copy.video_size, 3);
        // Entry 87 is the last one, so it being read shows no line was shifted.
        EXPECT_EQ(copy.joy_buttons[5], 9) << "the last entry is read from its own line";
    }
}

TEST(ConfigFormat, OldFormatChangesNothing) {
    program_configuration changed;
    changed.video_size = 3;
    // substr(16) drops "#Rom Directory:\n" (15 characters and the newline). The lowercase
    // "directory" header makes the reading change no field.
    const std::string text = "#Rom directory:\n" + written(changed).substr(16);
    program_configuration c;
    read_back(text, c);
    EXPECT_EQ(written(c), written(program_configuration()));
}

TEST(ConfigFormat, AnyOtherFirstLineIsAccepted) {
    program_configuration changed;
    changed.video_size = 3;
    program_configuration c;
    // Any header other than the old one is read as the current format.
    read_back("whatever\n" + written(changed).substr(16), c);
    EXPECT_EQ(c.video_size, 3);
}

TEST(ConfigFormat, OutOfRangeValuesKeepTheDefault) {
    struct Row {
        int entry;
        const char* value;
        int program_configuration::*field;
        int expected;
    };
    // Each row gives a 1-based entry, a value outside its range, the field, and the default that
    // must remain.
    const Row rows[] = {
        {9, "7", &program_configuration::video_size, 2},
        {9, "0", &program_configuration::video_size, 2},
        {14, "10", &program_configuration::video_frame_skip, 0},
        {14, "-1", &program_configuration::video_frame_skip, 0},
        {11, "4", &program_configuration::video_gb_palette, 0},
        {17, "9", &program_configuration::video_filter, 0},
        {18, "5", &program_configuration::video_border_filter, 0},
        {21, "2", &program_configuration::sound_on, 1},
        {23, "3", &program_configuration::sound_lowpass, 0},
        {24, "0", &program_configuration::sound_volume, 1},
        {24, "5", &program_configuration::sound_volume, 1},
        {26, "4", &program_configuration::joystick_player, -1},
        {75, "256", &program_configuration::key_l, 0x10},
        {77, "-3", &program_configuration::key_speedup, 0x39},
    };
    program_configuration base;
    const std::string text = written(defaults_for(base, "/k"));
    for (const auto& row : rows) {
        program_configuration c;
        read_back(with_value(text, row.entry, row.value), c);
        EXPECT_EQ(c.*row.field, row.expected) << "entry " << row.entry << " = " << row.value;
        // Entry 75's neighbours and entries as late as the sensor keys are still read after a
        // refused value, unlike a damaged line.
        EXPECT_EQ(c.key_sensor_down, 0x50) << "later entries still read, entry " << row.entry;
    }
    program_configuration c;
    // 300 for player 1's A button (entry 27) and 32 for the last joystick button (entry 87) are
    // both refused, leaving 0x2C and 5.
    read_back(with_value(with_value(text, 27, "300"), 87, "32"), c);
    EXPECT_EQ(c.player_keys[0][0], 0x2C);
    EXPECT_EQ(c.joy_buttons[5], 5);
}

TEST(ConfigFormat, DamagedEntryFailsItAndEveryLaterOne) {
    program_configuration changed;
    defaults_for(changed, "/k");
    changed.video_frame_skip = 5;
    changed.sound_reverse_stereo = true;
    changed.key_r = 0x20;
    changed.video_gb_palette = 2;
    changed.video_filter = 1;
    changed.video_border_filter = 3;
    changed.sound_volume = 4;
    // A blank after the number makes the skip end one line short.
    const std::string text = with_value(written(changed), 13, "0 ");
    program_configuration c;
    // Entries up to 12 are read as written. From entry 13 on, the fields either stay at their
    // defaults or take the value noted below.
    read_back(text, c);
    EXPECT_EQ(c.video_gb_palette, 2) << "read before the damage";
    EXPECT_EQ(c.video_auto_frameskip, false);
    EXPECT_EQ(c.video_frame_skip, 0);
    EXPECT_EQ(c.sound_reverse_stereo, false);
    EXPECT_EQ(c.key_r, 0x11);
    // The enumerations share one integer: after the damage each gets its last value.
    EXPECT_EQ(c.video_filter, 2);
    EXPECT_EQ(c.video_border_filter, 2);
    EXPECT_EQ(c.sound_volume, 2);
}

TEST(ConfigFormat, BoolOtherThanZeroOrOneBecomesTrueAndStopsTheReading) {
    program_configuration changed;
    changed.video_size = 3;
    program_configuration c;
    c.reduce_cpu_usage = false;
    // Entry 5 holds a bool. "2" sets it to true even though c began with false, and video_size
    // stays 2 rather than the written 3, so the reading stopped there.
    read_back(with_value(written(changed), 5, "2"), c);
    EXPECT_TRUE(c.reduce_cpu_usage);
    EXPECT_EQ(c.video_size, 2);
}

TEST(ConfigFormat, EndOfFileOnADirectoryLineEmptiesThatDirectory) {
    program_configuration c;
    defaults_for(c, "/k");
    // The text ends straight after the save header: the save folder is emptied, and the state
    // folder, never reached, keeps /k/state.
    read_back("#Rom Directory:\n/x\n\n#Save Directory:\n", c);
    EXPECT_EQ(c.rom_directory, "/x");
    EXPECT_EQ(c.save_directory, "");
    EXPECT_EQ(c.state_directory, "/k/state");
}

}  // namespace
