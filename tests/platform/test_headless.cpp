// The headless backend and the common layer above it: the main window and its
// events, the message loop and its nested loops, message boxes, dialogs and
// timers, the open-file dialog, the clock, the display and the input devices.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "headless/headless.h"
#include "menu_ids.h"
#include "platform.h"
#include "resources.h"

namespace {

// Every event the record procedure receives, in arrival order; each SetUp clears it, and tests
// count or index into it to check what the backend delivered.
std::vector<plat_event> g_events;
// Paths from every drop event, copied out as strings in the order they arrived, across all drops
// seen since SetUp.
std::vector<std::string> g_dropped;
// What record returns for a close event: false leaves the close unhandled, so the backend goes on
// to destroy the window; true keeps the window alive.
bool g_handle_close = false;

// Window procedure for the main window, and for one dialog in the capture test; it records the
// event and claims every type except close, whose answer g_handle_close decides.
bool record(plat_window*, const plat_event& e) {
    g_events.push_back(e);
    if (e.type == PLAT_EV_DROP_FILES)
        for (int i = 0; i < e.file_count; i++) g_dropped.emplace_back(e.files[i]);
    // Posting quit with code 7 on destroy lets the close test check that this exact code comes
    // back out of a later plat_pump_one pass.
    if (e.type == PLAT_EV_DESTROY) plat_post_quit(7);
    if (e.type == PLAT_EV_CLOSE) return g_handle_close;
    return true;
}

// Number of recorded events of type t; each comparison yields 0 or 1 and is summed.
int count(plat_event_type t) {
    int n = 0;
    for (const plat_event& e : g_events) n += e.type == t;
    return n;
}

// Fixture giving each test a fresh headless backend and a 320 by 288 main window at (150, 150)
// with the main menu and icon, procedure record.
class Headless : public ::testing::Test {
protected:
    plat_window* window = nullptr;
    void SetUp() override {
        // Selecting the backend before creating the window means the window belongs to it; some
        // tests call this again to start over with a new backend.
        platform_use_headless();
        g_events.clear();
        g_dropped.clear();
        g_handle_close = false;
        window = plat_window_create("KIVO", 150, 150, 320, 288, plat_menu_load(res::MENU_MAIN), record,
                                    res::ICON_MAIN);
        ASSERT_NE(window, nullptr);
    }
    // Dispatches until a pass returns anything other than DISPATCHED and returns how many were
    // dispatched; the exit code is dropped, so a quit simply ends the loop here.
    int pump_all() {
        int code = 0, n = 0;
        while (plat_pump_one(&code) == PLAT_PUMP_DISPATCHED) n++;
        return n;
    }
};

TEST_F(Headless, WindowGeometryFollowsOuterSizeMinusFrame) {
    plat_rect r;
    ASSERT_TRUE(plat_window_client_rect(window, &r));
    // The client rect starts at (0, 0), so its right and bottom are the client width and height,
    // and the outer size minus them gives the frame.
    const int frame_w = 320 - r.right, frame_h = 288 - r.bottom;
    EXPECT_EQ(frame_w, headless::default_frame_width);
    EXPECT_EQ(frame_h, headless::default_frame_height);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);

    // Resizing keeps the top-left corner and tells the procedure at once.
    plat_window_resize(window, 480 + frame_w, 432 + frame_h);
    // The resize takes an outer size padded by the frame, so the size event carries the client
    // size, 480 by 432, and arrives with no pump.
    ASSERT_EQ(count(PLAT_EV_SIZE), 1);
    EXPECT_EQ(g_events.back().width, 480);
    EXPECT_EQ(g_events.back().height, 432);
    plat_rect outer;
    ASSERT_TRUE(plat_window_rect(window, &outer));
    EXPECT_EQ(outer.left, 150);
    EXPECT_EQ(outer.top, 150);
    EXPECT_EQ(outer.right - outer.left, 480 + frame_w);
    plat_window_resize(window, 480 + frame_w, 432 + frame_h);  // no change: no size event
    EXPECT_EQ(count(PLAT_EV_SIZE), 1);

    plat_window_set_title(window, "KIVO - tetris");
    EXPECT_EQ(plat_window_title(window), "KIVO - tetris");
    // The title history holds the creation title followed by the one just set.
    ASSERT_EQ(headless::titles().size(), 2u);
    EXPECT_EQ(headless::titles()[0], "KIVO");
    // Three outer rects are expected after creation and the two resize calls; the first is the
    // created one, whose right edge is left 150 plus width 320.
    ASSERT_EQ(headless::outer_rects().size(), 3u);
    EXPECT_EQ(headless::outer_rects()[0].right, 150 + 320);
}

// A pass never waits: on an empty queue it returns IDLE at once, otherwise it dispatches exactly
// one event, oldest first.
TEST_F(Headless, OnePassTakesOneEventOrReturnsAtOnce) {
    int code = -1;
    EXPECT_EQ(plat_pump_one(&code), PLAT_PUMP_IDLE);
    headless::post_command(IDM_LOAD_ROM);
    headless::post_command(IDM_CLOSE_ROM);
    EXPECT_EQ(plat_pump_one(&code), PLAT_PUMP_DISPATCHED);
    ASSERT_EQ(g_events.size(), 1u);
    // IDM_LOAD_ROM is expected to arrive as command 200, and plat_command_param reports the same
    // value unsigned.
    EXPECT_EQ(g_events[0].command, 200);
    EXPECT_EQ(plat_command_param(g_events[0]), 200u);
    EXPECT_EQ(plat_pump_one(&code), PLAT_PUMP_DISPATCHED);
    EXPECT_EQ(g_events[1].command, 202);
    EXPECT_EQ(plat_pump_one(&code), PLAT_PUMP_IDLE);
}

