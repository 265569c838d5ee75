// The commands of menu 501 on the headless backend, each chosen through the
// message loop as the menu sends it: values, check marks per group, window sizes,
// titles and messages.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "GB.h"
#include "SGB.h"
#include "colors.h"
#include "config.h"
#include "dialogs.h"
#include "directdraw.h"
#include "directinput.h"
#include "filters.h"
#include "host.h"
#include "key_dialogs.h"
#include "menu_commands.h"
#include "menu_ids.h"
#include "program_fixture.h"
#include "resources.h"

using kivo_test::Program;
namespace fs = std::filesystem;

namespace {

// Each test starts with the program running and its window active, so command() passes through a
// live message loop.
class Menu : public Program {
protected:
    void SetUp() override {
        Program::SetUp();
        ASSERT_TRUE(start());
        activate();
    }
    void TearDown() override {
        // TearDown clears the SGB, border and link globals that tests set directly. It also
        // unmarks a GB2 marked as loaded by hand without a ROM image, before the program shuts
        // down.
        sgb_mode = 0;
        border_uploaded = 0;
        multiple_gb = 0;
        if (GB2 && !GB2->rom) GB2->rom_loaded = 0;
        Program::TearDown();
    }

    bool checked(int id) { return plat_menu_checked(menu, id); }
    // Collects the message box texts from index first onward, so a test compares only the boxes
    // its own commands produced.
    std::vector<std::string> messages_since(size_t first) {
        std::vector<std::string> texts;
        for (size_t i = first; i < headless::message_boxes().size(); ++i)
            texts.push_back(headless::message_boxes()[i].text);
        return texts;
    }
};

TEST_F(Menu, EveryRadioItemChecksItselfAloneAndSetsItsValue) {
    // Each row pairs a radio group of the menu with a getter for the value that group writes.
    struct group_row {
        const char* name;
        const menu_group* group;
        std::function<int()> value;
    } groups[] = {
        {"GB1 system type", &menu_gb1_system, [] { return GB1->system_type; }},
        {"save-state slot", &menu_state_slot, [] { return state_slot; }},
        {"external device", &menu_device, [] { return connected_device; }},
        {"colour scheme", &menu_colour_scheme, [] { return options->video_gb_palette; }},
        {"filter", &menu_filter, [] { return options->video_filter; }},
        {"border filter", &menu_border_filter, [] { return options->video_border_filter; }},
        {"frame skip", &menu_frame_skip, [] { return options->video_frame_skip; }},
        {"low-pass filter", &menu_lowpass, [] { return options->sound_lowpass; }},
        {"volume", &menu_volume, [] { return options->sound_volume; }},
    };
    for (const group_row& g : groups) {
        // Backwards, so that each choice changes the value; then the last one again.
        std::vector<menu_choice> order(g.group->rbegin(), g.group->rend());
        order.push_back(order.back());
        for (const menu_choice& choice : order) {
            command(choice.id);
            EXPECT_EQ(g.value(), choice.value) << g.name << " item " << choice.id;
            // After every choice exactly the chosen item in its group is checked, and every other
            // item is cleared.
            for (const menu_choice& other : *g.group)
                EXPECT_EQ(checked(other.id), other.id == choice.id)
                    << g.name << ": after " << choice.id << ", item " << other.id;
        }
    }
    // These globals are reset by hand so that later tests in the same process start with slot 0
    // and an empty port.
    connected_device = 0;
    state_slot = 0;
}

TEST_F(Menu, TogglingRadiosClearTheirSettingWhenTheCurrentItemIsChosen) {
    struct step {
        int id;
        int value;
        std::vector<int> checked_items;
    };
    // field points at the configuration member the group writes. Each step gives a command, the
    // value expected after it, and the items expected to be checked. Choosing the item that is
    // already checked clears the setting, to 0 for the border and to -1 for the joystick, where
    // player n otherwise stores n − 1.
    struct row {
        const char* name;
        const menu_group* group;
        int program_configuration::*field;
        std::vector<step> steps;
    } rows[] = {
        {"border option",
         &menu_border_option,
         &program_configuration::gbc_sgb_border,
         {{IDM_GBC_WITH_SGB_BORDER, 1, {IDM_GBC_WITH_SGB_BORDER}},
          {IDM_GBC_WITH_INITIAL_SGB_BORDER, 2, {IDM_GBC_WITH_INITIAL_SGB_BORDER}},
          {IDM_GBC_WITH_INITIAL_SGB_BORDER, 0, {}},
          {IDM_GBC_WITH_SGB_BORDER, 1, {IDM_GBC_WITH_SGB_BORDER}},
          {IDM_GBC_WITH_SGB_BORDER, 0, {}}}},
        {"joystick player",
         &menu_joystick,
         &program_configuration::joystick_player,
         {{IDM_JOYSTICK_PLAYER_1, 0, {IDM_JOYSTICK_PLAYER_1}},
          {IDM_JOYSTICK_PLAYER_1, -1, {}},
          {IDM_JOYSTICK_PLAYER_4, 3, {IDM_JOYSTICK_PLAYER_4}},
          {IDM_JOYSTICK_PLAYER_2, 1, {IDM_JOYSTICK_PLAYER_2}},
          {IDM_JOYSTICK_PLAYER_2, -1, {}}}},
    };
    for (const row& r : rows) {
        for (const step& s : r.steps) {
            command(s.id);
            EXPECT_EQ(options->*r.field, s.value) << r.name << " item " << s.id;
            for (const menu_choice& c : *r.group) {
                const bool expect = std::find(s.checked_items.begin(), s.checked_items.end(), c.id) !=
                                    s.checked_items.end();
                EXPECT_EQ(checked(c.id), expect) << r.name << ": after " << s.id << ", item " << c.id;
            }
        }
    }
}

TEST_F(Menu, ChoosingTheCurrentSystemTypeOnlyRedrawsTheMarks) {
    ASSERT_TRUE(load_game());
    fs::create_directory(folder_ + "/save");
    const std::string battery = folder_ + "/save/synth.sav";
    emulating = 0;
    // The mark is cleared by hand first, so the check afterwards shows that choosing the current
    // type still redraws it.
    plat_menu_check(menu, IDM_SYSTEM_AUTOMATIC, false);
    // Choosing the type already in force neither resets the machine nor touches the battery file.
    command(IDM_SYSTEM_AUTOMATIC);
    EXPECT_TRUE(checked(IDM_SYSTEM_AUTOMATIC));
    EXPECT_EQ(emulating, 0) << "no reset";
    EXPECT_FALSE(fs::exists(battery)) << "no battery file access";

    // A different type writes the battery file first and then resets the machine, which sets
    // emulating.
    command(IDM_SYSTEM_ORIGINAL);
    EXPECT_EQ(GB1->system_type, 1);
    EXPECT_EQ(emulating, 1) << "a new type resets the machine";
    EXPECT_TRUE(fs::exists(battery)) << "after saving its battery file";
    EXPECT_TRUE(checked(IDM_SYSTEM_ORIGINAL));
    EXPECT_FALSE(checked(IDM_SYSTEM_AUTOMATIC));
}

TEST_F(Menu, SettingToggleMarksFollowTheirValues) {
    for (const menu_toggle& t : menu_setting_toggles) {
        // Each toggle's mark at start-up must already match its configuration flag.
        const bool before = options->*t.field;
        ASSERT_EQ(checked(t.id), before) << t.id << " at start-up";
        // check_log records every mark the menu code sets; it must grow, showing the mark came
        // from the command handler itself.
        const size_t checks = headless::check_log().size();
        command(t.id);
        EXPECT_EQ(options->*t.field, !before) << t.id;
        EXPECT_EQ(checked(t.id), !before) << t.id;
        // Setting the mark never ran the command again: the value flipped once.
        ASSERT_GT(headless::check_log().size(), checks);
        command(t.id);
        EXPECT_EQ(options->*t.field, before) << t.id;
        EXPECT_EQ(checked(t.id), before) << t.id;
    }
}

TEST_F(Menu, LayerAndChannelSwitchesFlipTheirBitsWithoutAMessage) {
    struct row {
        int id;
        int* word;
        int bit;
    } rows[] = {{IDM_ENABLE_BG, &video_enable, 1},      {IDM_ENABLE_WIN, &video_enable, 2},
                {IDM_ENABLE_SPRITES, &video_enable, 4}, {IDM_CHANNEL_1, &sound_enable, 1},
                {IDM_CHANNEL_2, &sound_enable, 2},      {IDM_CHANNEL_3, &sound_enable, 4},
                {IDM_CHANNEL_4, &sound_enable, 8}};
    // message_time starts at zero, so any on-screen text shown by these commands would leave it
    // nonzero.
    message_time = 0;
    for (const row& r : rows) {
        command(r.id);
        EXPECT_FALSE(*r.word & r.bit) << r.id;
        EXPECT_FALSE(checked(r.id)) << r.id;
        command(r.id);
        EXPECT_TRUE(*r.word & r.bit) << r.id;
        EXPECT_TRUE(checked(r.id)) << r.id;
    }
    EXPECT_EQ(message_time, 0) << "the menu's layer items show no on-screen text";
}

TEST_F(Menu, MixFramesSwitchesThePresenter) {
    ASSERT_TRUE(options->video_mix_frames);
    // With mix frames on, the mixing 32-bit presenter is chosen; turning it off switches
    // draw_screen to draw_screen32.
    EXPECT_EQ(draw_screen, draw_screen_mix32);
    command(IDM_MIX_FRAMES);
    EXPECT_EQ(draw_screen, draw_screen32);
    command(IDM_MIX_FRAMES);
    EXPECT_EQ(draw_screen, draw_screen_mix32);
}

TEST_F(Menu, RealColoursOffAlwaysRebuildsTheTablesOnOnlyForAColorGame) {
    ASSERT_TRUE(options->video_gbc_real_colors);
    ASSERT_NE(gfx_pal32, nullptr);
    const u32 white = gfx_pal32[0x7FFF];
    // A sentinel is written into entry 0x7FFF: turning real colours off rebuilds the table and
    // overwrites it, while turning them on without a colour game leaves it in place.
    gfx_pal32[0x7FFF] = 0x123456;
    command(IDM_GBC_REAL_COLORS);  // off, no game: rebuilt plainly
    EXPECT_EQ(gfx_pal32[0x7FFF], white);
    gfx_pal32[0x7FFF] = 0x123456;
    command(IDM_GBC_REAL_COLORS);  // on, no game: left alone
    EXPECT_EQ(gfx_pal32[0x7FFF], 0x123456u);
    // The entry is restored so later tests see the table as it was built.
    gfx_pal32[0x7FFF] = white;
}

TEST_F(Menu, FiltersRebuildTheSurfacesOnlyForANewChoice) {
    struct row {
        int id, value, factor;
    } rows[] = {{IDM_FILTER_SOFTWARE_2X, 1, 2},
                {IDM_FILTER_SCALE_2X, 2, 2},
                {IDM_FILTER_BLUR, 3, 2},
                {IDM_FILTER_SCALE_3X, 4, 3},
                {IDM_FILTER_NONE, 0, 1}};
    for (const row& r : rows) {
        plat_surface* before = BSurface;
        command(r.id);
        EXPECT_EQ(options->video_filter, r.value);
        EXPECT_EQ(filter_width, r.factor) << r.id;
        EXPECT_EQ(filter_height, r.factor) << r.id;
        EXPECT_NE(BSurface, before) << r.id << ": the surfaces are remade";
        before = BSurface;
        // Choosing the active filter again keeps the same BSurface, because only a new choice
        // remakes the surfaces.
        command(r.id);
        EXPECT_EQ(BSurface, before) << r.id << ": the active filter again does nothing";
        EXPECT_TRUE(checked(r.id));
    }
    // The border filter has its own factor pair and leaves filter_width alone.
    command(IDM_BORDER_FILTER_SCALE_3X);
    EXPECT_EQ(border_filter_width, 3);
    EXPECT_EQ(border_filter_height, 3);
    EXPECT_EQ(filter_width, 1) << "the picture filter keeps its factor";
}

// No frame runs while the game is paused: a new filter is shown at once, at the
// new filter's size, and so is a new border filter.
TEST_F(Menu, AFilterChosenWhilePausedIsShownAtOnce) {
    ASSERT_TRUE(load_game());
    command(IDM_PAUSE);
    ASSERT_TRUE(paused);
    // The blitted widths are 160 times each filter's factor: 320, 480 and 160.
    for (const auto& [id, width] : {std::pair{IDM_FILTER_SCALE_2X, 320}, std::pair{IDM_FILTER_SCALE_3X, 480},
                                    std::pair{IDM_FILTER_NONE, 160}}) {
        const int before = headless::blit_count();
        command(id);
        ASSERT_GT(headless::blit_count(), before) << id << ": the picture is drawn again";
        EXPECT_EQ(headless::blits().back().width, width) << id;
    }
    const int before = headless::blit_count();
    command(IDM_BORDER_FILTER_SCALE_2X);
    EXPECT_GT(headless::blit_count(), before) << "the border filter too";
}

TEST_F(Menu, AFilterWhoseSurfacesCannotBeMadeLeavesTheOldOneChosen) {
    struct row {
        int id, old_id;
        int program_configuration::*field;
        int* factor;
    } rows[] = {
        {IDM_FILTER_BLUR, IDM_FILTER_NONE, &program_configuration::video_filter, &filter_width},
        {IDM_BORDER_FILTER_SCALE_3X, IDM_BORDER_FILTER_NONE, &program_configuration::video_border_filter,
         &border_filter_width},
    };
    for (const row& r : rows) {
        plat_surface* const before = BSurface;
        headless::set_surface_create_fails(true);
        // While surface creation fails, the chosen filter is not taken: the setting stays 0 with
        // factor 1, the old item keeps its mark, and BSurface is unchanged.
        command(r.id);
        headless::set_surface_create_fails(false);
        EXPECT_EQ(last_message(), "DirectDraw Createsurface failed!") << r.id;
        EXPECT_EQ(options->*r.field, 0) << r.id;
        EXPECT_EQ(*r.factor, 1) << r.id;
        EXPECT_TRUE(checked(r.old_id)) << r.id;
        EXPECT_FALSE(checked(r.id)) << r.id;
        EXPECT_EQ(BSurface, before);
        command(r.id);  // the same choice again tries once more
        // The retry succeeds; blur stores 3 and the border scale 3x stores 4.
        EXPECT_EQ(options->*r.field, r.id == IDM_FILTER_BLUR ? 3 : 4) << r.id;
        EXPECT_TRUE(checked(r.id)) << r.id;
        EXPECT_NE(BSurface, before) << r.id;
    }
}

TEST_F(Menu, WindowSizes) {
    struct row {
        const char* name;
        int id;
        int sgb, border_option, uploaded, linked;
        int width, height;
    } rows[] = {
        {"1x", IDM_SIZE_1X, 0, 0, 0, 0, 160, 144},
        {"2x", IDM_SIZE_2X, 0, 0, 0, 0, 320, 288},
        {"3x", IDM_SIZE_3X, 0, 0, 0, 0, 480, 432},
        {"4x", IDM_SIZE_4X, 0, 0, 0, 0, 640, 576},
        {"2x in Super Game Boy mode", IDM_SIZE_2X, 1, 0, 0, 0, 512, 448},
        {"2x with the initial border received", IDM_SIZE_2X, 0, 2, 1, 0, 512, 448},
        {"2x with the border option: the narrower test", IDM_SIZE_2X, 0, 1, 1, 0, 320, 288},
        {"3x while linked", IDM_SIZE_3X, 0, 0, 0, 1, 960, 432},
    };
    for (const row& r : rows) {
        sgb_mode = r.sgb;
        options->gbc_sgb_border = r.border_option;
        border_uploaded = r.uploaded;
        multiple_gb = r.linked;
        command(r.id);
        EXPECT_EQ(options->video_size, r.id - IDM_SIZE_1X + 1) << r.name;
        EXPECT_EQ(client().right, r.width) << r.name;
        EXPECT_EQ(client().bottom, r.height) << r.name;
        const plat_rect outer = headless::outer_rects().back();
        // Resizing keeps the window's top-left corner at 150,150.
        EXPECT_EQ(outer.left, 150) << r.name << ": the top-left corner stays";
        EXPECT_EQ(outer.top, 150) << r.name;
    }
    options->gbc_sgb_border = 0;
}

TEST_F(Menu, SoundOnStartsAndStopsTheChannelUnlessSoundIsUnavailable) {
    // The counts are taken first, so only calls made by these commands are compared.
    const int plays = headless::sound().play_calls, stops = headless::sound().stop_calls;
    command(IDM_SOUND_ON);
    EXPECT_EQ(options->sound_on, 0);
    EXPECT_FALSE(checked(IDM_SOUND_ON));
    EXPECT_EQ(headless::sound().stop_calls, stops + 1);
    command(IDM_SOUND_ON);
    EXPECT_EQ(options->sound_on, 1);
    EXPECT_TRUE(checked(IDM_SOUND_ON));
    EXPECT_EQ(headless::sound().play_calls, plays + 1);

    options->sound_on = -1;
    // With sound unavailable (-1) the command changes nothing: no play, no stop, and the mark
    // stays.
    command(IDM_SOUND_ON);
    EXPECT_EQ(options->sound_on, -1);
    EXPECT_TRUE(checked(IDM_SOUND_ON)) << "unavailable sound keeps its mark";
    EXPECT_EQ(headless::sound().play_calls, plays + 1);
    EXPECT_EQ(headless::sound().stop_calls, stops + 1);
}

TEST_F(Menu, ColourSchemeRecoloursAtOnceUnlessAColorGameRunsInColorMode) {
    struct row {
        int gbc_mode, gbc_feature;
        bool recolours;
    } rows[] = {{0, 0, true}, {1, 0, true}, {0, 1, true}, {1, 1, false}, {1, 2, false}};
    for (const row& r : rows) {
        GB1->gbc_mode = r.gbc_mode;
        GB1->rom_info->gbc_feature = r.gbc_feature;
        for (const menu_choice& c : menu_colour_scheme) {
            // The palettes are filled with 0x55 bytes, so any 16-bit entry left untouched reads
            // 0x5555.
            std::memset(GB1->bg_palette, 0x55, sizeof GB1->bg_palette);
            std::memset(GB1->obj_palette, 0x55, sizeof GB1->obj_palette);
            command(c.id);
            EXPECT_EQ(options->video_gb_palette, c.value);
            gb_scheme_rows colours;
            ASSERT_TRUE(gb_scheme_colors(c.value, colours));
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(GB1->bg_palette[i], r.recolours ? colours.bg[i] : 0x5555) << c.id;
                EXPECT_EQ(GB1->obj_palette[i], r.recolours ? colours.obj0[i] : 0x5555) << c.id;
                // The second object row occupies entries 4 to 7 of obj_palette.
                EXPECT_EQ(GB1->obj_palette[4 + i], r.recolours ? colours.obj1[i] : 0x5555) << c.id;
            }
        }
    }
    GB1->gbc_mode = 0;
    GB1->rom_info->gbc_feature = 0;
}

