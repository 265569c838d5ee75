// Input polling: direction priority, autofire phases, soft reset, tilt keys, the
// joystick, speed-up with its sound-off option, the view keys and bad key codes.
#include <gtest/gtest.h>

#include "GB.h"
#include "config.h"
#include "directinput.h"
#include "key_names.h"
#include "program_fixture.h"

extern int sensor_dir[4];

using kivo_test::Program;

namespace {

constexpr int kA = 0x2C, kB = 0x2D, kStart = 0x1C, kSelect = 0x0E, kAutoA = 0x1E;
constexpr int kUp = 0xC8, kDown = 0xD0, kLeft = 0xCB, kRight = 0xCD;

// Fixture for one polling test. begin() must run after any headless joystick is added, since the
// joystick tests add theirs first and then expect the started program to have found it.
class Input : public Program {
protected:
    void SetUp() override {
        Program::SetUp();
        joysticks_ = 0;
    }
    // Starts and activates the program so polls are not ignored, makes machine 1 current, and
    // clears soft_reset and speedup so no request is left over from start-up.
    void begin() {
        ASSERT_TRUE(start());
        activate();
        GB = GB1;
        current_gb = 1;
        // Each player's autofire phase starts at 1, so the sequences expected below begin from a
        // known value.
        for (int p = 0; p < 4; ++p) last_a[p] = last_b[p] = last_start[p] = last_select[p] = 1;
        soft_reset = 0;
        speedup = 0;
    }
    // Releases everything before pressing, so each call gives the whole set of held keys rather
    // than adding to the last one.
    void hold(std::initializer_list<int> keys) {
        headless::release_all_keys();
        for (int k : keys) headless::set_key_state(k, true);
    }
    // The eight button lines of one machine, where 0 is pressed and 1 released.
    struct lines { int up, down, left, right, a, b, select, start; };
    static lines of(const gb_system& m) {
        return {m.button_up, m.button_down, m.button_left, m.button_right,
                m.button_a, m.button_b, m.button_select, m.button_start};
    }
    int joysticks_;
};

// Each row sets the option, holds its keys and polls player 0 once. Without the option an opposite
// pair keeps only one line pressed, right over left and down over up; with the option both lines
// of the pair read 0, meaning pressed.
TEST_F(Input, DirectionPriorityAndTheOppositesOption) {
    begin();
    struct { std::initializer_list<int> keys; bool opposites; int up, down, left, right; } rows[] = {
        {{}, false, 1, 1, 1, 1},
        {{kLeft}, false, 1, 1, 0, 1},
        {{kLeft, kRight}, false, 1, 1, 1, 0},  // right wins
        {{kUp, kDown}, false, 1, 0, 1, 1},     // down wins
        {{kLeft, kRight}, true, 1, 1, 0, 0},
        {{kUp, kDown}, true, 0, 0, 1, 1},
    };
    for (const auto& r : rows) {
        options->opposite_directions_allowed = r.opposites;
        hold(r.keys);
        Check_KBInput(0);
        const lines l = of(*GB1);
        EXPECT_EQ(l.up, r.up);
        EXPECT_EQ(l.down, r.down);
        EXPECT_EQ(l.left, r.left);
        EXPECT_EQ(l.right, r.right);
    }
}

TEST_F(Input, ButtonsAndAutofirePhases) {
    begin();
    hold({kA, kStart});
    Check_KBInput(0);
    EXPECT_EQ(GB1->button_a, 0);
    EXPECT_EQ(GB1->button_start, 0);
    EXPECT_EQ(GB1->button_b, 1);
    EXPECT_EQ(GB1->button_select, 1);

    // Four polls with autofire held read 1,0,1,0. A poll with nothing held reads 1. Then three
    // more polls read 1,0,1 rather than restarting the alternation.
    std::vector<int> seen;
    hold({kAutoA, kA});  // the autofire key wins over the plain one
    for (int i = 0; i < 4; ++i) {
        Check_KBInput(0);
        seen.push_back(GB1->button_a);
    }
    hold({});
    Check_KBInput(0);
    EXPECT_EQ(GB1->button_a, 1);
    hold({kAutoA});
    for (int i = 0; i < 3; ++i) {
        Check_KBInput(0);
        seen.push_back(GB1->button_a);
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 0, 1, 0, 1, 0, 1})) << "the phase goes on after a release";
}