TEST_F(Headless, UnhandledCloseDestroysAndQuitEndsTheLoop) {
    // The immediately invoked lambda builds a close event whose other fields keep their defaults.
    headless::post_event(window, [] {
        plat_event e;
        e.type = PLAT_EV_CLOSE;
        return e;
    }());
    int code = -1;
    // One dispatch of an unhandled close is expected to deliver destroy as well, within the same
    // pass, and to clear the main window.
    EXPECT_EQ(plat_pump_one(&code), PLAT_PUMP_DISPATCHED);
    EXPECT_EQ(count(PLAT_EV_DESTROY), 1);
    EXPECT_EQ(plat_main_window(), nullptr);
    // The quit that record posted during destroy comes out of the next pass, with 7 written
    // through the code pointer.
    EXPECT_EQ(plat_pump_one(&code), PLAT_PUMP_QUIT);
    EXPECT_EQ(code, 7);
    EXPECT_EQ(plat_pump_one(&code), PLAT_PUMP_IDLE);  // taken once
    // A stale handle is harmless.
    plat_window_set_title(window, "gone");
    // Calls on a destroyed window do nothing, and its title reads as empty.
    EXPECT_EQ(plat_window_title(window), "");
}

TEST_F(Headless, HandledCloseKeepsTheWindow) {
    g_handle_close = true;
    // Close is delivered synchronously; record handles it, so there is no destroy and the main
    // window stays.
    plat_window_close(window);
    EXPECT_EQ(count(PLAT_EV_CLOSE), 1);
    EXPECT_EQ(count(PLAT_EV_DESTROY), 0);
    EXPECT_EQ(plat_main_window(), window);
}

TEST_F(Headless, ActivationAndKeysReachTheWindow) {
    // Showing the window also makes it active, which queues the first activation.
    plat_window_show(window);
    EXPECT_TRUE(headless::window_shown());
    EXPECT_TRUE(plat_window_is_active(window));
    // set_active(nullptr) deactivates; the second argument marks the activation as happening while
    // minimised.
    headless::set_active(nullptr);
    headless::set_active(window, true);  // activated while minimised
    headless::set_active(window);
    pump_all();
    // Four activations: from show, the deactivation, the minimised one and the plain one, checked
    // below as (active, minimized) pairs in that order.
    ASSERT_EQ(count(PLAT_EV_ACTIVATE), 4);
    std::vector<std::pair<int, bool>> seen;
    for (const plat_event& e : g_events)
        if (e.type == PLAT_EV_ACTIVATE) seen.emplace_back(e.active, e.minimized);
    EXPECT_EQ(seen, (std::vector<std::pair<int, bool>>{{1, false}, {0, false}, {1, true}, {1, false}}));

    g_events.clear();
    // headless::key takes a scan code, a down flag and an optional repeat flag; the window is
    // expected to get the translated virtual-key code in vk.
    headless::key(0x1D, true);         // Ctrl
    headless::key(0x1D, true, true);   // auto-repeat
    headless::key(0x19, true);         // P
    headless::key(0x1D, false);
    pump_all();
    // Each of the four key calls yields one event; the repeat arrives as a key-down with repeat
    // set.
    ASSERT_EQ(g_events.size(), 4u);
    EXPECT_EQ(g_events[0].type, PLAT_EV_KEY_DOWN);
    EXPECT_EQ(g_events[0].vk, 0x11);
    EXPECT_TRUE(g_events[1].repeat);
    EXPECT_EQ(g_events[2].vk, 0x50);
    EXPECT_EQ(g_events[3].type, PLAT_EV_KEY_UP);
}

TEST_F(Headless, DroppedFilesArriveInOrder) {
    // Turning drop acceptance on is recorded by the backend and read back through drops_accepted.
    plat_window_accept_drops(window, true);
    EXPECT_TRUE(headless::drops_accepted());
    // Both paths travel in a single drop event, and record copies every one of them.
    headless::post_drop({"/roms/a.gb", "/roms/b.gbc"});
    pump_all();
    EXPECT_EQ(g_dropped, (std::vector<std::string>{"/roms/a.gb", "/roms/b.gbc"}));
}

TEST_F(Headless, MessageBoxIsRecordedAndKeepsTheLoopGoing) {
    // A box shown before any window exists works too.
    platform_use_headless();
    plat_message_box("KIVO", "Error: Not enough memory!");
    ASSERT_EQ(headless::message_boxes().size(), 1u);
    EXPECT_EQ(headless::message_boxes()[0].caption, "KIVO");

    // A new main window with no menu and icon 0, so the second box has a window and a waiting
    // command.
    window = plat_window_create("KIVO", 0, 0, 320, 288, nullptr, record, 0);
    // This command is already queued when the box opens.
    headless::post_command(IDM_PAUSE);
    int dispatched_inside = 0;
    // The hook runs while the box is up; pumping inside it checks that events waiting during a box
    // still get dispatched.
    headless::set_message_box_hook([&](const headless::message_box_record& r) {
        // The text is passed through as given, percent signs included.
        EXPECT_EQ(r.text, "100% %s %n");  // never a format
        int code;
        while (plat_pump_one(&code) == PLAT_PUMP_DISPATCHED) dispatched_inside++;
    });
    plat_message_box("KIVO", "100% %s %n");
    // Exactly the one command posted before the box was dispatched from inside it.
    EXPECT_EQ(dispatched_inside, 1);
}

