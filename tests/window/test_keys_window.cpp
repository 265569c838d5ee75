// The real program's keys as a user meets them under an X display, pressed through
// XTest: Esc closes one menu level at a time and the Esc after the last does not
// quit; Esc assigned to a player is a game key; Return and Esc answer the
// Directories and Game Genie dialogs; Controls > 3... then 4... edits player 4's
// keys in a dialog that says so; no key name, label or button is cut; the
// cartridge report shows aligned columns.
//
// The scenario runs in a copy of this test program in a temporary folder (the
// program keeps its settings beside its executable), on an X server of its own.
// Modal dialogs run their own loop, so the steps inside them run from a GLib timer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "GB.h"
#include "cheats.h"
#include "config.h"
#include "frontend/program_fixture.h"
#include "key_dialogs.h"
#include "main.h"
#include "menu_ids.h"
#include "platform.h"
#include "real/real.h"
#include "window/scenario_copy.h"
#include "window/widget_clicks.h"

namespace fs = std::filesystem;

namespace {

using kivo_test::run_until;
using kivo_test::run_until_quit;

// The scenario test runs only when this variable is set, which the outer KeysWindow test does when
// it starts the copy of the program; a plain run of the suite skips the in-process scenario.
constexpr char kScenarioVariable[] = "KIVO_KEYS_SCENARIO";
// X keysyms handed to XTest: for letters the keysym equals the character's Latin-1 code, while End
// lies in the function-key range.
constexpr unsigned long kXK_c = 0x63, kXK_u = 0x75, kXK_End = 0xFF57;

// Runs the event loop for a fixed time: the condition never holds, so run_until returns only once
// ms have passed, letting pending GTK work and timers run meanwhile.
void run_for(unsigned ms) { run_until([] { return false; }, ms); }

using kivo_test::activate_item;
using kivo_test::nth_entry;
using kivo_test::shown_window;
using kivo_test::steps;
using kivo_test::click_widget;
using kivo_test::screen_centre;

// The menu an item is in is on the screen.
bool menu_of_item_shown(int id) {
    // A missing item gives false rather than a null dereference.
    GtkWidget* item = real_menu_item_widget(menu, id);
    // An item's parent is the menu shell that holds it, so the test asks whether that shell is
    // mapped, not the item.
    GtkWidget* shell = item ? gtk_widget_get_parent(item) : nullptr;
    return shell && gtk_widget_get_mapped(shell);
}

// The first widget of a type inside a container, depth first.
GtkWidget* find_child(GtkWidget* w, GType type) {
    // The widget itself is checked first, so asking a list box for GTK_TYPE_LIST_BOX returns the
    // list box.
    if (G_TYPE_CHECK_INSTANCE_TYPE(w, type)) return w;
    if (!GTK_IS_CONTAINER(w)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(w));
    GtkWidget* found = nullptr;
    // The loop stops at the first match from a deeper call, so the result is the first widget in
    // depth-first order.
    for (GList* c = children; c && !found; c = c->next) found = find_child(GTK_WIDGET(c->data), type);
    // gtk_container_get_children returns a new list that the caller frees; the widgets in it stay
    // owned by their container.
    g_list_free(children);
    return found;
}

// The controls of a dialog whose text is cut: an edit field's text wider than its
// text area, a label or button narrower than it needs, or one past the dialog's edge.
std::vector<std::string> cut_controls(GtkWidget* dialog) {
    std::vector<std::string> cut;
    // Any control whose allocation ends past this width counts as cut, even when its own width is
    // enough.
    const int dialog_width = gtk_widget_get_allocated_width(dialog);
    std::function<void(GtkWidget*)> walk = [&](GtkWidget* w) {
        GtkAllocation a;
        gtk_widget_get_allocation(w, &a);
        int minimum = 0, natural = 0;
        // The natural width is what a label or button asks for to show all of its text; a smaller
        // allocation means shortened text.
        gtk_widget_get_preferred_width(w, &minimum, &natural);
        if (GTK_IS_ENTRY(w)) {
            int text_width = 0;
            // The entry's text is measured in pixels from its Pango layout and compared with the
            // area it draws text into; for example, a key name 90 pixels wide in a 70-pixel text
            // area is reported.
            pango_layout_get_pixel_size(gtk_entry_get_layout(GTK_ENTRY(w)), &text_width, nullptr);
            GdkRectangle area;
            gtk_entry_get_text_area(GTK_ENTRY(w), &area);
            if (text_width > area.width || a.x + a.width > dialog_width)
                cut.push_back(gtk_entry_get_text(GTK_ENTRY(w)));
        } else if (GTK_IS_LABEL(w) || GTK_IS_BUTTON(w)) {
            if (a.width < natural || a.x + a.width > dialog_width)
                cut.push_back(GTK_IS_LABEL(w) ? gtk_label_get_text(GTK_LABEL(w)) : gtk_button_get_label(GTK_BUTTON(w)));
            // Buttons are containers too, and returning here keeps a button's inner label from
            // being checked, and reported, a second time.
            return;
        }
        if (GTK_IS_CONTAINER(w) && !GTK_IS_ENTRY(w)) {
            GList* children = gtk_container_get_children(GTK_CONTAINER(w));
            for (GList* c = children; c; c = c->next) walk(GTK_WIDGET(c->data));
            g_list_free(children);
        }
    };
    walk(dialog);
    return cut;
}

// The in-process half needs the variable, XTest and an X display; it writes a synthetic cartridge,
// starts the program on it, then runs each keyboard case in its own traced block and ends with a
// free Esc that must quit.
TEST(KeysWindowInProcess, Scenario) {
    if (!std::getenv(kScenarioVariable)) GTEST_SKIP() << "run by KeysWindow in a copy of this program";
    x_user::user input;
    if (!input.usable()) GTEST_SKIP() << "no XTest extension to press keys with";
    ASSERT_TRUE(platform_use_real()) << "no X display";
    // The program keeps its settings beside its executable, so the cartridge image is written into
    // the same folder.
    const std::string folder = fs::path(plat_executable_path()).parent_path().string();
    const std::string image = folder + "/synth.gb";
    kivo_test::write_file(image, kivo_test::synthetic_cartridge());
    ASSERT_TRUE(program_startup(nullptr, image.c_str()));
    // Waits up to 5 s for the main window to be mapped and the cartridge to be loaded before any
    // key is sent.
    ASSERT_TRUE(run_until([] { return gtk_widget_get_mapped(real_window_widget(hwnd)) && GB1->rom_loaded; },
                          5000));
    // Without a window manager the keys go to the window under the pointer.
    GtkWidget* main_window = real_window_widget(hwnd);
    // The pointer is placed 40 pixels below the main window's centre, since without a window
    // manager keys follow the pointer.
    int mx = 0, my = 0;
    ASSERT_TRUE(screen_centre(main_window, &mx, &my));
    auto focus_main = [&] {
        input.move(mx, my + 40);
        plat_window_focus(hwnd);
        // focus_main reports whether the main window became active within 3 s, so each block can
        // assert on it.
        return run_until([] { return plat_window_is_active(hwnd); }, 3000);
    };
    ASSERT_TRUE(focus_main());

    {
        SCOPED_TRACE("Esc in the menu");
        // Opens Controls, then its Use Joystick for submenu as `open_submenu` does; the first
        // Esc closes the submenu only, the second the menu, and the third, which leaves a
        // system menu's bar, does not quit. An open menu runs a loop of its own: the steps run
        // inside it.
        auto escapes_close_one_level = [&](const std::function<bool()>& open_submenu, const char* how) {
            SCOPED_TRACE(how);
            // Set just before the second Esc: whether the Controls menu was still shown after the
            // first Esc closed the submenu.
            bool parent_stayed = false;
            int waited = 0;
            // The list mixes actions, which return true at once, with waits, which return true
            // once their condition holds.
            steps s;
            s.list = {
                [&] {
                    // Alt with c opens the Controls menu by its mnemonic.
                    input.press('c', x_user::key_alt);  // Controls
                    return true;
                },
                [&] { return menu_of_item_shown(IDM_CONTROLS_1); },
                open_submenu,
                [&] { return menu_of_item_shown(IDM_JOYSTICK_PLAYER_1); },
                [&] {
                    input.press(x_user::key_escape);
                    return true;
                },
                [&] { return !menu_of_item_shown(IDM_JOYSTICK_PLAYER_1); },
                [&] { return ++waited > 6; },
                [&] {
                    parent_stayed = menu_of_item_shown(IDM_CONTROLS_1);
                    input.press(x_user::key_escape);
                    return true;
                },
                [&] { return !menu_of_item_shown(IDM_CONTROLS_1); },
            };
            // On failure, s.next names the step that never completed.
            EXPECT_TRUE(s.run()) << "step " << s.next;
            EXPECT_TRUE(parent_stayed) << "the first Esc closes the submenu only, the second the menu";
            // Sent from the main loop once the steps are done; the 500 ms that follow give a quit
            // time to happen before hwnd is checked.
            input.press(x_user::key_escape);
            run_for(500);
            // A failed assertion returns only from this lambda, so the test body checks hwnd again
            // after both calls.
            ASSERT_NE(hwnd, nullptr) << "the third, which leaves a system menu's bar, does not quit";
        };
        escapes_close_one_level(
            [&] {
                // Sent without Alt: with Controls open, the letter picks the submenu item by its
                // mnemonic.
                input.press(kXK_u);  // Use Joystick for
                return true;
            },
            "the submenu opened by its key");
        escapes_close_one_level(
            [&] {
                // The submenu is the parent of its first player item; its attach widget is the
                // item in Controls that opens it, and the pointer resting on that item's centre
                // opens it.
                GtkWidget* sub = gtk_widget_get_parent(real_menu_item_widget(menu, IDM_JOYSTICK_PLAYER_1));
                int x = 0, y = 0;
                // False makes the step try again while the item has no place on the screen yet.
                if (!screen_centre(gtk_menu_get_attach_widget(GTK_MENU(sub)), &x, &y)) return false;
                input.move(x, y);
                return true;
            },
            "the submenu opened by the pointer");
        ASSERT_NE(hwnd, nullptr) << "no Esc in a menu quits";
    }

    {
        SCOPED_TRACE("Esc as a game key");
        // Player 2's key is saved and put back afterwards, so later blocks and the saved
        // configuration see the original binding.
        const int before = options->player_keys[1][2];
        options->player_keys[1][2] = 0x01;  // player 2's Start
        // Sent to the active main window, where the bound key is taken by the game instead of
        // quitting.
        input.press(x_user::key_escape);
        run_for(500);
        ASSERT_NE(hwnd, nullptr) << "a player's key does not quit";
        options->player_keys[1][2] = before;
    }

    {
        SCOPED_TRACE("Directories: Return is OK, Esc is Cancel");
        // Restored at the end of the block, because the first run of the dialog changes it.
        const std::string save_before = options->save_directory;
        steps s;
        GtkWidget* dialog = nullptr;
        s.list = {
            [&] { return (dialog = shown_window("KIVO - Directories:")) != nullptr; },
            [&] { return click_widget(input, nth_entry(dialog, 0)); },
            [&] {
                // End moves the cursor past the existing text, so typing x appends: a directory
                // "saves" becomes "savesx", which is what the check after the steps expects.
                input.press(kXK_End);
                input.type("x");
                input.press(x_user::key_return);
                return true;
            },
            [&] { return shown_window("KIVO - Directories:") == nullptr; },
        };
        activate_item(IDM_DIRECTORIES);
        EXPECT_TRUE(s.run()) << "Return in the field closed the dialog, step " << s.next;
        // Return therefore stored the edited field, as the OK button does.
        EXPECT_EQ(options->save_directory, save_before + "x") << "as OK does";

        steps again;
        again.list = {
            [&] { return (dialog = shown_window("KIVO - Directories:")) != nullptr; },
            [&] { return click_widget(input, nth_entry(dialog, 1)); },
            [&] {
                input.type("y");
                input.press(x_user::key_escape);
                return true;
            },
            [&] { return shown_window("KIVO - Directories:") == nullptr; },
        };
        // The second run types into the second field; Esc must leave this value untouched.
        const std::string state_before = options->state_directory;
        activate_item(IDM_DIRECTORIES);
        EXPECT_TRUE(again.run()) << "Esc closed the dialog, step " << again.next;
        EXPECT_EQ(options->state_directory, state_before) << "as Cancel does";
        options->save_directory = save_before;
    }

    {
        SCOPED_TRACE("Game Genie: Return adds, Esc cancels");
        steps s;
        GtkWidget* dialog = nullptr;
        // The number of rows in the cheat list right after Return, read before Esc closes the
        // dialog.
        size_t after_first = 0;
        std::vector<std::string> cut;
        s.list = {
            [&] { return (dialog = shown_window("Game Genie Cheats:")) != nullptr; },
            [&] {
                // The layout is measured once the dialog is shown, before any code is added.
                cut = cut_controls(dialog);
                return click_widget(input, nth_entry(dialog, 0));
            },
            [&] {
                // A code typed into the first field; Return adds it, raising number_of_cheats to
                // 1.
                input.type("123-456");
                input.press(x_user::key_return);
                return true;
            },
            [&] { return number_of_cheats == 1; },
            [&] {
                GtkWidget* list = find_child(dialog, GTK_TYPE_LIST_BOX);
                GList* rows = list ? gtk_container_get_children(GTK_CONTAINER(list)) : nullptr;
                // One row means the list shows exactly the one code just added.
                after_first = g_list_length(rows);
                g_list_free(rows);
                input.press(x_user::key_escape);
                return true;
            },
            [&] { return shown_window("Game Genie Cheats:") == nullptr; },
        };
        activate_item(IDM_GAME_GENIE);
        EXPECT_TRUE(s.run()) << "step " << s.next;
        EXPECT_EQ(after_first, 1u) << "Return in the code field added the code to the list";
        // The streamed message is built only on failure, when cut has at least one entry for
        // front() to show.
        EXPECT_TRUE(cut.empty()) << "cut: " << cut.front();
        // Esc cancels the whole dialog, so the code that Return added is dropped and the count is
        // back at 0.
        EXPECT_EQ(number_of_cheats, 0) << "Esc cancelled the addition";

        steps ok;
        ok.list = {
            [&] { return (dialog = shown_window("Game Genie Cheats:")) != nullptr; },
            [&] { return click_widget(input, nth_entry(dialog, 0)); },
            [&] {
                input.type("123-456");
                input.press(x_user::key_return);
                return true;
            },
            [&] { return number_of_cheats == 1; },
            [&] { return click_widget(input, find_child(dialog, GTK_TYPE_LIST_BOX)); },
            [&] {
                input.press(x_user::key_return);  // the list has the focus: Return is Add
                return true;
            },
            [&] { return number_of_cheats == 2; },
            [&] { return click_widget(input, nth_entry(dialog, 0)); },
            [&] {
                input.press(x_user::key_escape);
                return true;
            },
            [&] { return shown_window("Game Genie Cheats:") == nullptr; },
        };
        activate_item(IDM_GAME_GENIE);
        EXPECT_TRUE(ok.run()) << "step " << ok.next << ": Return with the list chosen adds too";
        // Esc drops both codes added in this run.
        EXPECT_EQ(number_of_cheats, 0);
    }

    {
        SCOPED_TRACE("Controls > 3... then 4...");
        ASSERT_TRUE(focus_main());
        // Players 3 and 4 get different keys in the same slot, so the field shows which player's
        // keys the dialog is editing.
        options->player_keys[2][4] = 0x10;  // Q
        options->player_keys[3][4] = 0x11;  // W
        activate_item(IDM_CONTROLS_3);
        ASSERT_TRUE(run_until([] { return hwndCtrl && plat_window_is_active(hwndCtrl); }, 5000));
        // Player 3's dialog is kept here to check its title before Controls > 4... replaces it.
        plat_window* three = hwndCtrl;
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(real_window_widget(three))), "KIVO - Controls: Player 3");
        ASSERT_TRUE(focus_main());
        activate_item(IDM_CONTROLS_4);
        ASSERT_TRUE(run_until([] { return hwndCtrl && plat_window_is_active(hwndCtrl); }, 5000));
        EXPECT_EQ(shown_window("KIVO - Controls: Player 3"), nullptr) << "player 3's dialog is closed";
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(real_window_widget(hwndCtrl))), "KIVO - Controls: Player 4");
        // Clicking this field sets change_index to 4, the slot that was given W above.
        GtkWidget* field = real_control_widget(hwndCtrl, 725);
        ASSERT_NE(field, nullptr);
        EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(field)), "W") << "player 4's keys are shown";
        ASSERT_TRUE(click_widget(input, field));
        EXPECT_TRUE(run_until([] { return change_index == 4; }, 3000));
        run_for(300);  // the capture has seen every key released
        input.key(kXK_c, true);  // held until the dialog's 100 ms poll has seen it
        // The new key must land in player 4's row only; player 3's value is checked next.
        EXPECT_TRUE(run_until([] { return options->player_keys[3][4] == 0x2E; }, 3000)) << "C is player 4's";
        input.key(kXK_c, false);
        EXPECT_EQ(options->player_keys[2][4], 0x10) << "player 3's key stays";
        plat_window_close(hwndCtrl);
        EXPECT_TRUE(run_until([] { return hwndCtrl == nullptr; }, 3000));
    }

    {
        SCOPED_TRACE("key names and labels whole");
        // Long key names go into player 1's keys and the sensor keys, so the dialogs must show
        // their widest texts.
        options->player_keys[0][8] = 0xCD;   // RightArrow
        options->player_keys[0][9] = 0xD0;   // DownArrow
        options->player_keys[0][3] = 0x0E;   // Backspace
        options->player_keys[0][6] = 0x8D;   // Numpad Equals
        options->player_keys[0][7] = 0xE6;   // WebFavorites
        options->key_sensor_up = 0x48;       // Numpad 8
        options->key_sensor_down = 0x50;     // Numpad 2
        options->key_sensor_left = 0x4B;     // Numpad 4
        options->key_sensor_right = 0x4D;    // Numpad 6
        // Each dialog is opened from the main window, given 300 ms to lay out, measured and
        // closed.
        for (int item : {IDM_CONTROLS_1, IDM_CONTROLS_2, IDM_SENSOR, IDM_JOYSTICK_BUTTONS}) {
            SCOPED_TRACE(item);
            ASSERT_TRUE(focus_main());
            activate_item(item);
            ASSERT_TRUE(run_until([] { return hwndCtrl && plat_window_is_active(hwndCtrl); }, 5000));
            run_for(300);
            const std::vector<std::string> cut = cut_controls(real_window_widget(hwndCtrl));
            EXPECT_TRUE(cut.empty()) << "cut: " << cut.front();
            plat_window_close(hwndCtrl);
            // Waiting for hwndCtrl to clear keeps the next pass from measuring the dialog that is
            // closing.
            ASSERT_TRUE(run_until([] { return hwndCtrl == nullptr; }, 3000));
        }
    }

    {
        SCOPED_TRACE("the cartridge report in columns");
        // The left edge of each value, the widget in column 1 of the report's grid.
        std::vector<int> value_x;
        int rows = 0;
        steps s;
        s.list = {
            [&] {
                GtkWidget* box = real_message_box_widget();
                // False until the box and its grid are mapped; allocations are meaningful only
                // after that.
                if (!box || !gtk_widget_get_mapped(box)) return false;
                GtkWidget* grid = find_child(box, GTK_TYPE_GRID);
                if (!grid || !gtk_widget_get_mapped(grid)) return false;
                // Rows are read until column 1 has no child, so the count covers every filled row.
                for (int row = 0;; ++row) {
                    GtkWidget* value = gtk_grid_get_child_at(GTK_GRID(grid), 1, row);
                    if (!value) break;
                    GtkAllocation a;
                    gtk_widget_get_allocation(value, &a);
                    // With aligned columns every value has the same x; any other x shows a row out
                    // of line.
                    value_x.push_back(a.x);
                    ++rows;
                }
                return true;
            },
            [&] {
                GtkWidget* box = real_message_box_widget();
                // Closing through the OK button ends the box's own loop, so the test continues
                // once it has gone.
                return click_widget(input, gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_OK));
            },
            [&] { return real_message_box_widget() == nullptr; },
        };
        activate_item(IDM_ROM_INFO);
        EXPECT_TRUE(s.run()) << "step " << s.next;
        EXPECT_EQ(rows, 12) << "one row per line of the report";
        for (int x : value_x) EXPECT_EQ(x, value_x.front()) << "the values begin in one column";
    }

    // A free Esc still quits.
    ASSERT_TRUE(focus_main());
    // With no menu, dialog or game binding taking it, Esc must quit the program.
    input.press(x_user::key_escape);
    // Waits up to 10 s for the main loop to end.
    EXPECT_TRUE(run_until_quit(10000));
}

// Runs only the named scenario test in a copy of this program with the variable set, then checks
// that it passed.
TEST(KeysWindow, MenusDialogsAndKeyDialogsAnswerTheKeysAsAUserExpects) {
    const kivo_test::scenario_run run =
        kivo_test::run_scenario_in_copy(kScenarioVariable, "KeysWindowInProcess.Scenario", 180);
    kivo_test::expect_scenario_passed(run);
}

}  // namespace