TEST_F(Menu, PauseResetsAndExit) {
    command(IDM_PAUSE);
    EXPECT_TRUE(menupause);
    EXPECT_TRUE(paused);
    EXPECT_TRUE(checked(IDM_PAUSE));
    EXPECT_TRUE(headless::sound().muted);
    command(IDM_PAUSE);
    EXPECT_FALSE(menupause);
    EXPECT_FALSE(paused);
    EXPECT_FALSE(checked(IDM_PAUSE));

    soft_reset = 0;
    // soft_reset counts requested soft resets; the GB2 command adds nothing while there is no
    // second machine.
    command(IDM_GB2_SOFT_RESET);
    EXPECT_EQ(soft_reset, 0) << "no second machine";
    command(IDM_SOFT_RESET);
    EXPECT_EQ(soft_reset, 1);
    make_second_machine();
    command(IDM_GB2_SOFT_RESET);
    EXPECT_EQ(soft_reset, 2);
    soft_reset = 0;

    emulating = 0;
    command(IDM_HARD_RESET);
    EXPECT_EQ(emulating, 1) << "hard reset of GB1, also without a game";
    GB2->reg_pc = 0x4321;
    command(IDM_GB2_HARD_RESET);
    // A hard reset of GB2 puts its program counter back at 0x0100.
    EXPECT_EQ(GB2->reg_pc, 0x0100) << "hard reset of GB2";

    // Exit writes the settings file, closes the window and sets quit_.
    command(IDM_EXIT);
    EXPECT_EQ(hwnd, nullptr) << "Exit closes the window";
    EXPECT_TRUE(fs::exists(folder_ + "/kivo.cfg"));
    EXPECT_TRUE(quit_);
}

