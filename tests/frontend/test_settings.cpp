// The settings file in the program: its application at start-up to the menu, the
// filters, the presenter and the window size; its round trip through a run; and a
// write that fails keeping the old file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config.h"
#include "config_file.h"
#include "config_format.h"
#include "directdraw.h"
#include "filters.h"
#include "menu_commands.h"
#include "menu_ids.h"
#include "program_fixture.h"
#include "settings_apply.h"
#include "resources.h"
#include "safe_file.h"

using kivo_test::Program;
namespace fs = std::filesystem;

namespace {

// Reads the whole file in binary mode, so any '\r' in it stays visible to the line-end check in
// the round-trip test; a file that cannot be opened gives an empty string.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Fixture built on Program; its tests start and stop the program against a settings file in
// folder_, and some of them replace the save_file_write hook.
class Settings : public Program {
protected:
    // Puts the write hook back before the base teardown runs, so a test that swapped in no_space
    // cannot affect the program's shutdown or later tests.
    void TearDown() override {
        save_file_write = real_write_;
        Program::TearDown();
    }

    // A stored record: the defaults with the folders of this program, then `change`.
    void store(const std::function<void(program_configuration&)>& change) {
        // The record is written to kivo.cfg in folder_, the file next to the executable path
        // folder_ + "/kivo" that the tests set. The stream closes at the end of this function, so
        // the file is complete before start() reads it.
        program_configuration c;
        c.rom_directory = folder_;
        c.save_directory = folder_ + "/save";
        c.state_directory = folder_ + "/state";
        change(c);
        std::ofstream out(folder_ + "/kivo.cfg", std::ios::binary);
        out << c;
    }

    // Every item of menu 501 that carries a check mark, and whether it is checked.
    static std::set<int> checked_items() {
        // Walks every entry of the main menu resource, keeps only MENU_ITEM entries, and collects
        // the ids the live menu shows as checked. The resulting set can be compared whole, so one
        // unexpected mark makes a test fail.
        std::set<int> ids;
        const res::menu_resource* m = res::find_menu(res::MENU_MAIN);
        for (int i = 0; i < m->count; ++i) {
            const res::menu_entry& e = m->entries[i];
            if (e.kind == res::MENU_ITEM && plat_menu_checked(menu, e.id)) ids.insert(e.id);
        }
        return ids;
    }


