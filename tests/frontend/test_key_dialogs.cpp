// The key-assignment dialogs on the headless backend, opened from their menu items:
// fields by key name, capture into the settings at once, one dialog at a time,
// keys that count only after a release, Clear, the joystick buttons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config.h"
#include "key_dialogs.h"
#include "main.h"
#include "menu_ids.h"
#include "program_fixture.h"
#include "resources.h"

using kivo_test::Program;

namespace {

// Each dialog test runs against the headless backend. Keys are read only when the dialog timer
// ticks, so every press is followed by tick() before its result is checked.
class KeyDialogs : public Program {
protected:
    void begin() {
        ASSERT_TRUE(start());
        activate();
    }
    // Reads a control's text into a 64-byte buffer.
    std::string text(plat_window* dialog, int control) {
        char buffer[64];
        plat_dialog_get_text(dialog, control, buffer, sizeof buffer);
        return buffer;
    }
    // One tick of the dialog timer.
    void tick() {
        // 100 ms of headless time is enough for one timer tick, and the pump delivers it.
        headless::advance_ms(100);
        pump();
    }
    // Focusing a field selects the setting that the next captured key replaces, as change_index
    // shows.
    void choose(plat_window* dialog, int control) {
        plat_dialog_focus_control(dialog, control);
        pump();
    }
    // A key pressed for the dialog: down for one tick, then up for one.
    void tap(int scan) {
        headless::key(scan, true);
        tick();
        headless::key(scan, false);
        tick();
    }
    // Returns null when the menu item did not open that dialog resource.
    plat_window* open(int item, int resource) {
        command(item);
        plat_window* d = headless::dialog_of(resource);
        if (d) tick();  // the first read sees every key released
        return d;
    }
};

// Fields 721 to 735 show key names and are all read-only, so typing does not edit them. Choosing
// 722 sets change_index 1, which is player 1's slot 1.
TEST_F(KeyDialogs, ControlsDialogShowsNamesAndStoresTheChosenFieldsKeyAtOnce) {
    begin();
    plat_window* d = open(IDM_CONTROLS_1, res::DIALOG_CONTROLS);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(hwndCtrl, d);
    EXPECT_TRUE(headless::dialog_visible(d));
    EXPECT_EQ(headless::focus_window(), d);
    EXPECT_TRUE(paused) << "the emulation pauses while the dialog is in front";
    const std::vector<std::pair<int, std::string>> shown = {
        {721, "Z"},      {722, "X"},         {723, "Enter"},      {724, "Backspace"}, {725, "A"},
        {726, "S"},      {727, "none"},      {729, "UpArrow"},    {732, "RightArrow"}, {733, "Q"},
        {734, "W"},      {735, "Space"},
    };
    // Structured bindings name each pair's control id and expected text.
    for (const auto& [control, name] : shown) EXPECT_EQ(text(d, control), name) << control;
    for (int control = 721; control <= 735; ++control) EXPECT_TRUE(headless::dialog_readonly(d, control));

    choose(d, 722);
    EXPECT_EQ(change_index, 1);
    headless::key(0x2E, true);  // C
    tick();
    EXPECT_EQ(options->player_keys[0][1], 0x2E) << "stored at the next tick";
    EXPECT_EQ(text(d, 722), "C");
    headless::key(0x2E, false);

    // The lowest code wins; Esc, Enter and Tab are keys like any other.
    choose(d, 735);
    // Both keys go down within one tick, and 0x2C is taken over 0x2D.
    headless::key(0x2D, true);
    headless::key(0x2C, true);
    tick();
    EXPECT_EQ(options->key_speedup, 0x2C);
    EXPECT_EQ(text(d, 735), "Z");
    // All keys are released and a tick is run, so each tap below starts from released keys and
    // counts.
    headless::release_all_keys();
    tick();
    for (int code : {0x01, 0x1C, 0x0F}) {
        tap(code);
        EXPECT_EQ(options->key_speedup, code);
    }
    EXPECT_EQ(text(d, 735), "Tab");
    EXPECT_NE(hwnd, nullptr) << "Esc went to the dialog, not to the main window";

    // OK only closes; the keys stay.
    headless::dialog_command(d, 1);
    pump();
    EXPECT_EQ(headless::dialog_of(res::DIALOG_CONTROLS), nullptr);
    EXPECT_EQ(hwndCtrl, nullptr);
    EXPECT_EQ(options->player_keys[0][1], 0x2E);
    EXPECT_EQ(options->key_speedup, 0x0F);
}

// A key held as the dialog opens is ignored across five ticks. After its release a new press is
// captured.
TEST_F(KeyDialogs, AKeyHeldWhenTheDialogOpensCountsOnlyAfterItsRelease) {
    begin();
    headless::key(0x1C, true);  // the Enter that chose the menu item
    command(IDM_CONTROLS_1);
    plat_window* d = headless::dialog_of(res::DIALOG_CONTROLS);
    ASSERT_NE(d, nullptr);
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_EQ(options->player_keys[0][0], 0x2C) << "A keeps its key while Enter is still down";
    headless::key(0x1C, false);
    tick();
    headless::key(0x1C, true);
    tick();
    EXPECT_EQ(options->player_keys[0][0], 0x1C) << "pressed again, it counts";

    // A key held while the focus comes back from the main window counts after release too.
    headless::key(0x1C, false);
    activate();
    EXPECT_FALSE(paused);
    // Activating the main window unpauses and stops capture. Focusing the dialog again with 0x30
    // still down pauses, and the held key waits for its release before it counts.
    headless::key(0x30, true);
    tick();
    EXPECT_EQ(options->player_keys[0][0], 0x1C) << "nothing is captured while the main window is active";
    headless::set_active(d);
    pump();
    EXPECT_TRUE(paused);
    tick();
    tick();
    EXPECT_EQ(options->player_keys[0][0], 0x1C);
    headless::key(0x30, false);
    tick();
    tap(0x30);
    EXPECT_EQ(options->player_keys[0][0], 0x30);
}

// Choosing the open dialog's item again only brings it forward, and dialogs_opened keeps one
// entry.
TEST_F(KeyDialogs, OneKeyDialogAtATimeTheOneLastChosen) {
    begin();
    plat_window* d = open(IDM_CONTROLS_1, res::DIALOG_CONTROLS);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(plat_window_title(d), "KIVO - Controls: Player 1");
    activate();  // back to the main window, the dialog stays open
    command(IDM_CONTROLS_1);
    EXPECT_EQ(headless::focus_window(), d) << "the same dialog again is brought forward";
    EXPECT_EQ(headless::dialogs_opened(), std::vector<int>{res::DIALOG_CONTROLS});

    // Each other choice closes the open dialog and shows its own, with its caption.
    struct choice {
        int item, resource, player;
        const char* caption;
    };
    const choice choices[] = {
        {IDM_CONTROLS_3, res::DIALOG_MULTI_CONTROLS, 2, "KIVO - Controls: Player 3"},
        {IDM_CONTROLS_4, res::DIALOG_MULTI_CONTROLS, 3, "KIVO - Controls: Player 4"},
        {IDM_SENSOR, res::DIALOG_SENSOR, 3, "KIVO - Sensor:"},
        {IDM_JOYSTICK_BUTTONS, res::DIALOG_JOYSTICK, 3, "KIVO - Joystick buttons:"},
        {IDM_CONTROLS_2, res::DIALOG_MULTI_CONTROLS, 1, "KIVO - Controls: Player 2"},
        {IDM_CONTROLS_1, res::DIALOG_CONTROLS, 0, "KIVO - Controls: Player 1"},
    };
    for (const choice& c : choices) {
        SCOPED_TRACE(c.caption);
        activate();
        plat_window* old = hwndCtrl;
        plat_window* now = open(c.item, c.resource);
        ASSERT_NE(now, nullptr);
        // dialog_resource of the old window is 0 once it is closed.
        EXPECT_EQ(headless::dialog_resource(old), 0) << "the dialog open before is closed";
        EXPECT_EQ(hwndCtrl, now);
        EXPECT_EQ(headless::focus_window(), now);
        EXPECT_EQ(plat_window_title(now), c.caption);
        // The sensor and joystick dialogs keep the player set by the choice before them, 3 here.
        EXPECT_EQ(current_controller, c.player);
    }
    // Closed with the close box (Cancel), none is open.
    headless::dialog_command(hwndCtrl, 2);
    pump();
    EXPECT_EQ(hwndCtrl, nullptr);
}

// With player 3's keys open, Controls > 4... shows player 4's keys, and the key
// pressed then is player 4's.
TEST_F(KeyDialogs, AnotherPlayersDialogEditsThatPlayersKeys) {
    begin();
    // Slot 4 of players 3 and 4 gets different keys, so the field's text shows which player's keys
    // are on screen.
    options->player_keys[2][4] = 0x10;  // Q: player 3's Autofire A
    options->player_keys[3][4] = 0x11;  // W: player 4's
    plat_window* three = open(IDM_CONTROLS_3, res::DIALOG_MULTI_CONTROLS);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(text(three, 725), "Q");
    choose(three, 725);
    activate();
    plat_window* four = open(IDM_CONTROLS_4, res::DIALOG_MULTI_CONTROLS);
    ASSERT_NE(four, nullptr);
    EXPECT_NE(four, three);
    EXPECT_EQ(text(four, 725), "W") << "player 4's keys are shown";
    choose(four, 725);
    tap(0x2E);  // C
    EXPECT_EQ(options->player_keys[3][4], 0x2E) << "the key is player 4's";
    EXPECT_EQ(options->player_keys[2][4], 0x10) << "player 3's stays";
    EXPECT_EQ(text(four, 725), "C");
}

// The sensor dialog opens with change_index 15, so the first key goes to Left without choosing a
// field. Keys are stored at capture, so Cancel does not undo them.
TEST_F(KeyDialogs, SensorDialogTakesTheFirstKeyForLeftAndCancelKeepsIt) {
    begin();
    plat_window* d = open(IDM_SENSOR, res::DIALOG_SENSOR);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(text(d, 736), "Numpad 4");
    EXPECT_EQ(text(d, 739), "Numpad 2");
    EXPECT_EQ(change_index, 15);
    tap(0x1E);
    EXPECT_EQ(options->key_sensor_left, 0x1E);
    EXPECT_EQ(text(d, 736), "A");
    choose(d, 739);
    tap(0x1F);
    EXPECT_EQ(options->key_sensor_down, 0x1F);
    headless::dialog_command(d, 2);
    pump();
    EXPECT_EQ(options->key_sensor_left, 0x1E);
    EXPECT_EQ(options->key_sensor_down, 0x1F);
    EXPECT_EQ(options->key_sensor_up, 0x48) << "unchanged";
}

TEST_F(KeyDialogs, ClearEmptiesOnlyThatPlayersKeys) {
    begin();
    options->player_keys[1][0] = 0x10;
    options->player_keys[2][0] = 0x11;
    options->player_keys[2][11] = 0x12;
    // Opening player 4 first shows that reopening with player 3's item moves current_controller to
    // 2.
    plat_window* d = open(IDM_CONTROLS_4, res::DIALOG_MULTI_CONTROLS);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(current_controller, 3);
    headless::dialog_command(d, 1);
    pump();
    d = open(IDM_CONTROLS_3, res::DIALOG_MULTI_CONTROLS);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(current_controller, 2);
    EXPECT_EQ(text(d, 721), "W");
    EXPECT_EQ(text(d, 732), "E");
    // Command 742 is Clear. It sets all 12 slots of player index 2 to 0, leaves the other players
    // and key_l alone, and keeps the dialog open for more capture.
    headless::dialog_command(d, 742);
    pump();
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(options->player_keys[2][i], 0) << i;
        // The 12 slots show in fields 721 to 732 in order.
        EXPECT_EQ(text(d, 721 + i), "none") << i;
    }
    EXPECT_EQ(options->player_keys[1][0], 0x10);
    EXPECT_EQ(options->player_keys[0][0], 0x2C);
    EXPECT_EQ(options->key_l, 0x10);
    EXPECT_NE(headless::dialog_of(res::DIALOG_MULTI_CONTROLS), nullptr) << "the dialog stays open";
    choose(d, 724);
    tap(0x32);
    EXPECT_EQ(options->player_keys[2][3], 0x32) << "and the capture goes on";
}