TEST_F(Menu, AboutShowsTheVersionInABoxCaptionedKivo) {
    command(IDM_ABOUT);
    ASSERT_FALSE(headless::message_boxes().empty());
    const auto& box = headless::message_boxes().back();
    EXPECT_EQ(box.caption, "KIVO");
    // The text starts with a tab and the KIVO line, contains the version line, keeps no '%', and
    // ends with a full stop.
    EXPECT_EQ(box.text.rfind("\tKIVO\n", 0), 0u);
    EXPECT_NE(box.text.find("\nVersion 1.0\n"), std::string::npos);
    EXPECT_EQ(box.text.find('%'), std::string::npos);
    EXPECT_EQ(box.text.back(), '.');
}

TEST_F(Menu, ExternalDevicePlugsTheDeviceIntoTheSerialPort) {
    EXPECT_TRUE(checked(IDM_DEVICE_NONE)) << "every run starts with the port empty";
    EXPECT_FALSE(checked(IDM_DEVICE_BARCODE_BOY));
    EXPECT_EQ(serial_function, serial_device_none);
    command(IDM_DEVICE_BARCODE_BOY);
    EXPECT_EQ(serial_function, serial_device_barcode);
    EXPECT_EQ(barcode_state, 1) << "the reader starts its code afresh";
    EXPECT_EQ(barcode_index, 0);
    EXPECT_EQ(external_clock, 0) << "it clocks nothing before its handshake";
    external_clock = 1;  // as after the handshake
    command(IDM_DEVICE_NONE);
    EXPECT_EQ(serial_function, serial_device_none);
    // Unplugging the device also clears external_clock.
    EXPECT_EQ(external_clock, 0);
    EXPECT_TRUE(checked(IDM_DEVICE_NONE));
    EXPECT_FALSE(checked(IDM_DEVICE_BARCODE_BOY));
}