// ---- dialogs

int g_ticks = 0;
// Commands cheat_proc received other than focus notifications, in order.
std::vector<int> g_dialog_commands;
// Control ids for which a SETFOCUS notification arrived.
std::vector<int> g_focused;

// Dialog procedure shared by several dialog tests: on init it fills list 712 with two entries and
// starts timer 20; it counts ticks, logs commands, removes the selected entry on 715 and ends the
// dialog on 1 or 2. Returning false for other types leaves them to the backend.
bool cheat_proc(plat_window* d, const plat_event& e) {
    switch (e.type) {
    case PLAT_EV_INIT_DIALOG:
        plat_list_add(d, 712, "01B-C7A-E6E");
        plat_list_add(d, 712, "3E1-2AF-4C1");
        // Timer 20 at 100 ms; each tick reaches this procedure as a TIMER event and is counted in
        // g_ticks.
        plat_timer_start(d, 20, 100, nullptr);
        return true;
    case PLAT_EV_TIMER:
        g_ticks++;
        return true;
    case PLAT_EV_COMMAND:
        // Focus changes arrive as COMMAND events with a notify code; they are kept apart so
        // g_dialog_commands holds only real commands.
        if (e.notify == PLAT_NOTIFY_SETFOCUS) {
            g_focused.push_back(e.command);
            return true;
        }
        g_dialog_commands.push_back(e.command);
        // Deletes the current selection; with nothing selected the selection is -1, and the list
        // tests show such a delete is refused.
        if (e.command == 715) plat_list_delete(d, 712, plat_list_selection(d, 712));
        // The id passed to plat_dialog_end becomes the value plat_dialog_modal returns, so 2
        // yields 2.
        if (e.command == 1 || e.command == 2) plat_dialog_end(d, e.command);
        return true;
    default:
        return false;
    }
}

// Adds a reset of the dialog globals after the base setup has made the main window.
class Dialogs : public Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        g_ticks = 0;
        g_dialog_commands.clear();
        g_focused.clear();
    }
};

TEST_F(Dialogs, ModalDialogRunsItsLoopWithTimersUntilEnded) {
    // The script runs once the dialog exists, inside plat_dialog_modal, and drives it as a user
    // would before the loop starts.
    headless::set_dialog_script(res::DIALOG_CHEATS, [](plat_window* d) {
        plat_list_select(d, 712, 0);
        headless::dialog_command(d, 715);  // Remove the first code
        // At 100 ms intervals, 250 ms makes ticks due at 100 and 200, yet only one TIMER event is
        // delivered, as g_ticks of 1 shows.
        headless::advance_ms(250);         // two ticks are due; they do not pile up
        char text[32];
        plat_dialog_set_text(d, 713, "ABC-DEF-GHI");
        // A buffer size of 4 keeps three characters plus the terminator, and the return value
        // counts the three copied.
        EXPECT_EQ(plat_dialog_get_text(d, 713, text, 4), 3u);
        EXPECT_STREQ(text, "ABC");
        // Moving the focus to 713 produces the single SETFOCUS notification checked below.
        plat_dialog_focus_control(d, 713);
    });
    headless::post_command(999);  // the main window's events go on inside the loop
    // Ticks come when nothing else is waiting; then, with nothing left, the close box.
    const intptr_t result = plat_dialog_modal(res::DIALOG_CHEATS, window, cheat_proc, 0);
    EXPECT_EQ(result, 2);
    EXPECT_EQ(g_dialog_commands, (std::vector<int>{715, 2}));
    EXPECT_EQ(g_ticks, 1);
    EXPECT_EQ(g_focused, (std::vector<int>{713}));
    // The only COMMAND record saw is the 999 posted to the main window, dispatched while the
    // dialog was running.
    EXPECT_EQ(count(PLAT_EV_COMMAND), 1);
    EXPECT_EQ(headless::dialog_of(res::DIALOG_CHEATS), nullptr);  // gone after the loop
}

TEST_F(Dialogs, ModalDialogWithNothingToDoGetsTheCloseBox) {
    // With no script set, the dialog is sent the close box at once, so its result is 2 and the
    // only command is 2.
    EXPECT_EQ(plat_dialog_modal(res::DIALOG_DIRECTORIES, window, cheat_proc, 0), 2);
    EXPECT_EQ(g_dialog_commands, (std::vector<int>{2}));
    // A procedure that ignores the close box still cannot hang a test.
    EXPECT_EQ(plat_dialog_modal(res::DIALOG_DIRECTORIES, window, [](plat_window*, const plat_event&) { return true; }, 0),
              -1);
    // An id with no dialog resource returns -1.
    EXPECT_EQ(plat_dialog_modal(999, window, cheat_proc, 0), -1);
}