// soft_reset holds the number of the machine whose poll takes the request. That poll presses A, B,
// Select and Start for that one poll only and clears the request. The next poll writes the buttons
// from the keys again.
TEST_F(Input, SoftResetIsTakenOnlyByItsMachine) {
    begin();
    hold({kLeft});
    Check_KBInput(0);
    hold({});
    soft_reset = 1;
    Check_KBInput(0);
    lines l = of(*GB1);
    EXPECT_EQ(l.a + l.b + l.select + l.start, 0) << "A, B, Select and Start pressed";
    EXPECT_EQ(l.left, 0) << "directions keep their values";
    EXPECT_EQ(soft_reset, 0);
    // Nothing is held, so all four buttons read 1 and the sum is 4.
    Check_KBInput(0);
    l = of(*GB1);
    EXPECT_EQ(l.a + l.b + l.select + l.start, 4);

    // A request for the second machine waits for the second machine's poll.
    make_second_machine();
    soft_reset = 2;
    Check_KBInput(0);
    EXPECT_EQ(soft_reset, 2);
    EXPECT_EQ(GB1->button_a, 1);
    GB = GB2;
    current_gb = 2;
    Check_KBInput(0);
    EXPECT_EQ(soft_reset, 0);
    EXPECT_EQ(GB2->button_start, 0);
    GB = GB1;
    current_gb = 1;
    delete GB2;
    GB2 = nullptr;

    // With GB2 deleted, machine 1's poll drops the request for machine 2 instead of leaving it
    // pending.
    soft_reset = 2;  // its machine is gone
    Check_KBInput(0);
    EXPECT_EQ(soft_reset, 0);
}

TEST_F(Input, TheSecondMachinePlaysWithPlayerTwosKeys) {
    begin();
    // Player 2's A slot gets its own code. Machine 2 then reads player 2's slots, so player 1's kA
    // alone leaves GB2's A released.
    options->player_keys[1][KEY_SLOT_A] = 0x24;  // J
    make_second_machine();
    GB = GB2;
    current_gb = 2;
    hold({0x24, kA});
    Check_KBInput(0);
    EXPECT_EQ(GB2->button_a, 0);
    hold({kA});
    Check_KBInput(0);
    EXPECT_EQ(GB2->button_a, 1);
    GB = GB1;
    current_gb = 1;
    delete GB2;
    GB2 = nullptr;
}

// The first pair of keys sets sensor_dir[0] and [2], and the second pair sets [1] and [3]. Each
// poll writes all four entries, so the entries of the first pair go back to 0.
TEST_F(Input, TiltKeys) {
    begin();
    hold({0x4B, 0x48});
    Check_KBInput(0);
    EXPECT_EQ(sensor_dir[0], 1);
    EXPECT_EQ(sensor_dir[1], 0);
    EXPECT_EQ(sensor_dir[2], 1);
    EXPECT_EQ(sensor_dir[3], 0);
    hold({0x4D, 0x50});
    Check_KBInput(0);
    EXPECT_EQ(sensor_dir[0] + sensor_dir[2], 0);
    EXPECT_EQ(sensor_dir[1] + sensor_dir[3], 2);
}

// Key 0 is set down in the headless state, yet slot 0 still reads released. The codes 300, -5 and
// 1000 fall outside the key table and read as released, without any out-of-range read.
TEST_F(Input, KeyCodesOutsideTheKeyboardCountAsReleased) {
    begin();
    headless::set_key_state(0, true);
    options->player_keys[0][KEY_SLOT_A] = 300;
    options->player_keys[0][KEY_SLOT_B] = -5;
    options->player_keys[0][KEY_SLOT_START] = 0;  // unassigned is never held
    options->player_keys[0][KEY_SLOT_AUTOFIRE_A] = 1000;
    Check_KBInput(0);
    EXPECT_EQ(GB1->button_a, 1);
    EXPECT_EQ(GB1->button_b, 1);
    EXPECT_EQ(GB1->button_start, 1);
    Check_KBInput(7);  // a player outside 0..3 is ignored
}