// Fields 791 to 796 show joy_buttons 0 to 5 as numbers, read-only. A button held at opening is
// ignored until it is released. Of buttons 7 and 12 together, 7 is taken, and 12 on its own is
// never taken.
TEST_F(KeyDialogs, JoystickDialogStoresTheFirstOfTenButtons) {
    const int stick = headless::add_joystick("pad");
    begin();
    headless::set_joystick(stick, 0, 0, 1u << 2);  // held when the dialog opens
    plat_window* d = open(IDM_JOYSTICK_BUTTONS, res::DIALOG_JOYSTICK);
    ASSERT_NE(d, nullptr);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(text(d, 791 + i), std::to_string(i));
        EXPECT_TRUE(headless::dialog_readonly(d, 791 + i));
    }
    choose(d, 792);
    tick();
    EXPECT_EQ(options->joy_buttons[1], 1) << "a button held at the opening does not count";
    headless::set_joystick(stick, 0, 0, 0);
    tick();
    headless::set_joystick(stick, 0, 0, (1u << 12) | (1u << 7));
    tick();
    EXPECT_EQ(options->joy_buttons[1], 7);
    EXPECT_EQ(text(d, 792), "7");
    headless::set_joystick(stick, 0, 0, 1u << 12);
    tick();
    EXPECT_EQ(options->joy_buttons[1], 7) << "buttons above 9 are never taken";
    headless::dialog_command(d, 1);
    pump();
    EXPECT_EQ(hwndCtrl, nullptr);
}