    // Holds the hook's value when the fixture is built, which TearDown and the failure test use to
    // undo a swap.
    long (*real_write_)(int, const void*, unsigned long) = save_file_write;
};

// With no stored changes, the checked set must equal this list exactly. The 320 x 288 client area
// is the 2x size: 4x gives 640 x 576 and 3x gives 480 x 432, so the 1x picture is 160 x 144.
// Filter widths of 1 mean no scaling, and frame mixing, which is on by default, selects
// draw_screen_mix32.
TEST_F(Settings, TheDefaultsGiveTheResourceMarksAndA2xWindow) {
    ASSERT_TRUE(start());
    const std::set<int> expect = {
        IDM_HALT_ON_UNKNOWN_OPCODE, IDM_REDUCE_CPU_USAGE,
        // the resource's marks of the system types, the slot and the device
        IDM_SYSTEM_AUTOMATIC, IDM_STATE_SLOT_0, IDM_DEVICE_NONE, IDM_GB2_SYSTEM_AUTOMATIC,
        IDM_MIX_FRAMES, IDM_GBC_REAL_COLORS, IDM_COLOR_BLACK_WHITE,
        IDM_FILTER_NONE, IDM_BORDER_FILTER_NONE, IDM_FILTER_USE_MMX,
        IDM_FRAME_SKIP_0, IDM_ENABLE_BG, IDM_ENABLE_WIN, IDM_ENABLE_SPRITES,
        IDM_SPRITE_LIMIT, IDM_LCD_OFF_EMPTY_SCREEN, IDM_VISUAL_RUMBLE,
        IDM_SOUND_ON, IDM_CHANNEL_1, IDM_CHANNEL_2, IDM_CHANNEL_3, IDM_CHANNEL_4,
        IDM_LOWPASS_NONE, IDM_VOLUME_100,
    };
    EXPECT_EQ(checked_items(), expect);
    EXPECT_EQ(client().right, 320);
    EXPECT_EQ(client().bottom, 288);
    EXPECT_EQ(filter_width, 1);
    EXPECT_EQ(border_filter_width, 1);
    EXPECT_EQ(draw_screen, draw_screen_mix32);
}

// Table-driven: each row stores one change, then lists the items that must be checked, the items
// that must not be, and an optional extra check on the filters, sound or window. Items not listed
// in a row are not checked. In these rows, volume 3 shows as 300 %, joystick_player 2 as player 3,
// video_filter 4 and border filter 4 as Scale3x, and filter 3 as Blur at width 2.
TEST_F(Settings, StoredValuesReachTheMenuFiltersPresenterAndWindow) {
    struct row {
        const char* name;
        std::function<void(program_configuration&)> change;
        std::set<int> on, off;
        std::function<bool()> also;
    } rows[] = {
        {"border option 1",
         [](auto& c) { c.gbc_sgb_border = 1; },
         {IDM_GBC_WITH_SGB_BORDER},
         {IDM_GBC_WITH_INITIAL_SGB_BORDER},
         nullptr},
        {"border option 2",
         [](auto& c) { c.gbc_sgb_border = 2; },
         {IDM_GBC_WITH_INITIAL_SGB_BORDER},
         {IDM_GBC_WITH_SGB_BORDER},
         nullptr},
        {"auto frameskip", [](auto& c) { c.video_auto_frameskip = true; }, {IDM_AUTO_FRAMESKIP}, {}, nullptr},
        {"real colours off", [](auto& c) { c.video_gbc_real_colors = false; }, {}, {IDM_GBC_REAL_COLORS}, nullptr},
        {"volume 300 %",
         [](auto& c) { c.sound_volume = 3; },
         {IDM_VOLUME_300},
         {IDM_VOLUME_100, IDM_VOLUME_200, IDM_VOLUME_400},
         nullptr},
        {"reverse stereo", [](auto& c) { c.sound_reverse_stereo = true; }, {IDM_REVERSE_STEREO}, {}, nullptr},
        {"low-pass 2",
         [](auto& c) { c.sound_lowpass = 2; },
         {IDM_LOWPASS_LEVEL_2},
         {IDM_LOWPASS_NONE, IDM_LOWPASS_LEVEL_1},
         nullptr},
        {"border filter Scale3x",
         [](auto& c) { c.video_border_filter = 4; },
         {IDM_BORDER_FILTER_SCALE_3X},
         {IDM_BORDER_FILTER_NONE},
         [] { return border_filter_width == 3 && border_filter_height == 3 && filter_width == 1; }},
        {"filter Blur",
         [](auto& c) { c.video_filter = 3; },
         {IDM_FILTER_BLUR},
         {IDM_FILTER_NONE},
         [] { return filter_width == 2 && filter_height == 2; }},
        {"filter Scale3x",
         [](auto& c) { c.video_filter = 4; },
         {IDM_FILTER_SCALE_3X},
         {IDM_FILTER_NONE},
         [] { return filter_width == 3 && filter_height == 3; }},
        {"visual rumble off", [](auto& c) { c.video_visual_rumble = false; }, {}, {IDM_VISUAL_RUMBLE}, nullptr},
        {"MMX off", [](auto& c) { c.video_filter_mmx = false; }, {}, {IDM_FILTER_USE_MMX}, nullptr},
        {"halt off", [](auto& c) { c.halt_on_unknown_opcode = false; }, {}, {IDM_HALT_ON_UNKNOWN_OPCODE}, nullptr},
        {"reduce CPU off", [](auto& c) { c.reduce_cpu_usage = false; }, {}, {IDM_REDUCE_CPU_USAGE}, nullptr},
        {"opposite directions",
         [](auto& c) { c.opposite_directions_allowed = true; },
         {IDM_ALLOW_OPPOSITE_DIRECTIONS},
         {},
         nullptr},
        {"joystick player 3",
         [](auto& c) { c.joystick_player = 2; },
         {IDM_JOYSTICK_PLAYER_3},
         {IDM_JOYSTICK_PLAYER_1, IDM_JOYSTICK_PLAYER_2, IDM_JOYSTICK_PLAYER_4},
         nullptr},
        {"frame skip 7",
         [](auto& c) { c.video_frame_skip = 7; },
         {IDM_FRAME_SKIP_7},
         {IDM_FRAME_SKIP_0, IDM_FRAME_SKIP_6, IDM_FRAME_SKIP_8},
         nullptr},
        {"frame skip 9", [](auto& c) { c.video_frame_skip = 9; }, {IDM_FRAME_SKIP_9}, {IDM_FRAME_SKIP_0}, nullptr},
        {"sprite limit off", [](auto& c) { c.video_sprite_limit = false; }, {}, {IDM_SPRITE_LIMIT}, nullptr},
        {"LCD off clear off", [](auto& c) { c.video_lcd_off_clear = false; }, {}, {IDM_LCD_OFF_EMPTY_SCREEN}, nullptr},
        {"speed-up skip", [](auto& c) { c.speedup_skip_9_frames = true; }, {IDM_SPEEDUP_SKIP_9_FRAMES}, {}, nullptr},
        {"speed-up sound off", [](auto& c) { c.speedup_sound_off = true; }, {IDM_SPEEDUP_SOUND_OFF}, {}, nullptr},
        {"sound off",
         [](auto& c) { c.sound_on = 0; },
         {},
         {IDM_SOUND_ON},
         [] { return headless::sound().play_calls == 0; }},
        {"gray", [](auto& c) { c.video_gb_palette = 1; }, {IDM_COLOR_GRAY}, {IDM_COLOR_BLACK_WHITE}, nullptr},
        {"LCD green", [](auto& c) { c.video_gb_palette = 3; }, {IDM_COLOR_LCD_GREEN}, {IDM_COLOR_BLACK_WHITE}, nullptr},
        {"mix frames off",
         [](auto& c) { c.video_mix_frames = false; },
         {},
         {IDM_MIX_FRAMES},
         [] { return draw_screen == draw_screen32; }},
        {"4x",
         [](auto& c) { c.video_size = 4; },
         {},
         {},
         [] {
             // Asks the platform for the window's client rectangle directly; video_size 4 must
             // give 640 x 576.
             plat_rect r;
             plat_window_client_rect(hwnd, &r);
             return r.right == 640 && r.bottom == 576;
         }},
    };
    // Each row gets a fresh headless platform and executable path before its file is stored and
    // the program started. It stops at the end, so the next row reads its own file.
    for (const row& r : rows) {
        platform_use_headless();
        headless::set_executable_path(folder_ + "/kivo");
        store(r.change);
        ASSERT_TRUE(start()) << r.name;
        for (int id : r.on) EXPECT_TRUE(plat_menu_checked(menu, id)) << r.name << ": item " << id;
        for (int id : r.off) EXPECT_FALSE(plat_menu_checked(menu, id)) << r.name << ": item " << id;
        if (r.also) {
            EXPECT_TRUE(r.also()) << r.name;
        }
        stop();
    }
}

// Puts out-of-range values into the live options and applies them again. Only the window size (7
// becomes 2, back to 320 x 288) and both filters (9 and -1 become 0) are reset. Volume 0, low-pass
// 3 and frame skip 12 keep their values, and their menus then show 100 %, no low-pass level and no
// frame-skip item checked.
TEST_F(Settings, TheApplicationCorrectsOnlyTheWindowSizeAndTheFilters) {
    ASSERT_TRUE(start());
    options->video_size = 7;
    options->video_filter = 9;
    options->video_border_filter = -1;
    options->sound_volume = 0;
    options->sound_lowpass = 3;
    options->video_frame_skip = 12;
    init_menu_options();
    EXPECT_EQ(options->video_size, 2);
    EXPECT_EQ(client().right, 320);
    EXPECT_EQ(client().bottom, 288);
    EXPECT_EQ(options->video_filter, 0);
    EXPECT_EQ(filter_width, 1);
    EXPECT_TRUE(plat_menu_checked(menu, IDM_FILTER_NONE));
    EXPECT_EQ(options->video_border_filter, 0);
    EXPECT_TRUE(plat_menu_checked(menu, IDM_BORDER_FILTER_NONE));
    EXPECT_EQ(options->sound_volume, 0) << "the volume keeps its value";
    EXPECT_TRUE(plat_menu_checked(menu, IDM_VOLUME_100)) << "but shows 100 %";
    for (int id : {IDM_LOWPASS_NONE, IDM_LOWPASS_LEVEL_1, IDM_LOWPASS_LEVEL_2})
        EXPECT_FALSE(plat_menu_checked(menu, id)) << "no low-pass level";
    EXPECT_EQ(options->video_frame_skip, 12);
    for (const menu_choice& c : menu_frame_skip) EXPECT_FALSE(plat_menu_checked(menu, c.id)) << c.id;
    // Sets frame skip and volume back to values the menus have items for before the fixture tears
    // down.
    options->video_frame_skip = 0;
    options->sound_volume = 1;
}

// Menu commands change the options. The shutdown writes them as records of "#Label:\nvalue\n\n",
// and a second start must read them all back into the options, the window and the check marks.
TEST_F(Settings, MenuChoicesAreStoredAtShutdownAndBackAtTheNextStart) {
    ASSERT_TRUE(start());
    for (int id : {IDM_SIZE_3X, IDM_FRAME_SKIP_7, IDM_VOLUME_300, IDM_FILTER_SCALE_3X, IDM_BORDER_FILTER_SOFTWARE_2X,
                   IDM_COLOR_LCD_GREEN, IDM_GBC_WITH_INITIAL_SGB_BORDER, IDM_JOYSTICK_PLAYER_2, IDM_SPRITE_LIMIT,
                   IDM_MIX_FRAMES, IDM_LOWPASS_LEVEL_2})
        command(id);
    ASSERT_EQ(stop(), 0);
    const std::string text = read_text(folder_ + "/kivo.cfg");
    EXPECT_NE(text.find("#Video size:\n3\n\n"), std::string::npos);
    EXPECT_NE(text.find("#Video filter:\n4\n\n"), std::string::npos);
    // Line ends are bare LF. Reading in binary at read_text keeps any CR, so this check can see
    // one.
    EXPECT_EQ(text.find('\r'), std::string::npos);

    // A second start in the same test needs the headless platform and executable path set up
    // again.
    platform_use_headless();
    headless::set_executable_path(folder_ + "/kivo");
    ASSERT_TRUE(start());
    EXPECT_EQ(options->video_size, 3);
    EXPECT_EQ(client().right, 480);
    EXPECT_EQ(client().bottom, 432);
    EXPECT_EQ(options->video_frame_skip, 7);
    EXPECT_EQ(options->sound_volume, 3);
    EXPECT_EQ(options->video_filter, 4);
    EXPECT_EQ(filter_width, 3);
    // IDM_BORDER_FILTER_SOFTWARE_2X is stored as border filter 1, and
    // IDM_GBC_WITH_INITIAL_SGB_BORDER as gbc_sgb_border 2.
    EXPECT_EQ(options->video_border_filter, 1);
    EXPECT_EQ(options->video_gb_palette, 3);
    EXPECT_EQ(options->gbc_sgb_border, 2);
    // IDM_JOYSTICK_PLAYER_2 is stored zero-based as 1. Sprite limit and frame mixing were on by
    // default, so the commands toggled them off.
    EXPECT_EQ(options->joystick_player, 1);
    EXPECT_FALSE(options->video_sprite_limit);
    EXPECT_FALSE(options->video_mix_frames);
    EXPECT_EQ(options->sound_lowpass, 2);
    for (int id : {IDM_FRAME_SKIP_7, IDM_VOLUME_300, IDM_FILTER_SCALE_3X, IDM_BORDER_FILTER_SOFTWARE_2X,
                   IDM_COLOR_LCD_GREEN, IDM_GBC_WITH_INITIAL_SGB_BORDER, IDM_JOYSTICK_PLAYER_2, IDM_LOWPASS_LEVEL_2})
        EXPECT_TRUE(plat_menu_checked(menu, id)) << id;
    for (int id : {IDM_SPRITE_LIMIT, IDM_MIX_FRAMES, IDM_FRAME_SKIP_0, IDM_VOLUME_100, IDM_FILTER_NONE,
                   IDM_BORDER_FILTER_NONE, IDM_COLOR_BLACK_WHITE, IDM_LOWPASS_NONE})
        EXPECT_FALSE(plat_menu_checked(menu, id)) << id;
}

// The working directory is moved to a subfolder before start. The file stored at folder_ must
// still be read there (size 1) and written there at shutdown (size 4), and none may appear in the
// subfolder.
TEST_F(Settings, TheFileIsFoundBesideTheExecutableWhereverTheProgramStarts) {
    store([](program_configuration& c) { c.video_size = 1; });
    const std::string elsewhere = folder_ + "/elsewhere";
    fs::create_directory(elsewhere);
    fs::current_path(elsewhere);
    ASSERT_TRUE(start());
    EXPECT_EQ(options->video_size, 1);
    command(IDM_SIZE_4X);
    ASSERT_EQ(stop(), 0);
    EXPECT_NE(read_text(folder_ + "/kivo.cfg").find("#Video size:\n4\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(elsewhere + "/kivo.cfg"));
    EXPECT_EQ(fs::current_path(), fs::path(folder_)) << "reading and writing enter the program's directory";
}

// Stands in for save_file_write: every call fails with ENOSPC, as a write to a full disk does.
long no_space(int, const void*, unsigned long) {
    errno = ENOSPC;
    return -1;
}

// For each way of breaking the write, the program changes a stored size-1 file to size 4. The
// shutdown must still return 0, show the failure message and leave the old text byte for byte.
TEST_F(Settings, AFailedWriteShowsItsMessageAndKeepsTheOldFile) {
    const std::string file = folder_ + "/kivo.cfg";
    struct row {
        const char* name;
        std::function<void()> break_it;
    } rows[] = {
        {"no space for any byte", [] { save_file_write = no_space; }},
        {"a read-only file", [&file] { chmod(file.c_str(), 0444); }},
    };
    for (const row& r : rows) {
        platform_use_headless();
        headless::set_executable_path(folder_ + "/kivo");
        // Makes the file writable again first, because the read-only row leaves it at 0444.
        chmod(file.c_str(), 0644);
        store([](program_configuration& c) { c.video_size = 1; });
        const std::string old_text = read_text(file);
        ASSERT_TRUE(start()) << r.name;
        command(IDM_SIZE_4X);
        // Breaks the write only after start and the command, so reading the file and changing the
        // option still work and only the shutdown write fails.
        r.break_it();
        EXPECT_EQ(stop(), 0) << r.name << ": the shutdown goes on";
        ASSERT_FALSE(headless::message_boxes().empty()) << r.name;
        EXPECT_EQ(headless::message_boxes().back().text, "Writing config file failed!") << r.name;
        EXPECT_EQ(read_text(file), old_text) << r.name;
        // Restores the real write after each row, so the read-only row runs with the real hook.
        save_file_write = real_write_;
    }
    chmod(file.c_str(), 0644);

    // A folder in the file's place is left alone.
    fs::remove(file);
    // A directory named kivo.cfg: write_config_file must return false, show the message and leave
    // the directory in place.
    fs::create_directory(file);
    platform_use_headless();
    headless::set_executable_path(folder_ + "/kivo");
    ASSERT_TRUE(start());
    EXPECT_FALSE(write_config_file());
    EXPECT_EQ(headless::message_boxes().back().text, "Writing config file failed!");
    EXPECT_TRUE(fs::is_directory(file));
    // The directory is empty, so fs::remove can delete it.
    fs::remove(file);
}

// A settings file kept elsewhere (a synced folder) and linked beside the program stays linked.
TEST_F(Settings, ALinkedFileIsWrittenThroughTheLink) {
    // The stored file is moved into a subfolder with mode 0600 and replaced by a relative symlink.
    // The link's target resolves from folder_, so the program reads size 1 through it.
    const std::string elsewhere = folder_ + "/synced";
    fs::create_directory(elsewhere);
    store([](program_configuration& c) { c.video_size = 1; });
    fs::rename(folder_ + "/kivo.cfg", elsewhere + "/kivo.cfg");
    chmod((elsewhere + "/kivo.cfg").c_str(), 0600);
    fs::create_symlink("synced/kivo.cfg", folder_ + "/kivo.cfg");
    ASSERT_TRUE(start());
    EXPECT_EQ(options->video_size, 1);
    command(IDM_SIZE_4X);
    ASSERT_EQ(stop(), 0);
    // After the write the link is still a link, the target holds size 4, and the target keeps mode
    // 0600.
    EXPECT_TRUE(fs::is_symlink(folder_ + "/kivo.cfg"));
    EXPECT_NE(read_text(elsewhere + "/kivo.cfg").find("#Video size:\n4\n"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat((elsewhere + "/kivo.cfg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a private file stays private";
}

// After a successful write, kivo.cfg must be the only regular file in folder_. Directories are
// skipped by the filter, so any leftover file from the write would show up here.
TEST_F(Settings, AGoodWriteLeavesNoTemporaryFile) {
    ASSERT_TRUE(start());
    EXPECT_TRUE(write_config_file());
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder_))
        if (e.is_regular_file()) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"kivo.cfg"});
    struct stat st;
    ASSERT_EQ(stat((folder_ + "/kivo.cfg").c_str(), &st), 0);
    // The written file must have the group-read bit set, as an ordinary file would.
    EXPECT_TRUE(st.st_mode & S_IRGRP) << "an ordinary file, readable like any other";
}

}  // namespace