TEST_F(Input, NothingIsWrittenWhileTheWindowIsInTheBackground) {
    begin();
    hold({kA});
    // Clearing the active window and pumping the queued messages puts the program in the
    // background. The poll then leaves button_a at the 1 written by hand, although A is held.
    headless::set_active(nullptr);
    int code = 0;
    while (plat_pump_one(&code) == PLAT_PUMP_DISPATCHED) {
    }
    GB1->button_a = 1;
    Check_KBInput(0);
    EXPECT_EQ(GB1->button_a, 1);
    activate();
    hold({kA});
    Check_KBInput(0);  // acquires the keyboard again
    EXPECT_EQ(GB1->button_a, 1);
    Check_KBInput(0);
    EXPECT_EQ(GB1->button_a, 0);
}

TEST_F(Input, JoystickOverridesTheKeyboard) {
    // The joystick is added before begin so that start finds it as device 0.
    const int stick = headless::add_joystick("pad");
    begin();
    ASSERT_NE(di_joystick, nullptr);
    EXPECT_EQ(joystick_device_index, 0);
    options->joystick_player = 0;

    hold({kRight});
    // The full-left axis overrides the held Right key, giving left 0 and right 1.
    headless::set_joystick(stick, -32768, 0, 0);
    Check_KBInput(0);
    EXPECT_EQ(GB1->button_left, 0);
    EXPECT_EQ(GB1->button_right, 1);

    hold({kLeft});
    // An axis value inside the dead zone gives no direction, so the held Left key still presses
    // left.
    headless::set_joystick(stick, 3000, 0, 0);  // inside the dead zone
    Check_KBInput(0);
    EXPECT_EQ(GB1->button_left, 0);

    hold({kA});
    headless::set_joystick(stick, 0, 32767, 0);
    Check_KBInput(0);
    EXPECT_EQ(GB1->button_down, 0);
    EXPECT_EQ(GB1->button_a, 0) << "a released joystick button keeps the keyboard's line";

    hold({});
    headless::set_joystick(stick, 0, 0, 1u << 3);  // button 3: SELECT
    Check_KBInput(0);
    EXPECT_EQ(GB1->button_select, 0);

    // An A mapping of 40 is outside the 32 buttons, so even with every bit set A stays released.
    options->joy_buttons[0] = 40;  // outside the 32 buttons
    headless::set_joystick(stick, 0, 0, 0xFFFFFFFFu);
    Check_KBInput(0);
    EXPECT_EQ(GB1->button_a, 1);

    options->joystick_player = 1;  // another player's pad: not read for player 0
    headless::set_joystick(stick, -32768, 0, 0);
    Check_KBInput(0);
    EXPECT_EQ(GB1->button_left, 1);
}