TEST_F(Menu, OnlyMenuSelectionsAct) {
    plat_event e;
    e.type = PLAT_EV_COMMAND;
    e.command = IDM_SPRITE_LIMIT;
    // With notify set to 1 the command still reaches the sprite-limit toggle and turns it on.
    e.notify = 1;
    send(e);
    EXPECT_TRUE(options->video_sprite_limit);
    EXPECT_TRUE(checked(IDM_SPRITE_LIMIT));
}

TEST_F(Menu, LoadRomLoadsSizesTitlesAndRemembersThePath) {
    fs::create_directory(folder_ + "/roms");
    const std::string image = folder_ + "/roms/synth.gb";
    kivo_test::write_file(image, kivo_test::synthetic_cartridge());
    options->video_size = 3;
    // Sound is muted first, so the check below shows that the load unmutes it.
    FSOUND_SetMute(FSOUND_ALL, true);
    headless::queue_open_file_answer(PLAT_FILE_CHOSEN, image);
    command(IDM_LOAD_ROM);
    ASSERT_EQ(headless::open_file_calls().size(), 1u);
    // The chooser opens in rom_directory, which is the program's folder at start-up.
    EXPECT_EQ(headless::open_file_calls()[0].start_folder, folder_);
    ASSERT_TRUE(GB1->rom_loaded);
    EXPECT_EQ(headless::titles().back(), "KIVO - synth");
    // With video_size 3 the client becomes 160 × 3 by 144 × 3, which is 480x432.
    EXPECT_EQ(client().right, 480);
    EXPECT_EQ(client().bottom, 432);
    EXPECT_FALSE(headless::sound().muted);
    EXPECT_EQ(gb1_loaded_file_name, image);
    // rom_directory becomes the chosen file's folder, where the next chooser opens.
    EXPECT_EQ(options->rom_directory, folder_ + "/roms");
    EXPECT_EQ(emulating, 1);
}

