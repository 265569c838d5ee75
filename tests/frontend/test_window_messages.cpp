// The main window's procedure on the headless backend: the pause states on
// activation, mute around menus and moving/sizing, the picture's place, drops,
// the hot keys and the order of the shutdown.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "GB.h"
#include "SGB.h"
#include "colors.h"
#include "config.h"
#include "config_file.h"
#include "directdraw.h"
#include "directinput.h"
#include "host.h"
#include "key_names.h"
#include "main.h"
#include "menu_ids.h"
#include "program_fixture.h"
#include "safe_file.h"
#include "support/sgb_border_cartridge.h"
#include "window_messages.h"

using kivo_test::Program;
namespace fs = std::filesystem;

namespace {

// Every test starts from a started program whose window has been activated. TearDown puts back the
// globals the tests write directly, because those globals outlive a single test.
class Window : public Program {
protected:
    void SetUp() override {
        Program::SetUp();
        ASSERT_TRUE(start());
        // The row table below shows that an activation with value 1 resumes a game that is paused
        // without a user pause and clears control_pressed, so each test begins with the game
        // resumed and Ctrl up.
        activate();
    }
    void TearDown() override {
        // Tests such as the linked drop set GB2->rom_loaded without loading an image. The flag is
        // kept only when GB2 has a rom, so the shared teardown never sees a loaded machine with no
        // image.
        if (GB2) GB2->rom_loaded = GB2->rom ? GB2->rom_loaded : 0;
        sgb_mode = 0;
        border_uploaded = 0;
        multiple_gb = 0;
        speedup = 0;
        // Restores the file-write seam that record_file or failing_battery may have replaced.
        save_file_write = real_save_write_;
        Program::TearDown();
    }

    bool checked(int id) { return plat_menu_checked(menu, id); }