TEST_F(Dialogs, AMessageBoxStandsOverTheInnermostModalDialogElseTheShownMainWindow) {
    // A box shown before the main window is visible has no owner, as boxes[0] shows.
    plat_message_box("KIVO", "before the window is shown");
    plat_window_show(window);
    plat_message_box("KIVO", "over the main window");
    // Static so the captureless lambdas below, which serve as plain procedures, can still reach
    // them.
    static plat_window* directories;
    directories = nullptr;
    // Cheats, and over it Directories, each showing a box; the box of the cheat
    // dialog comes after Directories has closed.
    headless::set_dialog_script(res::DIALOG_DIRECTORIES, [](plat_window* d) {
        directories = d;
        plat_message_box("KIVO", "over Directories");
        plat_dialog_end(d, 1);
    });
    static plat_window* main_window;
    main_window = window;
    // The Cheats script opens Directories with its own nested loop, and shows its box only after
    // that loop has returned.
    headless::set_dialog_script(res::DIALOG_CHEATS, [](plat_window* d) {
        // This procedure claims nothing; the Directories script ends the dialog by itself.
        plat_dialog_modal(res::DIALOG_DIRECTORIES, d, [](plat_window*, const plat_event&) { return false; }, 0);
        plat_message_box("KIVO", "over Cheats");
        plat_dialog_end(d, 1);
    });
    static plat_window* cheats;
    cheats = nullptr;
    // The outermost modal dialog; its procedure grabs the dialog handle on init so the owners can
    // be compared.
    plat_dialog_modal(res::DIALOG_CHEATS, window,
                      [](plat_window* d, const plat_event& e) {
                          if (e.type == PLAT_EV_INIT_DIALOG) cheats = d;
                          return false;
                      },
                      0);
    const auto& boxes = headless::message_boxes();
    // Four boxes in order: before show, over the main window, over Directories, over Cheats.
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[0].owner, nullptr);
    EXPECT_EQ(boxes[1].owner, main_window);
    EXPECT_EQ(boxes[2].owner, directories);
    // Once Directories has closed, ownership of a new box goes back to Cheats, the innermost
    // dialog still open.
    EXPECT_EQ(boxes[3].owner, cheats);
    EXPECT_NE(directories, nullptr);
    EXPECT_NE(cheats, nullptr);
}