TEST_F(Menu, ACancelledOrFailedLoadKeepsTheRunningGame) {
    fs::create_directory(folder_ + "/save");
    ASSERT_TRUE(load_game());
    const std::string battery = folder_ + "/save/synth.sav";
    struct row {
        const char* name;
        plat_file_result answer;
        std::string path;
        std::vector<std::string> messages;
    } rows[] = {
        {"cancel", PLAT_FILE_CANCELLED, "", {}},
        {"the dialog fails", PLAT_FILE_FAILED, "", {"Open file dialog failed!", "Error loading rom!"}},
        {"the load fails", PLAT_FILE_CHOSEN, folder_ + "/notes.txt",
         {"Error: Read ROM info failed", "Error loading rom!"}},
    };
    kivo_test::write_file(folder_ + "/notes.txt", {'h', 'i'});
    for (const row& r : rows) {
        // The battery file is removed in each row, so its reappearance shows the load wrote it
        // before asking for a file.
        fs::remove(battery);
        FSOUND_SetMute(FSOUND_ALL, true);
        const size_t first = headless::message_boxes().size();
        headless::queue_open_file_answer(r.answer, r.path);
        command(IDM_LOAD_ROM);
        EXPECT_TRUE(fs::exists(battery)) << r.name << ": the battery file is written first";
        EXPECT_EQ(GB1->rom_loaded, 1) << r.name << ": the earlier game goes on";
        EXPECT_STREQ(GB1->rom_name, "synth") << r.name;
        EXPECT_FALSE(headless::sound().muted) << r.name;
        const std::vector<std::string> got = messages_since(first);
        // For a chosen file the loader shows its own message first, so only the final one is
        // pinned.
        if (r.answer == PLAT_FILE_CHOSEN) {
            ASSERT_FALSE(got.empty()) << r.name;
            EXPECT_EQ(got.back(), "Error loading rom!") << r.name << ": after the loader's message";
        } else {
            EXPECT_EQ(got, r.messages) << r.name;
        }
    }
}