    // Captured when the fixture is built, before any test swaps the seam, so TearDown can always
    // put back the program's own writer.
    long (*real_save_write_)(int, const void*, unsigned long) = save_file_write;
};

// The table below uses active 0 to deactivate, 1 and 2 (a click) to activate, and 3 as a value
// that activates nothing.
plat_event activation(int active, bool minimized = false) {
    plat_event e;
    e.type = PLAT_EV_ACTIVATE;
    e.active = active;
    e.minimized = minimized;
    return e;
}

// Only the type is set, for the menu and move/size events whose handlers the tests drive by type
// alone.
plat_event simple(plat_event_type type) {
    plat_event e;
    e.type = type;
    return e;
}

// A cartridge with 8 KB of battery RAM, so that its battery file has bytes to write.
std::string ram_cartridge(const std::string& path) {
    std::vector<unsigned char> rom = kivo_test::synthetic_cartridge();
    rom[0x147] = 0x03;  // MBC1 + RAM + battery
    rom[0x149] = 0x02;  // 8 KB
    // The header check byte covers bytes 0x134 to 0x14C, so it is computed again after the two
    // bytes above change.
    kivo_test::fix_header_check(rom);
    kivo_test::write_file(path, rom);
    return path;
}

// From the rows, a game ends up paused after a deactivation, after an activation while minimised,
// after value 3, or under a user pause, and it resumes otherwise. Sound stays muted whenever the
// result is paused, and also when no game is loaded.
TEST_F(Window, ActivationFollowsThePauseStates) {
    struct row {
        const char* name;
        bool game, paused, menupause;
        int active;
        bool minimized;
        bool paused_after, muted_after;
    } rows[] = {
        {"running, deactivated", true, false, false, 0, false, true, true},
        {"running, activated while minimised", true, false, false, 1, true, true, true},
        {"inactive, activated", true, true, false, 1, false, false, false},
        {"inactive, activated by a click", true, true, false, 2, false, false, false},
        {"inactive, activation value 3 is none", true, true, false, 3, false, true, true},
        {"user pause, activated", true, true, true, 1, false, true, true},
        {"user pause, deactivated", true, true, true, 0, false, true, true},
        {"no game, activated: resumes but stays muted", false, true, false, 1, false, false, true},
    };
    for (const row& r : rows) {
        GB1->rom_loaded = r.game;
        paused = r.paused;
        menupause = r.menupause;
        // Each row starts muted, so a false muted_after proves that the activation unmuted the
        // sound.
        FSOUND_SetMute(FSOUND_ALL, true);
        // speedup and control_pressed are set beforehand so that the checks below show the
        // activation cleared them.
        speedup = 1;
        control_pressed = 1;
        // The count is taken before the event so the redraw check below sees only blits that this
        // activation caused.
        const int blits = headless::blit_count();
        send(activation(r.active, r.minimized));
        EXPECT_EQ(paused, r.paused_after) << r.name;
        EXPECT_EQ(menupause, r.menupause) << r.name << ": activation never changes the user pause";
        EXPECT_EQ(headless::sound().muted, r.muted_after) << r.name;
        EXPECT_EQ(control_pressed, 0) << r.name;
        // speedup is checked only where the game ended paused without a user pause: a
        // deactivation, a minimised activation, or value 3.
        if (r.paused_after && !r.menupause) {
            EXPECT_EQ(speedup, 0) << r.name << ": a deactivation ends speed-up";
        }
        // Without a game, or while paused, the last picture is shown again.
        EXPECT_EQ(headless::blit_count() > blits, !r.game || r.paused) << r.name;
    }
    // The loop leaves the last row's state behind, so the test clears it here.
    GB1->rom_loaded = 0;
    menupause = paused = false;
}

// Entering a menu or a move/size always mutes. Leaving unmutes only when a game is loaded and not
// paused, as the muted_after column shows.
TEST_F(Window, MenusAndMovingMuteAndUnmuteOnlyARunningGame) {
    struct row {
        plat_event_type enter, exit;
        bool game, paused, muted_after;
    } rows[] = {
        {PLAT_EV_INIT_MENU, PLAT_EV_EXIT_MENU, true, false, false},
        {PLAT_EV_INIT_MENU, PLAT_EV_EXIT_MENU, true, true, true},
        {PLAT_EV_INIT_MENU, PLAT_EV_EXIT_MENU, false, false, true},
        {PLAT_EV_ENTER_SIZEMOVE, PLAT_EV_EXIT_SIZEMOVE, true, false, false},
        {PLAT_EV_ENTER_SIZEMOVE, PLAT_EV_EXIT_SIZEMOVE, true, true, true},
        {PLAT_EV_ENTER_SIZEMOVE, PLAT_EV_EXIT_SIZEMOVE, false, false, true},
    };
    for (const row& r : rows) {
        GB1->rom_loaded = r.game;
        paused = r.paused;
        // Unmuting before each row makes the check after the enter event prove that the enter
        // event muted the sound.
        FSOUND_SetMute(FSOUND_ALL, false);
        send(simple(r.enter));
        EXPECT_TRUE(headless::sound().muted) << r.enter;
        send(simple(r.exit));
        EXPECT_EQ(headless::sound().muted, r.muted_after) << r.exit << " game " << r.game << " paused " << r.paused;
    }
    GB1->rom_loaded = 0;
    paused = false;
}

// With sgb_mode 0 and a running game, closing the menu draws nothing. With sgb_mode 1 the border
// is drawn again, 320 wide, which is the width the test expects for the client area after start().
TEST_F(Window, ClosingTheMenuRedrawsTheBorderWhileOneIsShown) {
    GB1->rom_loaded = 1;
    int blits = headless::blit_count();
    send(simple(PLAT_EV_EXIT_MENU));
    EXPECT_EQ(headless::blit_count(), blits) << "no border, a running game: nothing to redraw";
    // TearDown resets sgb_mode to 0.
    sgb_mode = 1;
    blits = headless::blit_count();
    send(simple(PLAT_EV_EXIT_MENU));
    ASSERT_GT(headless::blit_count(), blits);
    const plat_rect whole = headless::blits().back().dest;
    EXPECT_EQ(whole.right - whole.left, 320) << "the border covers the whole client area";
    GB1->rom_loaded = 0;
}

// The frame rows place 160x144 inside 256x224 at offset 48,40. At 512x448 the scale is 2, giving
// 96,80 to 416,368. The 300x200 numbers agree with rounding the offset and the size separately:
// 48*300/256 = 56.25 becomes 56, 160*300/256 = 187.5 becomes 188, so the right edge is 244.
// Likewise 40*200/224 ≈ 35.7 becomes 36, and 144*200/224 ≈ 128.6 becomes 129, so the bottom edge
// is 165.
TEST_F(Window, ThePictureTakesItsPlaceWhenTheWindowIsSized) {
    struct row {
        const char* name;
        int width, height;
        int sgb, border_option, uploaded, linked;
        plat_rect expect;
    } rows[] = {
        {"one machine", 480, 432, 0, 0, 0, 0, {0, 0, 480, 432}},
        {"one machine, any size", 333, 123, 0, 0, 0, 0, {0, 0, 333, 123}},
        {"two machines: the left half", 640, 288, 0, 0, 0, 1, {0, 0, 320, 288}},
        {"two machines, odd width", 641, 288, 0, 0, 0, 1, {0, 0, 320, 288}},
        {"Super Game Boy frame", 512, 448, 1, 0, 0, 0, {96, 80, 416, 368}},
        {"frame, rounded", 300, 200, 1, 0, 0, 0, {56, 36, 244, 165}},
        {"border option with its border", 512, 448, 0, 1, 1, 0, {96, 80, 416, 368}},
        {"initial-border option with its border", 512, 448, 0, 2, 1, 0, {96, 80, 416, 368}},
        {"border option, no border yet", 512, 448, 0, 1, 0, 0, {0, 0, 512, 448}},
        // A linked pair shows no border: each picture fills its half.
        {"frame and two machines", 512, 224, 1, 0, 0, 1, {0, 0, 256, 224}},
        {"initial-border option with its border, two machines", 640, 288, 0, 2, 1, 1, {0, 0, 320, 288}},
    };
    // A linked pair gets half the width rounded down, so both 640 and 641 give 320. A border
    // option places the picture as the frame does only once a border is uploaded.
    for (const row& r : rows) {
        sgb_mode = r.sgb;
        options->gbc_sgb_border = r.border_option;
        border_uploaded = r.uploaded;
        multiple_gb = r.linked;
        // Resizing to a tiny size first makes each row's size differ from the one before it.
        // sizen_w and sizen_h add the frame, so the client area gets exactly the row's size.
        plat_window_resize(hwnd, 10 + sizen_w, 10 + sizen_h);
        plat_window_resize(hwnd, r.width + sizen_w, r.height + sizen_h);
        // The resize only queues events, so pump() delivers them before target_blt_rect is read.
        pump();
        EXPECT_EQ(target_blt_rect.left, r.expect.left) << r.name;
        EXPECT_EQ(target_blt_rect.top, r.expect.top) << r.name;
        EXPECT_EQ(target_blt_rect.right, r.expect.right) << r.name;
        EXPECT_EQ(target_blt_rect.bottom, r.expect.bottom) << r.name;
    }
    // TearDown does not reset the border option, so the test clears it here.
    options->gbc_sgb_border = 0;
}

// The junk rectangle proves that leaving a move recomputes the placement. With two machines
// linked, the picture takes the left half of the client area, 160 wide and 288 tall.
TEST_F(Window, TheEndOfAMoveOrResizePlacesThePicture) {
    multiple_gb = 1;
    target_blt_rect = {1, 2, 3, 4};
    send(simple(PLAT_EV_ENTER_SIZEMOVE));
    send(simple(PLAT_EV_EXIT_SIZEMOVE));
    EXPECT_EQ(target_blt_rect.left, 0);
    EXPECT_EQ(target_blt_rect.right, 160);
    EXPECT_EQ(target_blt_rect.bottom, 288);
}

// The rows show that the test is case-sensitive, accepting all-lower or all-upper extensions and
// rejecting mixed case. A path with ".gb" in a folder name also passes, so the test does not look
// at the last extension alone.
TEST_F(Window, DroppedPathsPassTheExtensionTestOrAreRejected) {
    struct row {
        const char* path;
        bool image;
    } rows[] = {
        {"/none/a.gb", true},           {"/none/a.gbc", true},   {"/none/a.GB", true},
        {"/none/a.sgb", true},          {"/none/a.SGB", true},   {"/none/a.zip", true},
        {"/none/a.ZIP", true},          {"/none/roms.gb/readme.txt", true},
        {"/none/a.Gb", false},          {"/none/a.txt", false},  {"/none/a.Zip", false},
    };
    for (const row& r : rows) {
        // The count before the drop indexes the box this drop produced rather than an older one.
        const size_t boxes = headless::message_boxes().size();
        headless::post_drop({r.path});
        pump();
        ASSERT_GT(headless::message_boxes().size(), boxes) << r.path;
        const std::string text = headless::message_boxes()[boxes].text;
        if (r.image) {
            // Paths under /none pass the extension test but fail in the loader, which shows its
            // own message instead.
            EXPECT_NE(text, "Not a GB rom!") << r.path << ": handed to the loader";
        } else {
            EXPECT_EQ(text, "Not a GB rom!") << r.path;
        }
        EXPECT_EQ(GB1->rom_loaded, 0) << r.path;
    }
    // Each drop brings the window to the front, so there is at least one raise per row.
    EXPECT_GE(headless::to_front_count(), static_cast<int>(std::size(rows)));
}

// Only the image is loaded; the missing .gb and the .txt after it would each have raised a message
// box. A box saying that the save file could not be read is the only one allowed.
TEST_F(Window, OnlyTheFirstDroppedFileIsLoaded) {
    const std::string image = cartridge();
    headless::post_drop({image, folder_ + "/missing.gb", folder_ + "/notes.txt"});
    pump();
    ASSERT_TRUE(GB1->rom_loaded);
    EXPECT_TRUE(headless::message_boxes().empty() || last_message() == "Reading save file failed!")
        << "the other files are not looked at: " << last_message();
    EXPECT_STREQ(GB1->rom_name, "synth");
    EXPECT_EQ(headless::titles().back(), "KIVO - synth");
    const plat_rect outer = headless::outer_rects().back();
    // The loaded single machine sizes the client area to 320x288; the outer rectangle adds the
    // frame.
    EXPECT_EQ(outer.right - outer.left, 320 + sizen_w);
    EXPECT_EQ(outer.bottom - outer.top, 288 + sizen_h);
    EXPECT_FALSE(headless::sound().muted);
}

TEST_F(Window, ARejectedDropWritesTheBatteryFileFirstAndTheGameGoesOn) {
    fs::create_directory(folder_ + "/save");
    ASSERT_TRUE(load_game());
    const std::string battery = folder_ + "/save/synth.sav";
    fs::remove(battery);
    // The hook lambda captures nothing, so it reaches these values through static storage.
    static bool written_before_message;
    static std::string battery_path;
    battery_path = battery;
    written_before_message = false;
    headless::set_message_box_hook([](const headless::message_box_record& box) {
        // Records whether the battery file already existed at the moment the rejection was shown.
        if (box.text == "Not a GB rom!") written_before_message = fs::exists(battery_path);
    });
    headless::post_drop({folder_ + "/notes.txt"});
    pump();
    // The hook refers to this test's statics, so it is removed before any later box can call it.
    headless::set_message_box_hook(nullptr);
    EXPECT_EQ(last_message(), "Not a GB rom!");
    EXPECT_TRUE(written_before_message) << "the battery file is written before the path is tested";
    EXPECT_EQ(GB1->rom_loaded, 1) << "the earlier game goes on";
    EXPECT_STREQ(GB1->rom_name, "synth");

    // A failed load of an image path: the loader's message, and the game goes on too.
    headless::post_drop({folder_ + "/missing.gb"});
    pump();
    EXPECT_EQ(last_message(), "Cannot open file!");
    EXPECT_EQ(GB1->rom_loaded, 1);
}

// Two 160-wide machines give the 320x144 window. After the drop no new outer rectangle is
// recorded, and the title joins both names with " --- ".
TEST_F(Window, ADropWhileLinkedKeepsTheLinkedSizeAndBothNames) {
    make_second_machine("TWO");
    GB2->rom_loaded = 1;
    multiple_gb = 1;
    resize_window(320, 144);
    const size_t sizes = headless::outer_rects().size();
    ASSERT_TRUE(load_game());
    EXPECT_EQ(headless::outer_rects().size(), sizes) << "the window keeps the linked size";
    EXPECT_EQ(headless::titles().back(), "KIVO - synth --- TWO");
    GB2->rom_loaded = 0;
}

TEST_F(Window, CtrlCombinationsActOnlyAfterCtrlGoesDown) {
    // Clearing these first lets the checks below show that F, P and R without Ctrl do nothing.
    GB1->rom_loaded = 0;
    emulating = 0;
    soft_reset = 0;
    for (int vk : {VK_F, VK_P, VK_R}) key_down(vk);
    EXPECT_EQ(soft_reset, 0);
    EXPECT_FALSE(menupause);
    EXPECT_EQ(emulating, 0) << "no reset without Ctrl";

    key_down(VK_CONTROL);
    EXPECT_EQ(control_pressed, 1);
    key_down(VK_F);
    EXPECT_EQ(soft_reset, 1) << "Ctrl+F: soft reset of the first machine";
    key_down(VK_R);
    EXPECT_EQ(emulating, 1) << "Ctrl+R resets the first machine, also without a game";
    // Ctrl+P toggles the user pause: it sets menupause and paused, checks the Pause item and
    // mutes; a second press undoes the pause and the check.
    key_down(VK_P);
    EXPECT_TRUE(menupause);
    EXPECT_TRUE(paused);
    EXPECT_TRUE(checked(IDM_PAUSE));
    EXPECT_TRUE(headless::sound().muted);
    key_down(VK_P);
    EXPECT_FALSE(menupause);
    EXPECT_FALSE(paused);
    EXPECT_FALSE(checked(IDM_PAUSE));

    key_up(VK_CONTROL);
    EXPECT_EQ(control_pressed, 0);
    key_down(VK_P);
    EXPECT_FALSE(menupause) << "Ctrl released";

    key_down(VK_CONTROL);
    // Losing focus and activating again clears control_pressed, as the activation table asserts.
    // Ctrl still physically down no longer counts as held.
    headless::set_active(nullptr);
    pump();
    activate();
    key_down(VK_P);
    EXPECT_FALSE(menupause) << "after a change of focus Ctrl must be pressed again";
    // soft_reset is a global that TearDown does not reset.
    soft_reset = 0;
}

TEST_F(Window, HardResetWritesAndReadsTheBatteryFile) {
    fs::create_directory(folder_ + "/save");
    ASSERT_TRUE(load_game());
    const std::string battery = folder_ + "/save/synth.sav";
    fs::remove(battery);
    // A value away from 0x0100 makes the reset visible in the program counter.
    GB1->reg_pc = 0x1234;
    key_down(VK_CONTROL);
    key_down(VK_R);
    // Ctrl+R with a game loaded writes the battery file before resetting.
    EXPECT_TRUE(fs::exists(battery));
    EXPECT_EQ(GB1->reg_pc, 0x0100) << "reset to the post-boot state";
}

// F3 steps the slot by one and wraps from 9 to 0, as the last row shows.
TEST_F(Window, F3StepsTheSaveStateSlotWithItsMessage) {
    struct row {
        int from, to;
        const char* text;
    } rows[] = {{0, 1, "Current slot: 1."}, {4, 5, "Current slot: 5."}, {8, 9, "Current slot: 9."},
                {9, 0, "Current slot: 0."}};
    for (const row& r : rows) {
        state_slot = r.from;
        // Placing the check mark on the starting slot lets the final loop show that the handler
        // moved it to the new slot.
        for (int i = 0; i < 10; ++i) plat_menu_check(menu, IDM_STATE_SLOT_0 + i, i == r.from);
        // Zeroed so the check below proves that F3 set the message time.
        message_time = 0;
        key_down(VK_F3);
        EXPECT_EQ(state_slot, r.to);
        EXPECT_STREQ(dx_message, r.text);
        EXPECT_EQ(message_time, 40);
        for (int i = 0; i < 10; ++i) EXPECT_EQ(checked(IDM_STATE_SLOT_0 + i), i == r.to) << "slot " << i;
    }
    state_slot = 0;
}

TEST_F(Window, F2AndF4AndTheStateMenuSaveAndLoadTheSlotWithTheirMessages) {
    fs::create_directory(folder_ + "/state");
    ASSERT_TRUE(load_game());
    state_slot = 2;
    // The state file name ends in .st followed by the slot digit, here 2.
    const std::string slot = folder_ + "/state/synth.st2";
    // reg_a serves as a marker: it is saved as 0x42, cleared, and must come back on loading.
    GB1->reg_a = 0x42;
    // 0x71 and 0x73 are the Windows virtual-key codes for F2 and F4.
    key_down(0x71);  // F2
    EXPECT_TRUE(fs::exists(slot));
    EXPECT_STREQ(dx_message, "Save to slot 2 OK!");
    EXPECT_EQ(message_time, 40);
    GB1->reg_a = 0;
    key_down(0x73);  // F4
    EXPECT_EQ(GB1->reg_a, 0x42);
    EXPECT_STREQ(dx_message, "Load from slot 2 OK!");

    // The State menu does the same; a slot with no file says so and changes nothing.
    GB1->reg_a = 0x24;
    command(IDM_STATE_SAVE);  // Save
    GB1->reg_a = 0;
    command(IDM_STATE_LOAD);  // Load
    EXPECT_EQ(GB1->reg_a, 0x24);
    // Slot 7 has no file here, so loading fails with a message and reg_a keeps 0x24.
    state_slot = 7;
    command(IDM_STATE_LOAD);
    EXPECT_STREQ(dx_message, "Load from slot 7 failed!");
    EXPECT_EQ(GB1->reg_a, 0x24);
    state_slot = 0;
}

// F5, F6 and F7 toggle bits 1, 2 and 4 of video_enable, together with their menu checks. Each
// toggle shows a message for 30.
TEST_F(Window, F5ToF7SwitchTheLayersWithTheirMessages) {
    struct row {
        int vk, bit, item;
        const char* off_text;
        const char* on_text;
    } rows[] = {
        {VK_F5, 1, IDM_ENABLE_BG, "BG off.", "BG on."},
        {VK_F6, 2, IDM_ENABLE_WIN, "WIN off.", "WIN on."},
        {VK_F7, 4, IDM_ENABLE_SPRITES, "Sprites off.", "Sprites on."},
    };
    for (const row& r : rows) {
        // Assumes every layer starts on; the final check that video_enable is 7 shows each key was
        // pressed an even number of times.
        ASSERT_TRUE(video_enable & r.bit);
        key_down(r.vk);
        EXPECT_FALSE(video_enable & r.bit);
        EXPECT_FALSE(checked(r.item));
        EXPECT_STREQ(dx_message, r.off_text);
        EXPECT_EQ(message_time, 30);
        key_down(r.vk);
        EXPECT_TRUE(video_enable & r.bit);
        EXPECT_TRUE(checked(r.item));
        EXPECT_STREQ(dx_message, r.on_text);
    }
    EXPECT_EQ(video_enable, 7);
}

// The number keys 1 to 9 and 0, then VK_OEM_5 and VK_OEM_PLUS, select preset rows 0 to 11; VK_1+4,
// the 5 key, gives row 4. The modes show that only gbc_mode 1 with gbc_feature 0 is recoloured.
TEST_F(Window, ColourPresetKeysRecolourOnlyAMonochromeGameInColorMode) {
    struct key_row {
        int vk, row;
    } keys[] = {{VK_1, 0}, {VK_1 + 4, 4}, {VK_9, 8}, {VK_0, 9}, {VK_OEM_5, 10}, {VK_OEM_PLUS, 11}};
    struct mode {
        int gbc_mode, gbc_feature;
        bool recolours;
    } modes[] = {{1, 0, true}, {0, 0, false}, {1, 1, false}, {1, 2, false}};
    for (const mode& m : modes) {
        GB1->gbc_mode = m.gbc_mode;
        GB1->rom_info->gbc_feature = m.gbc_feature;
        for (const key_row& k : keys) {
            // Filling with 0x55 bytes makes every u16 entry 0x5555, so any entry the key leaves
            // alone is easy to spot.
            std::memset(GB1->bg_palette, 0x55, sizeof GB1->bg_palette);
            std::memset(GB1->obj_palette, 0x55, sizeof GB1->obj_palette);
            key_down(k.vk);
            gb_scheme_rows rows;
            ASSERT_TRUE(gbc_dmg_preset_colors(k.row, rows));
            for (int i = 0; i < 4; ++i) {
                const u16 untouched = 0x5555;
                // Background palette 0 takes the row's bg colours, while object entries 0 to 3
                // take obj0 and entries 4 to 7 take obj1.
                EXPECT_EQ(GB1->bg_palette[i], m.recolours ? rows.bg[i] : untouched) << k.vk;
                EXPECT_EQ(GB1->obj_palette[i], m.recolours ? rows.obj0[i] : untouched) << k.vk;
                EXPECT_EQ(GB1->obj_palette[4 + i], m.recolours ? rows.obj1[i] : untouched) << k.vk;
            }
            EXPECT_EQ(GB1->bg_palette[4], 0x5555) << "only palette 0 of the background";
        }
    }
    GB1->gbc_mode = 0;
    GB1->rom_info->gbc_feature = 0;
}

// Esc with no key assignment quits with code 0, destroys the window, frees the options and writes
// the settings to kivo.cfg.
TEST_F(Window, EscClosesTheWindowAndTheShutdownRuns) {
    key_down(VK_ESCAPE);
    EXPECT_TRUE(quit_);
    EXPECT_EQ(quit_code_, 0);
    EXPECT_EQ(hwnd, nullptr);
    EXPECT_EQ(options, nullptr);
    EXPECT_TRUE(fs::exists(folder_ + "/kivo.cfg"));
}

// Esc assigned in a key dialog is that player's game key: pressing it keeps the
// program running, for each kind of assignment; unassigned again, it quits.
TEST_F(Window, EscAssignedAsAGameKeyDoesNotQuit) {
    struct assignment {
        const char* what;
        int* key;
    };
    const assignment assignments[] = {
        {"player 1's A", &options->player_keys[0][0]},
        {"player 4's Select", &options->player_keys[3][3]},
        {"speed-up", &options->key_speedup},
        {"sensor down", &options->key_sensor_down},
    };
    // Each assignment is restored before the next row, so only one key slot holds Esc at a time.
    // After the loop Esc is free again, so the final press quits.
    for (const assignment& a : assignments) {
        SCOPED_TRACE(a.what);
        const int before = *a.key;
        *a.key = 0x01;  // Escape
        headless::key(0x01, true);
        pump();
        headless::key(0x01, false);
        pump();
        EXPECT_FALSE(quit_);
        ASSERT_NE(hwnd, nullptr) << "the window stays";
        *a.key = before;
    }
    headless::key(0x01, true);
    pump();
    EXPECT_TRUE(quit_) << "a free Esc quits";
    EXPECT_EQ(hwnd, nullptr);
}

// The order of the shutdown, seen through the file seam and the quit message: each machine's
// battery RAM starts with its own mark, the settings with their first comment.
std::vector<std::string> shutdown_steps;
// Each write is named by its first byte: '#' starts the settings, and 1 or 2 is the mark placed at
// 0xA000 of GB1 or GB2. A settings write is labelled after clean-up once options or GB1 is already
// null. An empty write counts as "other".
long record_file(int fd, const void* data, unsigned long bytes) {
    const u8 first = bytes ? *static_cast<const u8*>(data) : 0;
    const std::string name = first == '#'  ? (options && GB1 ? "config" : "config after clean-up")
                             : first == 1 ? ".sav"
                             : first == 2 ? ".sv2"
                                          : "other";
    // Consecutive writes with the same name count as one step, so a file written in several pieces
    // appears once.
    if (shutdown_steps.empty() || shutdown_steps.back() != name) shutdown_steps.push_back(name);
    // The data is still written, so the files exist as usual.
    return write(fd, data, bytes);
}
// Battery files fail, the settings (their first comment) are written.
long failing_battery(int fd, const void* data, unsigned long bytes) {
    // Only writes that begin with '#', which is the settings file, reach the disk. Every other
    // write fails with -1.
    if (bytes && *static_cast<const char*>(data) == '#') return write(fd, data, bytes);
    return -1;
}

// The expected order is GB1's battery file, then GB2's, then the settings while options and GB1
// still exist. After that the machines and options are null and sound is closed, and the next
// main-loop pass ends with code 0.
TEST_F(Window, ShutdownWritesBatteryFilesThenSettingsThenCleansUpAndQuits) {
    fs::create_directory(folder_ + "/save");
    headless::post_drop({ram_cartridge(folder_ + "/one.gb")});
    pump();
    ASSERT_TRUE(GB1->rom_loaded);
    make_second_machine();
    ASSERT_TRUE(GB2->load_rom(ram_cartridge(folder_ + "/two.gb").c_str()));
    // 0xA000 is where cartridge RAM begins, so each battery file starts with its machine's mark.
    GB1->memory[0xA000] = 1;
    GB2->memory[0xA000] = 2;
    shutdown_steps.clear();
    save_file_write = record_file;
    plat_window_close(hwnd);
    EXPECT_EQ(shutdown_steps, (std::vector<std::string>{".sav", ".sv2", "config"}));
    EXPECT_EQ(GB1, nullptr);
    EXPECT_EQ(GB2, nullptr);
    EXPECT_EQ(options, nullptr);
    EXPECT_TRUE(headless::sound().closed);
    int code = -1;
    EXPECT_FALSE(main_loop_pass(&code)) << "the quit message ends the loop";
    EXPECT_EQ(code, 0);
}

// The battery failure is reported, yet the settings file is still written and the options are
// freed.
TEST_F(Window, AFailingBatteryFileAtShutdownIsShownAndTheShutdownGoesOn) {
    headless::post_drop({ram_cartridge(folder_ + "/one.gb")});
    pump();
    ASSERT_TRUE(GB1->rom_loaded);
    save_file_write = failing_battery;
    plat_window_close(hwnd);
    EXPECT_EQ(last_message(), "Writing save file failed!");
    EXPECT_TRUE(fs::exists(folder_ + "/kivo.cfg"));
    EXPECT_EQ(options, nullptr);
}

// A save the game could not read is kept beside the new one at the first write (the reset here),
// and the window says once where it went; the progress of the session is saved as usual.
TEST_F(Window, ASaveThatCouldNotBeReadIsKeptAndTheProgressIsSaved) {
    fs::create_directory(folder_ + "/save");
    const std::string save = folder_ + "/save/one.sav";
    const std::string kept = save + ".unreadable";
    // These few bytes are shorter than the 8 KB RAM, so reading the save fails.
    std::ofstream(save, std::ios::binary) << "too short for 8 KB";
    headless::post_drop({ram_cartridge(folder_ + "/one.gb")});
    pump();
    ASSERT_TRUE(GB1->rom_loaded);
    EXPECT_EQ(last_message(), "Reading save file failed!");
    const size_t boxes = headless::message_boxes().size();
    GB1->memory[0xA000] = 0x77;
    // The reset writes the battery file: the unreadable file is set aside once with one message,
    // and the new save is then read back.
    hard_reset_gb1();
    ASSERT_EQ(headless::message_boxes().size(), boxes + 1);
    EXPECT_EQ(last_message(), "The old save file could not be read, so it was kept as " + kept + ".");
    EXPECT_EQ(GB1->memory[0xA000], 0x77) << "the reset read the progress back";
    // Loading another game writes one.sav. Loading one.gb again must then find 0x77 in the new
    // save.
    headless::post_drop({ram_cartridge(folder_ + "/two.gb")});
    pump();
    EXPECT_STREQ(GB1->rom_name, "two");
    headless::post_drop({ram_cartridge(folder_ + "/one.gb")});
    pump();
    EXPECT_EQ(GB1->memory[0xA000], 0x77);
    plat_window_close(hwnd);
    EXPECT_EQ(headless::message_boxes().size(), boxes + 1) << "said once, and nothing failed";
    std::ifstream in(kept, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "too short for 8 KB");
    EXPECT_EQ(fs::file_size(save), 8192u);
    EXPECT_EQ(fs::file_size(folder_ + "/save/two.sav"), 8192u) << "the other game is saved as ever";
}

// A Super Game Boy game sizes the window for the frame, and the border it uploads is drawn
// over the whole client area with the game's picture in its place inside it.
TEST_F(Window, ASuperGameBoyGameShowsTheBorderItUploadsAroundItsPicture) {
    // Automatic mode runs this monochrome image with the SGB flag as a Super Game Boy. The client
    // area is 256x224 times video_size.
    const std::string path = folder_ + "/border.gb";
    kivo_test::write_file(path, kivo_test::sgb_border_cartridge());
    headless::post_drop({path});
    pump();
    ASSERT_TRUE(GB1->rom_loaded);
    ASSERT_EQ(sgb_mode, 1) << "Automatic runs a monochrome game with the SGB flag as a Super Game Boy";
    plat_rect client;
    ASSERT_TRUE(plat_window_client_rect(hwnd, &client));
    const int size = options->video_size;
    EXPECT_EQ(client.right - client.left, 256 * size);
    EXPECT_EQ(client.bottom - client.top, 224 * size);

    // The program uploads its border within a few frames; the window then shows it.
    headless::blit_record border;
    // Up to 120 batches run until a 256-wide blit shows the test's expected colour at row 10,
    // column 128.
    for (int frame = 0; frame < 120 && border.pixels.empty(); ++frame) {
        frames = 0;  // as the main loop does after each batch
        run_batch();
        for (const auto& b : headless::blits())
            if (b.width == 256 && b.pixels[10 * 256 + 128] == gfx_pal32[0x03E0]) border = b;
    }
    ASSERT_FALSE(border.pixels.empty()) << "no border blit with the uploaded colours";
    // One more batch makes the last blit the game picture drawn after the border.
    frames = 0;
    run_batch();
    const headless::blit_record* picture = &headless::blits().back();
    EXPECT_EQ(border.dest.left, client.left);
    EXPECT_EQ(border.dest.right, client.right);
    EXPECT_EQ(border.dest.bottom, client.bottom);
    const auto at = [&border](int x, int y) { return border.pixels[y * 256 + x]; };
    EXPECT_EQ(at(128, 10), gfx_pal32[0x03E0]) << "green top rows";
    EXPECT_EQ(at(10, 100), gfx_pal32[0x7C00]) << "blue left columns";
    EXPECT_EQ(at(240, 100), gfx_pal32[0x001F]) << "red elsewhere";
    ASSERT_EQ(picture->width, 160);
    // The 160x144 picture is centred in the 256x224 frame: (256-160)/2 = 48 and (224-144)/2 = 40,
    // giving edges at 208 and 184, all times video_size.
    EXPECT_EQ(picture->dest.left, client.left + 48 * size);
    EXPECT_EQ(picture->dest.top, client.top + 40 * size);
    EXPECT_EQ(picture->dest.right, client.left + 208 * size);
    EXPECT_EQ(picture->dest.bottom, client.top + 184 * size);
}

}  // namespace
