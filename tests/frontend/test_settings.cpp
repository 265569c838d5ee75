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
#include "directdraw.h"
#include "filters.h"
#include "program_fixture.h"
#include "resources.h"
#include "safe_file.h"

using kivo_test::Program;
namespace fs = std::filesystem;

namespace {

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class Settings : public Program {
protected:
    void TearDown() override {
        save_file_write = real_write_;
        Program::TearDown();
    }

    // A stored record: the defaults with the folders of this program, then `change`.
    void store(const std::function<void(program_configuration&)>& change) {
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
        std::set<int> ids;
        const res::menu_resource* m = res::find_menu(res::MENU_MAIN);
        for (int i = 0; i < m->count; ++i) {
            const res::menu_entry& e = m->entries[i];
            if (e.kind == res::MENU_ITEM && plat_menu_checked(menu, e.id)) ids.insert(e.id);
        }
        return ids;
    }

    plat_rect client() {
        plat_rect r;
        plat_window_client_rect(hwnd, &r);
        return r;
    }

    long (*real_write_)(int, const void*, unsigned long) = save_file_write;
};

TEST_F(Settings, TheDefaultsGiveTheResourceMarksAndA2xWindow) {
    ASSERT_TRUE(start());
    const std::set<int> expect = {
        236, 265,                 // halt on unknown opcode, reduce CPU usage
        221, 224, 1500, 1606,     // system types, slot, device: the resource's marks
        262, 982, 244,            // mix frames, real colours, black and white
        946, 970, 959,            // no filter, no border filter, MMX
        248, 259, 260, 261,       // frame skip 0, the three layers
        263, 264, 267,            // sprite limit, LCD off, visual rumble
        270, 271, 272, 273, 274,  // sound on and its channels
        277, 279,                 // no low-pass, 100 %
    };
    EXPECT_EQ(checked_items(), expect);
    EXPECT_EQ(client().right, 320);
    EXPECT_EQ(client().bottom, 288);
    EXPECT_EQ(filter_width, 1);
    EXPECT_EQ(border_filter_width, 1);
    EXPECT_EQ(draw_screen, draw_screen_mix32);
}

TEST_F(Settings, StoredValuesReachTheMenuFiltersPresenterAndWindow) {
    struct row {
        const char* name;
        std::function<void(program_configuration&)> change;
        std::set<int> on, off;
        std::function<bool()> also;
    } rows[] = {
        {"border option 1", [](auto& c) { c.gbc_sgb_border = 1; }, {217}, {218}, nullptr},
        {"border option 2", [](auto& c) { c.gbc_sgb_border = 2; }, {218}, {217}, nullptr},
        {"auto frameskip", [](auto& c) { c.video_auto_frameskip = true; }, {444}, {}, nullptr},
        {"real colours off", [](auto& c) { c.video_gbc_real_colors = false; }, {}, {982}, nullptr},
        {"volume 300 %", [](auto& c) { c.sound_volume = 3; }, {281}, {279, 280, 282}, nullptr},
        {"reverse stereo", [](auto& c) { c.sound_reverse_stereo = true; }, {278}, {}, nullptr},
        {"low-pass 2", [](auto& c) { c.sound_lowpass = 2; }, {276}, {277, 275}, nullptr},
        {"border filter Scale3x", [](auto& c) { c.video_border_filter = 4; }, {1972}, {970},
         [] { return border_filter_width == 3 && border_filter_height == 3 && filter_width == 1; }},
        {"filter Blur", [](auto& c) { c.video_filter = 3; }, {949}, {946},
         [] { return filter_width == 2 && filter_height == 2; }},
        {"filter Scale3x", [](auto& c) { c.video_filter = 4; }, {1999}, {946},
         [] { return filter_width == 3 && filter_height == 3; }},
        {"visual rumble off", [](auto& c) { c.video_visual_rumble = false; }, {}, {267}, nullptr},
        {"MMX off", [](auto& c) { c.video_filter_mmx = false; }, {}, {959}, nullptr},
        {"halt off", [](auto& c) { c.halt_on_unknown_opcode = false; }, {}, {236}, nullptr},
        {"reduce CPU off", [](auto& c) { c.reduce_cpu_usage = false; }, {}, {265}, nullptr},
        {"opposite directions", [](auto& c) { c.opposite_directions_allowed = true; }, {266}, {}, nullptr},
        {"joystick player 3", [](auto& c) { c.joystick_player = 2; }, {398}, {396, 397, 399}, nullptr},
        {"frame skip 7", [](auto& c) { c.video_frame_skip = 7; }, {256}, {248, 254, 257}, nullptr},
        {"frame skip 9", [](auto& c) { c.video_frame_skip = 9; }, {258}, {248}, nullptr},
        {"sprite limit off", [](auto& c) { c.video_sprite_limit = false; }, {}, {263}, nullptr},
        {"LCD off clear off", [](auto& c) { c.video_lcd_off_clear = false; }, {}, {264}, nullptr},
        {"speed-up skip", [](auto& c) { c.speedup_skip_9_frames = true; }, {234}, {}, nullptr},
        {"speed-up sound off", [](auto& c) { c.speedup_sound_off = true; }, {235}, {}, nullptr},
        {"sound off", [](auto& c) { c.sound_on = 0; }, {}, {270},
         [] { return headless::sound().play_calls == 0; }},
        {"gray", [](auto& c) { c.video_gb_palette = 1; }, {847}, {244}, nullptr},
        {"LCD green", [](auto& c) { c.video_gb_palette = 3; }, {846}, {244}, nullptr},
        {"mix frames off", [](auto& c) { c.video_mix_frames = false; }, {}, {262},
         [] { return draw_screen == draw_screen32; }},
        {"4x", [](auto& c) { c.video_size = 4; }, {}, {},
         [] {
             plat_rect r;
             plat_window_client_rect(hwnd, &r);
             return r.right == 640 && r.bottom == 576;
         }},
    };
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
    EXPECT_TRUE(plat_menu_checked(menu, 946));
    EXPECT_EQ(options->video_border_filter, 0);
    EXPECT_TRUE(plat_menu_checked(menu, 970));
    EXPECT_EQ(options->sound_volume, 0) << "the volume keeps its value";
    EXPECT_TRUE(plat_menu_checked(menu, 279)) << "but shows 100 %";
    for (int id : {277, 275, 276}) EXPECT_FALSE(plat_menu_checked(menu, id)) << "no low-pass level";
    EXPECT_EQ(options->video_frame_skip, 12);
    for (int id = 248; id <= 258; ++id) EXPECT_FALSE(plat_menu_checked(menu, id)) << id;
    options->video_frame_skip = 0;
    options->sound_volume = 1;
}

TEST_F(Settings, MenuChoicesAreStoredAtShutdownAndBackAtTheNextStart) {
    ASSERT_TRUE(start());
    for (int id : {242, 256, 281, 1999, 971, 846, 218, 397, 263, 262, 276}) command(id);
    ASSERT_EQ(stop(), 0);
    const std::string text = read_text(folder_ + "/kivo.cfg");
    EXPECT_NE(text.find("#Video size:\n3\n\n"), std::string::npos);
    EXPECT_NE(text.find("#Video filter:\n4\n\n"), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);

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
    EXPECT_EQ(options->video_border_filter, 1);
    EXPECT_EQ(options->video_gb_palette, 3);
    EXPECT_EQ(options->gbc_sgb_border, 2);
    EXPECT_EQ(options->joystick_player, 1);
    EXPECT_FALSE(options->video_sprite_limit);
    EXPECT_FALSE(options->video_mix_frames);
    EXPECT_EQ(options->sound_lowpass, 2);
    for (int id : {256, 281, 1999, 971, 846, 218, 397, 276}) EXPECT_TRUE(plat_menu_checked(menu, id)) << id;
    for (int id : {263, 262, 248, 279, 946, 970, 244, 277}) EXPECT_FALSE(plat_menu_checked(menu, id)) << id;
}

TEST_F(Settings, TheFileIsFoundBesideTheExecutableWhereverTheProgramStarts) {
    store([](program_configuration& c) { c.video_size = 1; });
    const std::string elsewhere = folder_ + "/elsewhere";
    fs::create_directory(elsewhere);
    fs::current_path(elsewhere);
    ASSERT_TRUE(start());
    EXPECT_EQ(options->video_size, 1);
    command(243);
    ASSERT_EQ(stop(), 0);
    EXPECT_NE(read_text(folder_ + "/kivo.cfg").find("#Video size:\n4\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(elsewhere + "/kivo.cfg"));
    EXPECT_EQ(fs::current_path(), fs::path(folder_)) << "reading and writing enter the program's directory";
}

long no_space(int, const void*, unsigned long) {
    errno = ENOSPC;
    return -1;
}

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
        chmod(file.c_str(), 0644);
        store([](program_configuration& c) { c.video_size = 1; });
        const std::string old_text = read_text(file);
        ASSERT_TRUE(start()) << r.name;
        command(243);
        r.break_it();
        EXPECT_EQ(stop(), 0) << r.name << ": the shutdown goes on";
        ASSERT_FALSE(headless::message_boxes().empty()) << r.name;
        EXPECT_EQ(headless::message_boxes().back().text, "Writing config file failed!") << r.name;
        EXPECT_EQ(read_text(file), old_text) << r.name;
        save_file_write = real_write_;
    }
    chmod(file.c_str(), 0644);

    // A folder in the file's place is left alone.
    fs::remove(file);
    fs::create_directory(file);
    platform_use_headless();
    headless::set_executable_path(folder_ + "/kivo");
    ASSERT_TRUE(start());
    EXPECT_FALSE(write_config_file());
    EXPECT_EQ(headless::message_boxes().back().text, "Writing config file failed!");
    EXPECT_TRUE(fs::is_directory(file));
    fs::remove(file);
}

// A settings file kept elsewhere (a synced folder) and linked beside the program stays linked.
TEST_F(Settings, ALinkedFileIsWrittenThroughTheLink) {
    const std::string elsewhere = folder_ + "/synced";
    fs::create_directory(elsewhere);
    store([](program_configuration& c) { c.video_size = 1; });
    fs::rename(folder_ + "/kivo.cfg", elsewhere + "/kivo.cfg");
    chmod((elsewhere + "/kivo.cfg").c_str(), 0600);
    fs::create_symlink("synced/kivo.cfg", folder_ + "/kivo.cfg");
    ASSERT_TRUE(start());
    EXPECT_EQ(options->video_size, 1);
    command(243);
    ASSERT_EQ(stop(), 0);
    EXPECT_TRUE(fs::is_symlink(folder_ + "/kivo.cfg"));
    EXPECT_NE(read_text(elsewhere + "/kivo.cfg").find("#Video size:\n4\n"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat((elsewhere + "/kivo.cfg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a private file stays private";
}

TEST_F(Settings, AGoodWriteLeavesNoTemporaryFile) {
    ASSERT_TRUE(start());
    EXPECT_TRUE(write_config_file());
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder_))
        if (e.is_regular_file()) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"kivo.cfg"});
    struct stat st;
    ASSERT_EQ(stat((folder_ + "/kivo.cfg").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IRGRP) << "an ordinary file, readable like any other";
}

}  // namespace