// Without a save or a state folder the files live in the program's folder, and a
// load that failed in another folder does not move them there: the battery file is
// written back where it was read, and the next start finds the progress.
TEST_F(Menu, AFailedLoadElsewhereLeavesTheFilesOfMissingFoldersWhereTheyWereRead) {
    std::vector<u8> image = kivo_test::synthetic_cartridge();
    image[0x147] = 0x03;  // MBC1 + RAM + battery
    image[0x149] = 0x02;  // 8 KB
    // Changing header bytes invalidates the header check value, which is recomputed so the image
    // still loads.
    kivo_test::fix_header_check(image);
    kivo_test::write_file(folder_ + "/game.gb", image);
    // A battery file filled with 0x5A lies beside the program, where the game's battery file is
    // looked for when there is no save folder.
    kivo_test::write_file(folder_ + "/game.sav", std::vector<u8>(8192, 0x5A));
    fs::create_directory(folder_ + "/elsewhere");
    kivo_test::write_file(folder_ + "/elsewhere/broken.gb", {'h', 'i'});

    headless::post_drop({folder_ + "/game.gb"});
    pump();
    ASSERT_TRUE(GB1->rom_loaded);
    EXPECT_EQ(GB1->memory[0xA000], 0x5A) << "the battery file beside the program is read";
    GB1->memory[0xA000] = 0x77;  // progress

    const size_t boxes = headless::message_boxes().size();
    headless::queue_open_file_answer(PLAT_FILE_CHOSEN, folder_ + "/elsewhere/broken.gb");
    command(IDM_LOAD_ROM);
    ASSERT_EQ(GB1->rom_loaded, 1) << "the game goes on";
    EXPECT_EQ(messages_since(boxes).back(), "Error loading rom!");
    EXPECT_EQ(options->rom_directory, folder_ + "/elsewhere") << "the next chooser opens there";
    EXPECT_EQ(fs::current_path(), fs::path(folder_)) << "the files' fallback stays the program's folder";

    key_down(0x71);  // F2: the state to slot 0
    EXPECT_TRUE(fs::exists(folder_ + "/game.st0"));
    // stop() writes the battery file and the settings on shutdown.
    EXPECT_EQ(stop(), 0);
    EXPECT_FALSE(fs::exists(folder_ + "/elsewhere/game.sav")) << "no battery file in the other folder";
    EXPECT_FALSE(fs::exists(folder_ + "/elsewhere/game.st0"));
    const std::vector<u8> saved = kivo_test::read_file(folder_ + "/game.sav");
    ASSERT_EQ(saved.size(), 8192u);
    EXPECT_EQ(saved[0], 0x77) << "the progress went back where it was read";
}