// Without a joystick the fields still show the stored numbers. A key tap changes neither
// joy_buttons[0] nor player 1's A, which keeps its starting key.
TEST_F(KeyDialogs, JoystickDialogWithoutAJoystickShowsTheButtonsAndCapturesNothing) {
    begin();
    options->joy_buttons[0] = 9;
    plat_window* d = open(IDM_JOYSTICK_BUTTONS, res::DIALOG_JOYSTICK);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(text(d, 791), "9");
    tap(0x2C);
    EXPECT_EQ(options->joy_buttons[0], 9);
    EXPECT_EQ(options->player_keys[0][0], 0x2C);
}

// stop() with a dialog open returns 0, closes the dialog and leaves no timer running.
TEST_F(KeyDialogs, ClosingTheProgramWithADialogOpenEndsItsCapture) {
    begin();
    ASSERT_NE(open(IDM_CONTROLS_1, res::DIALOG_CONTROLS), nullptr);
    EXPECT_EQ(stop(), 0);
    EXPECT_EQ(hwndCtrl, nullptr);
    EXPECT_EQ(timer_id, 0);
}

// key_name returns "none" for 0 and for unnamed codes inside the table, such as 0x54. It returns
// "" past 0xED and for codes outside 0 to 255. Of codes 1 to 255, 144 have real names.
TEST(KeyNames, ByKeyCode) {
    EXPECT_STREQ(key_name(0), "none");
    EXPECT_STREQ(key_name(0x54), "none");
    EXPECT_STREQ(key_name(0x2D), "X");
    EXPECT_STREQ(key_name(0xC8), "UpArrow");
    EXPECT_STREQ(key_name(0xED), "MediaSelect");
    EXPECT_STREQ(key_name(0xEE), "");
    EXPECT_STREQ(key_name(256), "");
    EXPECT_STREQ(key_name(-1), "");
    int named = 0;
    for (int code = 1; code < 256; ++code) named += key_names[code] && std::string(key_names[code]) != "none";
    EXPECT_EQ(named, 144);
}

}  // namespace