// Joystick autofire buttons 4 and 5 flip the same last_a[0] and last_b[0] phases as the keyboard's
// autofire keys.
TEST_F(Input, JoystickAutofireSharesThePhaseOfThePlayersKeyboardAutofire) {
    const int stick = headless::add_joystick("pad");
    begin();
    ASSERT_NE(di_joystick, nullptr);
    options->joystick_player = 0;
    // Autofire A is joystick button 4, autofire B button 5.
    auto polls = [&](bool key, uint32_t buttons, int count, int gb_system::*line) {
        hold(key ? std::initializer_list<int>{kAutoA} : std::initializer_list<int>{});
        headless::set_joystick(stick, 0, 0, buttons);
        std::vector<int> seen;
        for (int i = 0; i < count; ++i) {
            Check_KBInput(0);
            seen.push_back(GB1->*line);
        }
        return seen;
    };
    // Four flips bring last_a[0] back to 1, which the later ASSERT relies on.
    EXPECT_EQ(polls(false, 1u << 4, 4, &gb_system::button_a), (std::vector<int>{1, 0, 1, 0}));
    EXPECT_EQ(polls(false, 1u << 5, 3, &gb_system::button_b), (std::vector<int>{1, 0, 1}));
    // Keyboard and joystick autofire together flip the phase twice in each poll.
    ASSERT_EQ(last_a[0], 1);
    // Each poll flips the phase twice, so A reads 0 three times and last_a[0] ends where it began.
    EXPECT_EQ(polls(true, 1u << 4, 3, &gb_system::button_a), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(last_a[0], 1);
    EXPECT_EQ(last_b[0], 0) << "B's phase is its own";
}

// With no joystick added before start, di_joystick stays null and the device index is -1.
TEST_F(Input, NoJoystickAttached) {
    begin();
    EXPECT_EQ(di_joystick, nullptr);
    EXPECT_EQ(joystick_device_index, -1);
}

// On the press edge speed-up is set, sound_on is saved and turned off, and sound is stopped once.
// While the key is held nothing repeats, and the release restores sound_on with one play call.
TEST_F(Input, SpeedUpEdgesWithTheSoundOffOption) {
    begin();
    options->speedup_sound_off = true;
    ASSERT_EQ(options->sound_on, 1);
    const int stops = headless::sound().stop_calls;
    const int plays = headless::sound().play_calls;
    hold({0x39});
    Check_KBInput(0);
    EXPECT_EQ(speedup, 1);
    EXPECT_EQ(options->sound_on, 0);
    EXPECT_EQ(headless::sound().stop_calls, stops + 1);
    Check_KBInput(0);
    EXPECT_EQ(headless::sound().stop_calls, stops + 1) << "stopped once on the press";

    // A reset clears speed-up while the key is held: the next press must not save
    // the 0 it set itself.
    speedup = 0;
    Check_KBInput(0);
    EXPECT_EQ(speedup, 1);
    hold({});
    Check_KBInput(0);
    EXPECT_EQ(speedup, 0);
    EXPECT_EQ(options->sound_on, 1);
    EXPECT_EQ(headless::sound().play_calls, plays + 1);

    // Losing the focus while held runs the release half.
    hold({0x39});
    Check_KBInput(0);
    EXPECT_EQ(options->sound_on, 0);
    headless::set_active(nullptr);
    int code = 0;
    while (plat_pump_one(&code) == PLAT_PUMP_DISPATCHED) {
    }
    EXPECT_EQ(speedup, 0);
    EXPECT_EQ(options->sound_on, 1);
    EXPECT_TRUE(paused);
}

// Sound init is made to fail, so sound_on is -1. Speed-up then works but leaves sound_on alone and
// makes no play or stop calls, even with the sound-off option set.
TEST_F(Input, SpeedUpWithoutTheOptionOrWithoutSoundMakesNoSoundCalls) {
    headless::set_sound_init_fails(true);
    begin();
    ASSERT_EQ(options->sound_on, -1);
    options->speedup_sound_off = true;
    const headless::sound_record before = headless::sound();
    hold({0x39});
    Check_KBInput(0);
    EXPECT_EQ(speedup, 1);
    hold({});
    Check_KBInput(0);
    EXPECT_EQ(speedup, 0);
    EXPECT_EQ(options->sound_on, -1);
    EXPECT_EQ(headless::sound().play_calls, before.play_calls);
    EXPECT_EQ(headless::sound().stop_calls, before.stop_calls);
}

// check_system_keys handles only the speed-up and view keys. It writes no button line and leaves a
// pending soft reset to the next full poll.
TEST_F(Input, CheckSystemKeysRunsOnlySpeedUpAndViewKeys) {
    begin();
    hold({0x39, kA});
    soft_reset = 1;
    GB1->button_a = 1;
    check_system_keys();
    EXPECT_EQ(speedup, 1);
    EXPECT_EQ(GB1->button_a, 1);
    EXPECT_EQ(soft_reset, 1) << "the request stays pending";
    soft_reset = 0;
    hold({});
    check_system_keys();
    EXPECT_EQ(speedup, 0);
}

// With video_size 2, L sets the outer width to 480 + sizen_w and R to 320 + sizen_w. This happens
// only when system_type is 3 and multiple_gb is 0.
TEST_F(Input, AdvanceViewKeysSizeTheWindowInAdvanceModeOnly) {
    begin();
    options->video_size = 2;
    auto width = [] {
        const plat_rect r = headless::outer_rects().back();
        return r.right - r.left;
    };
    const int initial = width();
    hold({0x10});  // L
    Check_KBInput(0);
    EXPECT_EQ(width(), initial) << "only in Game Boy Advance mode";
    GB1->system_type = 3;
    Check_KBInput(0);
    EXPECT_EQ(width(), 480 + sizen_w);
    hold({0x11});  // R
    Check_KBInput(0);
    EXPECT_EQ(width(), 320 + sizen_w);
    hold({0x10, 0x11});
    Check_KBInput(0);
    EXPECT_EQ(width(), 480 + sizen_w) << "L wins";
    // Linking is switched on just for this poll and cleared before the check.
    multiple_gb = 1;
    hold({0x11});
    Check_KBInput(0);
    multiple_gb = 0;
    EXPECT_EQ(width(), 480 + sizen_w) << "linked machines keep their size";
}

}  // namespace