TEST_F(Menu, CloseRomClearsThePictureTheTitleAndTheImage) {
    fs::create_directory(folder_ + "/save");
    ASSERT_TRUE(load_game());
    const std::string battery = folder_ + "/save/synth.sav";
    fs::remove(battery);
    // Both frames are filled with 0x77, so the clearing can be seen.
    std::memset(GB1->current_frame, 0x77, 160 * 144 * 4);
    std::memset(GB1->previous_frame, 0x77, 160 * 144 * 4);
    const int blits = headless::blit_count();
    command(IDM_CLOSE_ROM);
    EXPECT_EQ(headless::titles().back(), "KIVO");
    EXPECT_TRUE(headless::sound().muted);
    EXPECT_TRUE(fs::exists(battery));
    EXPECT_EQ(GB1->rom, nullptr);
    EXPECT_EQ(GB1->rom_loaded, 0);
    const std::vector<unsigned char> zero(160 * 144 * 4, 0);
    EXPECT_EQ(std::memcmp(GB1->current_frame, zero.data(), zero.size()), 0);
    EXPECT_EQ(std::memcmp(GB1->previous_frame, zero.data(), zero.size()), 0);
    ASSERT_GT(headless::blit_count(), blits) << "the cleared picture is shown";
    for (uint32_t p : headless::blits().back().pixels) ASSERT_EQ(p, 0u);
    // A reset of the closed machine reads no freed memory.
    command(IDM_HARD_RESET);
    // After the close, reading address 0x0150 gives 0xFF instead of image data.
    EXPECT_EQ(GB1->readmemory(0x0150), 0xFF);
}