TEST_F(Dialogs, ListBoxKeepsOrderAndSelection) {
    // Creating the modeless dialog runs init, so list 712 already holds two entries and the next
    // add returns index 2.
    plat_window* d = plat_dialog_create(res::DIALOG_CHEATS, window, cheat_proc, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(plat_list_add(d, 712, "AAA-BBB"), 2);
    // A fresh list has no selection, reported as -1.
    EXPECT_EQ(plat_list_selection(d, 712), -1);
    EXPECT_TRUE(plat_list_select(d, 712, 2));
    EXPECT_TRUE(plat_list_delete(d, 712, 0));
    // Deleting index 0 shifts the selected entry at index 2 down to 1.
    EXPECT_EQ(plat_list_selection(d, 712), 1);  // the selected entry moved up
    EXPECT_EQ(headless::list_items(d, 712), (std::vector<std::string>{"3E1-2AF-4C1", "AAA-BBB"}));
    // Out-of-range and negative indexes are refused and change nothing.
    EXPECT_FALSE(plat_list_delete(d, 712, 5));
    EXPECT_FALSE(plat_list_delete(d, 712, -1));
    // 713 is the text control used with set_text, not a list, so adding to it returns -1.
    EXPECT_EQ(plat_list_add(d, 713, "not a list"), -1);
    EXPECT_EQ(plat_list_count(d, 712), 2);
    // Ending a modeless dialog removes it at once; dialog_of no longer finds it.
    plat_dialog_end(d, 0);
    EXPECT_EQ(headless::dialog_of(res::DIALOG_CHEATS), nullptr);
}

TEST_F(Dialogs, ModelessKeyDialogGetsTicksAndFocusThroughTheMainLoop) {
    plat_window* d = plat_dialog_create(res::DIALOG_CONTROLS, window, cheat_proc, 0);
    ASSERT_NE(d, nullptr);
    // A created dialog is hidden until shown.
    EXPECT_FALSE(headless::dialog_visible(d));
    plat_window_show(d);
    // Focusing the dialog makes it active and takes activation away from the main window.
    plat_window_focus(d);
    EXPECT_TRUE(headless::dialog_visible(d));
    EXPECT_TRUE(plat_window_is_active(d));
    EXPECT_FALSE(plat_window_is_active(window));
    // Ids 721 to 735 each accept read-only; the streamed id names any control that fails.
    for (int id = 721; id <= 735; id++) EXPECT_TRUE(plat_dialog_set_readonly(d, id, true)) << id;
    EXPECT_TRUE(headless::dialog_readonly(d, 729));
    // A control without a read-only state refuses the call.
    EXPECT_FALSE(plat_dialog_set_readonly(d, 1, true));  // a button has no read-only state
    plat_dialog_focus_control(d, 722);
    // One 100 ms interval; the ordinary main-loop passes in pump_all deliver both the tick and the
    // focus notification to the dialog.
    headless::advance_ms(100);
    pump_all();
    EXPECT_EQ(g_focused, (std::vector<int>{722}));
    EXPECT_EQ(g_ticks, 1);
    headless::advance_ms(100);
    pump_all();
    EXPECT_EQ(g_ticks, 2);
    // After the timer is stopped no tick comes, even with 500 ms more passed.
    plat_timer_stop(d, 20);
    headless::advance_ms(500);
    pump_all();
    EXPECT_EQ(g_ticks, 2);

    // The owner's end takes its dialogs along.
    plat_window_destroy(window);
    EXPECT_EQ(headless::dialog_of(res::DIALOG_CONTROLS), nullptr);
}

// A modal dialog destroyed by its own procedure, which then opens and ends more
// dialogs and runs a pass of the loop: the dialog's loop still reads its end
// flag, so no destroyed window may be freed before the loop has returned.
plat_window* g_doomed = nullptr;
// Claims init and command 1 only; on command 1 it destroys its own dialog, then creates and ends
// twelve ownerless dialogs and runs a pass, all while the modal loop waits inside this call.
bool doomed_proc(plat_window* d, const plat_event& e) {
    if (e.type != PLAT_EV_COMMAND || e.command != 1) return e.type == PLAT_EV_INIT_DIALOG;
    // From here the modal loop is still running on a window that has just been destroyed.
    plat_window_destroy(d);
    for (int i = 0; i < 12; i++) plat_dialog_end(plat_dialog_create(res::DIALOG_CHEATS, nullptr, cheat_proc, 0), 0);
    int code = 0;
    // A nested main-loop pass made while the modal loop is still inside this procedure.
    plat_pump_one(&code);
    return true;
}

TEST_F(Dialogs, DestroyedWindowsOutliveEveryLoopThatRunsOnThem) {
    headless::set_dialog_script(res::DIALOG_DIRECTORIES, [](plat_window* d) {
        g_doomed = d;
        // Command 1 is sent at once, before the dialog loop starts.
        headless::dialog_command(d, 1);
    });
    // A dialog destroyed rather than ended yields result 0.
    EXPECT_EQ(plat_dialog_modal(res::DIALOG_DIRECTORIES, window, doomed_proc, 0), 0);
    // Calls on the destroyed handle fail instead of reaching a freed dialog.
    EXPECT_FALSE(plat_dialog_set_text(g_doomed, 702, "gone"));
    // Many windows made and ended between passes of the main loop.
    for (int round = 0; round < 50; round++) {
        // Each of fifty rounds creates, shows and ends a dialog, tries the stale handle, then runs
        // the main loop.
        plat_window* d = plat_dialog_create(res::DIALOG_CONTROLS, window, cheat_proc, 0);
        ASSERT_NE(d, nullptr);
        plat_window_show(d);
        plat_dialog_end(d, 0);
        EXPECT_FALSE(plat_dialog_set_text(d, 721, "stale"));
        pump_all();
    }
    EXPECT_EQ(plat_main_window(), window);
}

// For each dialog resource: caption, named control ids in declaration order, and every control
// inside the dialog's width and height.
TEST(DialogResources, ControlsOfEveryDialog) {
    const struct {
        int id;
        const char* caption;
        std::vector<int> controls;
    } dialogs[] = {
        {701, "KIVO - Directories:", {702, 703, 1, 2}},
        {711, "Game Genie Cheats:", {712, 713, 715, 714, 1, 2}},
        {720, "KIVO - Controls:", {729, 730, 731, 732, 721, 722, 723, 724, 725, 726, 727, 728, 733, 734, 735, 1}},
        {750, "KIVO - Controls:", {729, 730, 731, 732, 721, 722, 723, 724, 725, 726, 727, 728, 1, 742}},
        {745, "KIVO - Sensor:", {738, 739, 736, 737, 1}},
        {790, "KIVO - Joystick buttons:", {791, 792, 793, 794, 795, 796, 1}},
    };
    for (const auto& d : dialogs) {
        const res::dialog_resource* r = res::find_dialog(d.id);
        ASSERT_NE(r, nullptr) << d.id;
        EXPECT_STREQ(r->caption, d.caption);
        std::vector<int> ids;
        for (int i = 0; i < r->count; i++) {
            const res::control_resource& c = r->controls[i];
            // Controls marked CONTROL_NO_ID are skipped, so only named controls are compared.
            if (c.id != res::CONTROL_NO_ID) ids.push_back(c.id);
            // The left edge is checked at 0, and the right and bottom edges against the dialog
            // width and height.
            EXPECT_GE(c.x, 0);
            EXPECT_LE(c.x + c.width, r->width) << d.id << " control " << c.id;
            EXPECT_LE(c.y + c.height, r->height) << d.id << " control " << c.id;
        }
        EXPECT_EQ(ids, d.controls) << d.id;
    }
    // 700 lies below the first dialog id and finds nothing.
    EXPECT_EQ(res::find_dialog(700), nullptr);
}

// ---- open-file dialog, clock

TEST_F(Headless, OpenFileDialogIsRecordedAndAnswered) {
    // Two filters, each a label and a pattern list; the recorded call keeps the patterns, checked
    // below for the first filter.
    const plat_file_filter filters[] = {{"GB roms (*.gb,*.gbc,*.sgb,*.zip)", "*.gb;*.gbc;*.sgb;*.zip"},
                                        {"All files (*.*)", "*.*"}};
    std::string path = "unchanged";
    // With no answer queued the call reports cancelled and leaves path as it was.
    EXPECT_EQ(plat_open_file_dialog(window, filters, 2, "/roms", "gb", &path), PLAT_FILE_CANCELLED);
    EXPECT_EQ(path, "unchanged");
    // Answers are queued and each call takes the oldest one.
    headless::queue_open_file_answer(PLAT_FILE_CHOSEN, "/roms/tetris.gb");
    headless::queue_open_file_answer(PLAT_FILE_FAILED);
    EXPECT_EQ(plat_open_file_dialog(window, filters, 2, "/roms", "gb", &path), PLAT_FILE_CHOSEN);
    EXPECT_EQ(path, "/roms/tetris.gb");
    EXPECT_EQ(plat_open_file_dialog(window, filters, 2, "", "gb", &path), PLAT_FILE_FAILED);
    // Three calls are recorded, the cancelled one included.
    ASSERT_EQ(headless::open_file_calls().size(), 3u);
    EXPECT_EQ(headless::open_file_calls()[0].start_folder, "/roms");
    EXPECT_EQ(headless::open_file_calls()[0].default_extension, "gb");
    EXPECT_EQ(headless::open_file_calls()[0].filter_patterns[0], "*.gb;*.gbc;*.sgb;*.zip");
    // A null output pointer makes the call fail.
    EXPECT_EQ(plat_open_file_dialog(window, filters, 2, "", "gb", nullptr), PLAT_FILE_FAILED);
}

TEST_F(Headless, ClockMovesOnlyWhenTold) {
    int64_t f = 0;
    // The counter frequency is set by the test and read back unchanged.
    headless::set_counter_frequency(3579545);
    ASSERT_TRUE(plat_counter_frequency(&f));
    EXPECT_EQ(f, 3579545);
    const int64_t c0 = plat_counter();
    const uint32_t t0 = plat_time_ms();
    // The counter does not move unless the clock is moved.
    EXPECT_EQ(plat_counter(), c0);
    // Sleeping 1000 ms moves the clock by one second, so the counter gains exactly the frequency,
    // 3579545 ticks.
    plat_sleep_ms(1000);
    EXPECT_EQ(plat_counter() - c0, 3579545);
    EXPECT_EQ(plat_time_ms() - t0, 1000u);
    // advance_ms moves the clock without counting as sleep, so slept_ms stays at 1000 while time
    // reads 1017.
    headless::advance_ms(17);
    EXPECT_EQ(plat_time_ms() - t0, 1017u);
    EXPECT_EQ(headless::slept_ms(), 1000u);
    // A zero frequency makes the query fail and write 0.
    headless::set_counter_frequency(0);
    EXPECT_FALSE(plat_counter_frequency(&f));
    EXPECT_EQ(f, 0);

    headless::set_executable_path("/opt/kivo/kivo");
    EXPECT_EQ(plat_executable_path(), "/opt/kivo/kivo");
    EXPECT_FALSE(plat_current_directory().empty());
}

// ---- display

TEST_F(Headless, PixelFormatsAndSurfaces) {
    // Each row pairs a headless pixel kind with the bit count and colour masks the display should
    // report for it.
    const struct {
        headless::pixel_kind kind;
        plat_pixel_format f;
    } rows[] = {{headless::pixels_555, {16, 0x7C00, 0x3E0, 0x1F}},
                {headless::pixels_565, {16, 0xF800, 0x7E0, 0x1F}},
                {headless::pixels_32, {32, 0xFF0000, 0xFF00, 0xFF}}};
    for (const auto& r : rows) {
        headless::set_pixel_format(r.kind);
        // The display is opened for each row and closed at the end of it.
        ASSERT_TRUE(plat_display_open(window));
        plat_pixel_format f;
        ASSERT_TRUE(plat_display_format(&f));
        EXPECT_EQ(f.bit_count, r.f.bit_count);
        EXPECT_EQ(f.red_mask, r.f.red_mask);
        EXPECT_EQ(f.green_mask, r.f.green_mask);
        EXPECT_EQ(f.blue_mask, r.f.blue_mask);
        plat_surface* s = plat_surface_create(160, 144);
        ASSERT_NE(s, nullptr);
        void* pixels = nullptr;
        int pitch = 0;
        ASSERT_EQ(plat_surface_lock(s, &pixels, &pitch), PLAT_OK);
        // The pitch is used below as an element count on a typed pointer, so it is at least the
        // width of 160 pixels.
        EXPECT_GE(pitch, 160);
        // One pixel at the end of the last row is writable and shows in the blit.
        if (f.bit_count == 16) static_cast<uint16_t*>(pixels)[143 * pitch + 159] = 0x1234;
        else static_cast<uint32_t*>(pixels)[143 * pitch + 159] = 0x123456;
        // A second lock on a locked surface is BUSY, and a blit is BUSY too until it is unlocked.
        EXPECT_EQ(plat_surface_lock(s, &pixels, &pitch), PLAT_BUSY);  // already locked
        EXPECT_EQ(plat_surface_blit(s, {0, 0, 320, 288}), PLAT_BUSY);
        plat_surface_unlock(s);
        ASSERT_EQ(plat_surface_blit(s, {0, 0, 320, 288}), PLAT_OK);
        const headless::blit_record& b = headless::blits().back();
        EXPECT_EQ(b.width, 160);
        EXPECT_EQ(b.bit_count, f.bit_count);
        EXPECT_EQ(b.dest.right, 320);
        // The blit record holds rows packed at width 160, so the last pixel sits at 143 * 160 +
        // 159 = 23039 whatever the pitch.
        EXPECT_EQ(b.pixels[143 * 160 + 159], f.bit_count == 16 ? 0x1234u : 0x123456u);
        // Pixels not written read as 0.
        EXPECT_EQ(b.pixels[0], 0u);
        plat_display_close();
    }
    // After the display is closed, surface creation fails.
    EXPECT_EQ(plat_surface_create(160, 144), nullptr);  // no display
}

TEST_F(Headless, BusyLostAndRestoredSurfaces) {
    ASSERT_TRUE(plat_display_open(window));
    plat_surface* s = plat_surface_create(256, 224);
    ASSERT_NE(s, nullptr);
    // The fill colour is checked after the restore below, at pixel 5.
    EXPECT_EQ(plat_surface_fill(s, 0xABCDEF), PLAT_OK);
    void* p;
    int pitch;
    // set_locks_busy makes every lock report BUSY until cleared.
    headless::set_locks_busy(true);
    EXPECT_EQ(plat_surface_lock(s, &p, &pitch), PLAT_BUSY);
    headless::set_locks_busy(false);
    // A lost surface refuses lock, blit and text until it is restored.
    headless::lose_surfaces();
    EXPECT_EQ(plat_surface_lock(s, &p, &pitch), PLAT_LOST);
    EXPECT_EQ(plat_surface_blit(s, {0, 0, 10, 10}), PLAT_LOST);
    EXPECT_FALSE(plat_surface_text(s, 0, 0, "lost"));
    EXPECT_TRUE(plat_display_restore());
    EXPECT_TRUE(plat_surface_restore(s));
    // Both restores are counted, the display's and the surface's.
    EXPECT_EQ(headless::restore_count(), 2);
    ASSERT_EQ(plat_surface_blit(s, {0, 0, 10, 10}), PLAT_OK);
    // The filled colour is still there after the restore.
    EXPECT_EQ(headless::blits().back().pixels[5], 0xABCDEFu);
    EXPECT_TRUE(plat_surface_text(s, 0, 0, "Current slot: 4."));
    ASSERT_EQ(headless::texts().size(), 1u);
    EXPECT_EQ(headless::texts()[0].text, "Current slot: 4.");
    plat_surface_destroy(s);
    // Blitting a destroyed surface reports FAILED.
    EXPECT_EQ(plat_surface_blit(s, {0, 0, 10, 10}), PLAT_FAILED);
}

TEST_F(Headless, SurfaceCreationCanBeMadeToFail) {
    ASSERT_TRUE(plat_display_open(window));
    // Every creation fails while this is set.
    headless::set_surface_create_fails(true);
    EXPECT_EQ(plat_surface_create(160, 144), nullptr);
    // The first of a pair made, the second refused.
    headless::set_surface_create_fails(true, 1);
    plat_surface* picture = plat_surface_create(320, 288);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(plat_surface_create(256, 224), nullptr);
    EXPECT_EQ(plat_surface_create(256, 224), nullptr);
    headless::set_surface_create_fails(false);
    EXPECT_NE(plat_surface_create(256, 224), nullptr);
    // A surface made before the refusals still works.
    EXPECT_EQ(plat_surface_fill(picture, 1), PLAT_OK);
    // A new backend clears the failure setting; it needs its own window and display before
    // surfaces can be made.
    platform_use_headless();  // a fresh backend makes surfaces again
    ASSERT_TRUE(plat_display_open(plat_window_create("KIVO", 0, 0, 320, 288, nullptr, record, 0)));
    EXPECT_NE(plat_surface_create(160, 144), nullptr);
}

// ---- input

TEST_F(Headless, KeyboardIsReadOnlyWhileItsWindowIsActive) {
    plat_keyboard* k = plat_keyboard_create(window);
    ASSERT_NE(k, nullptr);
    uint8_t state[256];
    // Reading before acquiring fails.
    EXPECT_FALSE(plat_keyboard_read(k, state));  // not acquired
    // Acquiring needs an active window, and the window has not been shown yet.
    EXPECT_FALSE(plat_keyboard_acquire(k));       // window not active yet
    plat_window_show(window);
    ASSERT_TRUE(plat_keyboard_acquire(k));
    // set_key_state marks a key held with no event, while key sends a press that also marks it
    // held; both read as 0x80.
    headless::set_key_state(0x2C, true);
    headless::key(0xC8, true);
    ASSERT_TRUE(plat_keyboard_read(k, state));
    EXPECT_EQ(state[0x2C], 0x80);
    EXPECT_EQ(state[0xC8], 0x80);
    EXPECT_EQ(state[0x2D], 0);
    headless::set_active(nullptr);
    // Losing activation makes reads fail.
    EXPECT_FALSE(plat_keyboard_read(k, state));
    headless::set_active(window);
    // Getting activation back does not restore access; the reader has to be acquired again.
    EXPECT_FALSE(plat_keyboard_read(k, state));  // must be acquired again
    EXPECT_TRUE(plat_keyboard_acquire(k));
    EXPECT_TRUE(plat_keyboard_read(k, state));
    // Key 0x2C, held through the focus change, reads 0 after the new acquire.
    EXPECT_EQ(state[0x2C], 0);  // keys held across the focus change are not seen
}

// A key dialog's capture reader sees a key held across the focus move as held,
// until it is let go; like any reader it reads only while its window is active.
TEST_F(Headless, CaptureKeyboardSeesKeysHeldAcrossAFocusMove) {
    plat_window_show(window);
    // Pressed before the dialog exists, so the dialog never sees the press itself.
    headless::key(0x1C, true);  // down while the window had the focus
    // The dialog uses record, so its events land in g_events too.
    plat_window* dialog = plat_dialog_create(res::DIALOG_CONTROLS, window, record, 0);
    ASSERT_NE(dialog, nullptr);
    plat_keyboard* plain = plat_keyboard_create(dialog);
    plat_keyboard* capture = plat_capture_keyboard_create(dialog);
    ASSERT_NE(capture, nullptr);
    uint8_t state[256];
    // Like the plain reader, the capture reader can be acquired only while its window is active.
    EXPECT_FALSE(plat_keyboard_acquire(capture)) << "the dialog is not active yet";
    plat_window_focus(dialog);
    ASSERT_TRUE(plat_keyboard_acquire(capture));
    ASSERT_TRUE(plat_keyboard_acquire(plain));
    ASSERT_TRUE(plat_keyboard_read(capture, state));
    // The capture reader sees the key held across the move, while the plain reader on the same
    // dialog does not.
    EXPECT_EQ(state[0x1C], 0x80);
    ASSERT_TRUE(plat_keyboard_read(plain, state));
    EXPECT_EQ(state[0x1C], 0) << "the plain reader saw no press";
    // Once the key is released, the capture reader reads it as up.
    headless::key(0x1C, false);
    ASSERT_TRUE(plat_keyboard_read(capture, state));
    EXPECT_EQ(state[0x1C], 0);
    headless::set_active(window);
    // With the main window active again, the dialog's capture reader cannot read.
    EXPECT_FALSE(plat_keyboard_read(capture, state));
    plat_keyboard_destroy(capture);
    plat_keyboard_destroy(plain);
}

// Enumeration callback collecting device infos; once PLAT_MAX_JOYSTICKS are kept it returns false
// to stop, which with twelve devices is expected to happen on the eleventh call.
bool collect(const plat_joystick_info& info, void* context) {
    auto* v = static_cast<std::vector<plat_joystick_info>*>(context);
    if (v->size() >= PLAT_MAX_JOYSTICKS) return false;
    v->push_back(info);
    return true;
}

TEST_F(Headless, JoysticksEnumerateAndReadScaled) {
    std::vector<plat_joystick_info> found;
    // With no devices the callback is never called and the count is 0.
    EXPECT_EQ(plat_joystick_enumerate(collect, &found), 0);
    for (int i = 0; i < 12; i++) headless::add_joystick("pad " + std::to_string(i));
    // The count includes the eleventh call that refused, so 11 calls but 10 infos kept.
    EXPECT_EQ(plat_joystick_enumerate(collect, &found), 11);  // the eleventh call asks to stop
    ASSERT_EQ(found.size(), 10u);
    // The device kind is in the low byte of device_type.
    EXPECT_EQ(found[3].device_type & 0xFF, PLAT_DEVICE_JOYSTICK);
    EXPECT_STREQ(found[3].name, "pad 3");

    plat_window_show(window);
    plat_joystick* j = plat_joystick_open(found[1], window);
    ASSERT_NE(j, nullptr);
    for (int axis : {PLAT_AXIS_X, PLAT_AXIS_Y}) {
        // X and Y are scaled to -1000..1000 with a dead zone of 2500.
        ASSERT_TRUE(plat_joystick_set_range(j, axis, -1000, 1000));
        ASSERT_TRUE(plat_joystick_set_deadzone(j, axis, 2500));
    }
    // Axis value 2 is refused, as is a dead zone above 10000.
    EXPECT_FALSE(plat_joystick_set_range(j, 2, -1000, 1000));
    EXPECT_FALSE(plat_joystick_set_deadzone(j, PLAT_AXIS_X, 10001));
    // Raw X at its minimum, Y at 4000, and buttons 0 and 31 pressed.
    headless::set_joystick(1, -32768, 4000, (1u << 0) | (1u << 31));
    plat_joystick_state st;
    // Reading before acquiring fails; after acquiring, a poll comes before the read.
    EXPECT_FALSE(plat_joystick_read(j, &st));
    ASSERT_TRUE(plat_joystick_acquire(j));
    ASSERT_TRUE(plat_joystick_poll(j));
    ASSERT_TRUE(plat_joystick_read(j, &st));
    // The raw minimum -32768 maps to the low end of the set range, -1000.
    EXPECT_EQ(st.x, -1000);
    EXPECT_EQ(st.y, 0);  // inside the dead zone
    // Pressed buttons read 0x80 and released ones 0.
    EXPECT_EQ(st.buttons[0], 0x80);
    EXPECT_EQ(st.buttons[1], 0);
    EXPECT_EQ(st.buttons[31], 0x80);
    headless::set_active(nullptr);
    // Losing activation makes joystick reads fail as well.
    EXPECT_FALSE(plat_joystick_read(j, &st));
    plat_joystick_close(j);
    plat_joystick_info bad;
    // An info with instance 42 matches no added device, so opening it returns null.
    bad.instance = 42;
    EXPECT_EQ(plat_joystick_open(bad, window), nullptr);
}

}  // namespace