TEST_F(Menu, CloseRomWhileLinkedKeepsTheLinkAndTheLinkedWindow) {
    ASSERT_TRUE(load_game());
    make_second_machine();
    GB2->rom_loaded = 1;
    multiple_gb = 1;
    resize_window(320, 144);
    command(IDM_CLOSE_ROM);
    EXPECT_EQ(multiple_gb, 1);
    // After the close the link stays and the client stays 640 wide, showing the linked layout.
    EXPECT_EQ(client().right, 640);
    EXPECT_EQ(headless::titles().back(), "KIVO");
    GB2->rom_loaded = 0;
}

TEST_F(Menu, SecondMachineCommands) {
    command(IDM_GB2_LOAD_ROM);
    EXPECT_EQ(last_message(), "Load GB1 rom first.");
    const size_t boxes = headless::message_boxes().size();
    command(IDM_GB2_LOAD_SAME_AS_GB1);
    EXPECT_EQ(headless::message_boxes().size(), boxes) << "Load same as GB1 is silent without a game";
    command(IDM_GB2_CLOSE_ROM);
    command(IDM_GB2_HARD_RESET);
    EXPECT_EQ(GB2, nullptr) << "Close rom and Hard reset need a second machine";
    // Choosing a GB2 system type creates the second machine, unlinked.
    command(IDM_GB2_SYSTEM_ORIGINAL);
    ASSERT_NE(GB2, nullptr) << "a system type makes the second machine";
    EXPECT_EQ(multiple_gb, 0) << "unlinked";
    EXPECT_EQ(GB2->system_type, 1);

    ASSERT_TRUE(load_game());
    ASSERT_TRUE(GB2->load_rom(cartridge("two.gb").c_str()));
    multiple_gb = 1;
    resize_window(320, 144);
    set_window_title();
    // The linked title joins both names with " --- ".
    EXPECT_EQ(headless::titles().back(), "KIVO - synth --- two");

    command(IDM_GB2_SYSTEM_COLOR);
    EXPECT_EQ(GB2->system_type, 4);
    EXPECT_TRUE(checked(IDM_GB2_SYSTEM_COLOR));
    EXPECT_FALSE(checked(IDM_GB2_SYSTEM_AUTOMATIC));

    // Closing GB2's ROM ends the link; the window shrinks to 320 wide and the picture fills it,
    // while the title keeps GB1's running game.
    command(IDM_GB2_CLOSE_ROM);
    EXPECT_EQ(multiple_gb, 0);
    EXPECT_EQ(GB2->rom, nullptr);
    EXPECT_EQ(GB2->rom_loaded, 0);
    EXPECT_NE(GB2, nullptr) << "the machine itself stays";
    EXPECT_EQ(client().right, 320);
    EXPECT_EQ(target_blt_rect.right, 320) << "the picture takes the whole client area";
    EXPECT_EQ(headless::titles().back(), "KIVO - synth --- two") << "the title stays while GB1 runs";
}

TEST_F(Menu, DialogsOpenModally) {
    command(IDM_DIRECTORIES);
    command(IDM_GAME_GENIE);
    // The directories and cheats dialogs are modal and recorded in the order they were opened.
    EXPECT_EQ(headless::dialogs_opened(), (std::vector<int>{res::DIALOG_DIRECTORIES, res::DIALOG_CHEATS}));
    // The key dialogs are modeless, one at a time: each choice replaces the open one;
    // without a game the report and the state slots do nothing.
    for (int id : {IDM_CONTROLS_1, IDM_CONTROLS_2, IDM_CONTROLS_3, IDM_CONTROLS_4, IDM_JOYSTICK_BUTTONS, IDM_SENSOR,
                   IDM_ROM_INFO, IDM_STATE_LOAD, IDM_STATE_SAVE})
        command(id);
    // Controls 1 opens DIALOG_CONTROLS, controls 2 to 4 each open DIALOG_MULTI_CONTROLS, and then
    // joystick and sensor follow; ROM info and the state slots add nothing without a game.
    EXPECT_EQ(headless::dialogs_opened(),
              (std::vector<int>{res::DIALOG_DIRECTORIES, res::DIALOG_CHEATS, res::DIALOG_CONTROLS,
                                res::DIALOG_MULTI_CONTROLS, res::DIALOG_MULTI_CONTROLS, res::DIALOG_MULTI_CONTROLS,
                                res::DIALOG_JOYSTICK, res::DIALOG_SENSOR}));
    // hwndCtrl holds only the most recent modeless dialog.
    EXPECT_EQ(headless::dialog_resource(hwndCtrl), res::DIALOG_SENSOR) << "only the last is open";
    EXPECT_TRUE(headless::message_boxes().empty());
}

}  // namespace
