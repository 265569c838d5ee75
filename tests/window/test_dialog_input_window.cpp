// Where the keys and clicks go while the real program's dialogs are open, under an X
// display, through XTest: the key that closes a dialog or a message box never reaches
// the game; a key dialog catches a tap shorter than its poll; a key dialog whose
// window another client destroys ends with it; a cancelled second load leaves a Super
// Game Boy game running as it was; and, with a window manager, a modal box keeps the
// front and the input while a key dialog is clicked.
//
// Each scenario runs in a copy of this test program in a temporary folder (the program
// keeps its settings beside its executable), on an X server of its own.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "GB.h"
#include "config.h"
#include "directinput.h"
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

using kivo_test::activate_item;
using kivo_test::click_widget;
using kivo_test::nth_entry;
using kivo_test::run_until;
using kivo_test::run_until_quit;
using kivo_test::screen_centre;
using kivo_test::shown_window;
using kivo_test::steps;

constexpr char kScenarioVariable[] = "KIVO_DIALOG_INPUT_SCENARIO";
constexpr unsigned long kXK_c = 0x63, kXK_p = 0x70, kXK_space = 0x20;
constexpr int kScanEnter = 0x1C, kScanEscape = 0x01, kScanSpace = 0x39, kScanP = 0x19;

void run_for(unsigned ms) { run_until([] { return false; }, ms); }

// GLib's warnings and criticals (GTK's "invalid unclassed pointer in cast") counted.
int g_warnings = 0;
std::string g_warning_texts;
GLogWriterOutput count_warnings(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
    if (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL)) {
        ++g_warnings;
        gchar* text = g_log_writer_format_fields(level, fields, n, FALSE);
        g_warning_texts += std::string(text) + "\n";
        g_free(text);
    }
    return g_log_writer_default(level, fields, n, nullptr);
}

// A window manager on this copy's display for as long as the object lives.
class window_manager {
public:
    bool start() {
        if (std::system("command -v openbox >/dev/null 2>&1") != 0) return false;
        pid_ = fork();
        if (pid_ == 0) {
            execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
            _exit(127);
        }
        x_user::user::pause(1000);  // it takes the screen and manages the windows there
        return pid_ > 0;
    }
    ~window_manager() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        x_user::wait_exit(pid_, 5);
    }

private:
    pid_t pid_ = 0;
};

// The program started in this copy's folder with a game, its window shown and active,
// under a window manager where the scenario asks for one.
class scenario {
public:
    x_user::user input;
    std::string folder;
    int mx = 0, my = 0;  // the middle of the main window

    // False (with the reason in skip) where the scenario cannot run.
    bool start(const std::vector<u8>& image, std::string* skip, bool managed) {
        if (!input.usable()) {
            *skip = "no XTest extension to press keys with";
            return false;
        }
        if (managed && !wm_.start()) {
            *skip = "openbox is not installed (tools/setup.sh installs it): this test needs a window manager";
            return false;
        }
        g_log_set_writer_func(count_warnings, nullptr, nullptr);
        if (!platform_use_real()) {
            *skip = "no X display";
            return false;
        }
        folder = fs::path(plat_executable_path()).parent_path().string();
        const std::string path = folder + "/game.gb";
        kivo_test::write_file(path, image);
        if (!program_startup(nullptr, path.c_str())) return false;
        if (!run_until([] { return gtk_widget_get_mapped(real_window_widget(hwnd)) && GB1->rom_loaded; }, 5000))
            return false;
        return focus_main();
    }
    // Without a window manager the keys go to the window under the pointer.
    bool focus_main() {
        if (!screen_centre(real_window_widget(hwnd), &mx, &my)) return false;
        input.move(mx, my + 40);
        plat_window_focus(hwnd);
        return run_until([] { return plat_window_is_active(hwnd); }, 3000);
    }
    // Whether the game's keyboard reads the key held at any time within `ms`; reads
    // counts the reads that succeeded (the main window active).
    static bool game_sees_key_within(unsigned ms, int scan, int* reads) {
        bool seen = false;
        *reads = 0;
        run_until(
            [&] {
                uint8_t state[256] = {};
                if (plat_keyboard_read(di_keyboard, state) ||
                    (plat_keyboard_acquire(di_keyboard) && plat_keyboard_read(di_keyboard, state))) {
                    ++*reads;
                    seen = seen || (state[scan] & 0x80);
                }
                return false;
            },
            ms);
        return seen;
    }
    void quit() {
        plat_window_close(hwnd);
        EXPECT_TRUE(run_until_quit(10000));
    }

private:
    window_manager wm_;
};

#define START_SCENARIO(s, image, managed)                                                     \
    if (!std::getenv(kScenarioVariable)) GTEST_SKIP() << "run by DialogInputWindow in a copy"; \
    std::string skip_reason;                                                                   \
    if (!s.start(image, &skip_reason, managed)) {                                              \
        if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;                                 \
        FAIL() << "the program did not start";                                                 \
    }

// A step that waits for this many of the steps' 50 ms ticks.
std::function<bool()> wait_ticks(int n) {
    return [n, count = 0]() mutable { return ++count >= n; };
}

void run_copy(const char* scenario_name) {
    const kivo_test::scenario_run run = kivo_test::run_scenario_in_copy(
        kScenarioVariable, (std::string("DialogInputInProcess.") + scenario_name).c_str(), 120);
    kivo_test::expect_scenario_passed(run);
}

// ---- the key that closes a dialog

TEST(DialogInputInProcess, KeyThatClosesADialogStaysOutOfTheGame) {
    scenario s;
    START_SCENARIO(s, kivo_test::synthetic_cartridge(), false);
    struct row {
        const char* what;
        int item;
        const char* title;  // null: the message box
        unsigned long key;
        int scan;
    } rows[] = {
        {"Return in Directories", IDM_DIRECTORIES, "KIVO - Directories:", x_user::key_return, kScanEnter},
        {"Esc in Game Genie", IDM_GAME_GENIE, "Game Genie Cheats:", x_user::key_escape, kScanEscape},
        {"Return in the cartridge report", IDM_ROM_INFO, nullptr, x_user::key_return, kScanEnter},
        {"Space on the report's OK button", IDM_ROM_INFO, nullptr, kXK_space, kScanSpace},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(s.focus_main());
        // The key is held down in the dialog, as a user's finger holds it, until the
        // dialog is gone and the main window has the keyboard again.
        steps st;
        st.list = {
            [&] {
                GtkWidget* w = r.title ? shown_window(r.title) : real_message_box_widget();
                if (!w || !gtk_widget_get_mapped(w)) return false;
                if (r.title) return click_widget(s.input, nth_entry(w, 0));
                int x = 0, y = 0;
                if (!screen_centre(w, &x, &y)) return false;
                s.input.move(x, y);
                return true;
            },
            wait_ticks(4),
            [&] {
                s.input.key(r.key, true);
                return true;
            },
            [&] { return r.title ? shown_window(r.title) == nullptr : real_message_box_widget() == nullptr; },
        };
        activate_item(r.item);
        EXPECT_TRUE(st.run()) << "the key closed it, step " << st.next;
        EXPECT_TRUE(s.focus_main());
        int reads = 0;
        const bool seen = s.game_sees_key_within(400, r.scan, &reads);
        s.input.key(r.key, false);
        EXPECT_GT(reads, 0) << "the main window had the keyboard";
        EXPECT_FALSE(seen) << "the game saw the key that closed the dialog";
        EXPECT_NE(hwnd, nullptr) << "nor did the main window take it (Esc would quit)";
        ASSERT_NE(hwnd, nullptr);
        run_for(200);
    }
    {
        SCOPED_TRACE("Return captured by a key dialog closed with the mouse");
        ASSERT_TRUE(s.focus_main());
        activate_item(IDM_CONTROLS_1);
        ASSERT_TRUE(run_until([] { return hwndCtrl && plat_window_is_active(hwndCtrl); }, 5000));
        ASSERT_TRUE(click_widget(s.input, real_control_widget(hwndCtrl, 722)));
        ASSERT_TRUE(run_until([] { return change_index == 1; }, 3000));
        run_for(300);
        s.input.key(x_user::key_return, true);
        EXPECT_TRUE(run_until([] { return options->player_keys[0][1] == kScanEnter; }, 2000)) << "captured into B";
        ASSERT_TRUE(click_widget(s.input, real_control_widget(hwndCtrl, 1)));
        ASSERT_TRUE(run_until([] { return hwndCtrl == nullptr; }, 3000));
        EXPECT_TRUE(s.focus_main());
        int reads = 0;
        const bool seen = s.game_sees_key_within(400, kScanEnter, &reads);
        s.input.key(x_user::key_return, false);
        EXPECT_GT(reads, 0);
        EXPECT_FALSE(seen) << "the game saw the key the dialog captured";
        run_for(200);
    }
    // Pressed in the main window, the same key is the game's.
    ASSERT_TRUE(s.focus_main());
    s.input.key(x_user::key_return, true);
    int reads = 0;
    const bool seen = s.game_sees_key_within(400, kScanEnter, &reads);
    s.input.key(x_user::key_return, false);
    EXPECT_TRUE(seen) << "a key pressed for the game reaches it";
    s.quit();
}

TEST(DialogInputWindow, KeyThatClosesADialogStaysOutOfTheGame) { run_copy("KeyThatClosesADialogStaysOutOfTheGame"); }

// ---- key dialogs: a quick tap, and a window destroyed from outside

TEST(DialogInputInProcess, KeyDialogCatchesATapAndEndsWithItsWindow) {
    scenario s;
    START_SCENARIO(s, kivo_test::synthetic_cartridge(), false);
    activate_item(IDM_CONTROLS_1);
    ASSERT_TRUE(run_until([] { return hwndCtrl && plat_window_is_active(hwndCtrl); }, 5000));
    ASSERT_TRUE(click_widget(s.input, real_control_widget(hwndCtrl, 722)));
    ASSERT_TRUE(run_until([] { return change_index == 1; }, 3000)) << "the click chose the B field";
    run_for(300);  // the capture has seen every key released
    // Down and up at once: no 100 ms poll of the keys held finds it down.
    s.input.key(kXK_c, true);
    s.input.key(kXK_c, false);
    EXPECT_TRUE(run_until([] { return options->player_keys[0][1] == 0x2E; }, 2000)) << "the tap of C went into B";

    // Another client destroys the dialog's window: the dialog ends, and its timer with it.
    const x_user::window w = s.input.find("KIVO - Controls: Player 1");
    ASSERT_TRUE(w.found());
    s.input.destroy(w);
    EXPECT_TRUE(run_until([] { return hwndCtrl == nullptr; }, 3000)) << "the dialog ended with its window";
    // GDK itself says once that the window went unexpectedly; nothing more may follow.
    run_for(100);
    g_warnings = 0;
    g_warning_texts.clear();
    run_for(500);
    EXPECT_EQ(g_warnings, 0) << "nothing used the destroyed window:\n" << g_warning_texts;

    // The next dialog works as ever.
    ASSERT_TRUE(s.focus_main());
    activate_item(IDM_CONTROLS_1);
    ASSERT_TRUE(run_until([] { return hwndCtrl && plat_window_is_active(hwndCtrl); }, 5000));
    ASSERT_TRUE(click_widget(s.input, real_control_widget(hwndCtrl, 1)));
    EXPECT_TRUE(run_until([] { return hwndCtrl == nullptr; }, 3000)) << "OK closes it";
    EXPECT_EQ(g_warnings, 0) << g_warning_texts;
    s.quit();
}

TEST(DialogInputWindow, KeyDialogCatchesATapAndEndsWithItsWindow) { run_copy("KeyDialogCatchesATapAndEndsWithItsWindow"); }

// ---- the menu bar after Esc

// Esc closes the open menu; the bar then shows that it still has the keyboard, until
// the next Esc leaves it; the Esc after that quits.
TEST(DialogInputInProcess, MenuBarShowsItKeepsTheKeyboardAfterEsc) {
    scenario s;
    START_SCENARIO(s, kivo_test::synthetic_cartridge(), false);
    const std::vector<GtkWidget*> tops = real_menu_bar_menus(menu);
    ASSERT_EQ(tops.size(), 6u);
    GtkWidget* controls = tops[4];
    auto selected = [&] { return (gtk_widget_get_state_flags(controls) & GTK_STATE_FLAG_PRELIGHT) != 0; };
    GtkWidget* first_item = real_menu_item_widget(menu, IDM_CONTROLS_1);
    steps st;
    st.list = {
        [&] {
            s.input.press('c', x_user::key_alt);
            return true;
        },
        [&] { return gtk_widget_get_mapped(gtk_widget_get_parent(first_item)); },
        [&] {
            s.input.press(x_user::key_escape);
            return true;
        },
        [&] { return !gtk_widget_get_mapped(gtk_widget_get_parent(first_item)); },
    };
    ASSERT_TRUE(st.run()) << "the menu opened and Esc closed it, step " << st.next;
    EXPECT_TRUE(run_until(selected, 1000)) << "the bar shows Controls selected";
    s.input.move(s.mx, s.my + 40);  // the pointer away from the bar
    s.input.press(x_user::key_escape);
    EXPECT_TRUE(run_until([&] { return !selected(); }, 1000)) << "the next Esc leaves the bar, visibly";
    ASSERT_NE(hwnd, nullptr) << "and does not quit";
    run_for(200);
    s.input.press(x_user::key_escape);
    EXPECT_TRUE(run_until_quit(10000)) << "the Esc after it quits";
}

TEST(DialogInputWindow, MenuBarShowsItKeepsTheKeyboardAfterEsc) { run_copy("MenuBarShowsItKeepsTheKeyboardAfterEsc"); }

// ---- a cancelled second load

// A Super Game Boy game (its header says so) that clears a work RAM byte when it starts:
// a byte the test sets stays set until the game starts again.
std::vector<u8> super_game_boy_game() {
    std::vector<u8> image = kivo_test::cartridge_image({
        0xAF,              // XOR A
        0xEA, 0x00, 0xC0,  // LD (0xC000),A
        0x3E, 0x91,        // LD A,0x91
        0xE0, 0x40,        // LDH (LCDC),A: LCD on
        0x18, 0xFE,        // JR -2
    }, "SGBGAME");
    image[0x146] = 0x03;  // Super Game Boy functions
    image[0x14B] = 0x33;  // the new licensee code, which they need
    kivo_test::fix_header_check(image);
    return image;
}

TEST(DialogInputInProcess, CancelledSecondLoadLeavesTheSuperGameBoyGame) {
    scenario s;
    START_SCENARIO(s, super_game_boy_game(), false);
    activate_item(IDM_SYSTEM_SUPER_GB);
    ASSERT_TRUE(run_until([] { return sgb_mode == 1; }, 3000)) << "the game runs as a Super Game Boy game";
    run_for(500);
    plat_rect before;
    ASSERT_TRUE(plat_window_client_rect(hwnd, &before));
    EXPECT_EQ(before.right, 512);
    EXPECT_EQ(before.bottom, 448);
    GB1->mem_map[0xC][0] = 0x5A;  // the game's "second page"

    steps st;
    st.list = {
        [&] {
            GtkWidget* chooser = shown_window("Open");
            int x = 0, y = 0;
            if (!chooser || !screen_centre(chooser, &x, &y)) return false;
            s.input.move(x, y);
            return true;
        },
        wait_ticks(6),
        [&] {
            s.input.press(x_user::key_escape);
            return true;
        },
        [&] { return shown_window("Open") == nullptr; },
    };
    ASSERT_TRUE(s.focus_main());
    activate_item(IDM_GB2_LOAD_ROM);
    EXPECT_TRUE(st.run()) << "Esc cancelled the chooser, step " << st.next;
    run_for(500);
    EXPECT_EQ(sgb_mode, 1) << "still a Super Game Boy game";
    EXPECT_EQ(GB1->mem_map[0xC][0], 0x5A) << "the game did not start again";
    EXPECT_EQ(multiple_gb, 0) << "nothing is linked";
    plat_rect after;
    ASSERT_TRUE(plat_window_client_rect(hwnd, &after));
    EXPECT_EQ(after.right, 512) << "the window keeps the Super Game Boy frame's size";
    EXPECT_EQ(after.bottom, 448);
    s.quit();
}

TEST(DialogInputWindow, CancelledSecondLoadLeavesTheSuperGameBoyGame) {
    run_copy("CancelledSecondLoadLeavesTheSuperGameBoyGame");
}

// ---- with a window manager: a modal box over a key dialog

// The position of a top-level window in the window manager's stacking order (bottom first).
int stack_place(GtkWidget* window) {
    GdkWindow* wanted = window ? gtk_widget_get_window(window) : nullptr;
    GList* stack = gdk_screen_get_window_stack(gdk_screen_get_default());
    int place = -1, i = 0;
    for (GList* l = stack; l; l = l->next, ++i) {
        if (l->data == wanted) place = i;
        g_object_unref(l->data);
    }
    g_list_free(stack);
    return place;
}

TEST(DialogInputInProcess, ModalBoxKeepsTheFrontAndTheInput) {
    scenario s;
    START_SCENARIO(s, kivo_test::synthetic_cartridge(), true);
    activate_item(IDM_CONTROLS_1);
    ASSERT_TRUE(run_until([] { return hwndCtrl && plat_window_is_active(hwndCtrl); }, 5000));
    const int a_before = options->player_keys[0][0], speedup_before = options->key_speedup;
    GtkWidget* controls = real_window_widget(hwndCtrl);

    // Directories over it; a click into the key dialog's Speedup field and P.
    bool directories_in_front = false, directories_active = false;
    steps st;
    GtkWidget* directories = nullptr;
    st.list = {
        [&] { return (directories = shown_window("KIVO - Directories:")) != nullptr; },
        wait_ticks(10),
        [&] { return click_widget(s.input, real_control_widget(hwndCtrl, 735)); },
        wait_ticks(10),
        [&] {
            s.input.key(kXK_p, true);
            return true;
        },
        wait_ticks(6),
        [&] {
            s.input.key(kXK_p, false);
            return true;
        },
        wait_ticks(6),
        [&] {
            directories_in_front = stack_place(directories) > stack_place(controls);
            directories_active = gtk_window_is_active(GTK_WINDOW(directories));
            s.input.press(x_user::key_escape);
            return true;
        },
        [&] { return shown_window("KIVO - Directories:") == nullptr; },
    };
    activate_item(IDM_DIRECTORIES);
    EXPECT_TRUE(st.run()) << "step " << st.next;
    EXPECT_TRUE(directories_in_front) << "the modal box stays on top of the key dialog clicked";
    EXPECT_TRUE(directories_active) << "and keeps the keyboard";
    EXPECT_EQ(options->player_keys[0][0], a_before) << "P went into A";
    EXPECT_EQ(options->key_speedup, speedup_before) << "no key is captured while the box is open";
    ASSERT_NE(hwndCtrl, nullptr) << "the key dialog stays open";

    // Once the box is closed, the key dialog takes its input again.
    ASSERT_TRUE(click_widget(s.input, real_control_widget(hwndCtrl, 735)));
    EXPECT_TRUE(run_until([] { return change_index == 14; }, 3000)) << "the click chose Speedup";
    run_for(300);
    s.input.key(kXK_p, true);
    EXPECT_TRUE(run_until([] { return options->key_speedup == kScanP; }, 3000)) << "P went into Speedup";
    s.input.key(kXK_p, false);
    ASSERT_TRUE(click_widget(s.input, real_control_widget(hwndCtrl, 1)));
    EXPECT_TRUE(run_until([] { return hwndCtrl == nullptr; }, 3000)) << "OK closes the key dialog";
    s.quit();
}

TEST(DialogInputWindow, ModalBoxKeepsTheFrontAndTheInput) { run_copy("ModalBoxKeepsTheFrontAndTheInput"); }

// ---- with a window manager: captions

// The width of a text in the dialog's font, in bold as title bars commonly write it.
int bold_text_width(GtkWidget* window, const char* text) {
    PangoLayout* layout = gtk_widget_create_pango_layout(window, text);
    PangoFontDescription* bold =
        pango_font_description_copy(pango_context_get_font_description(pango_layout_get_context(layout)));
    pango_font_description_set_weight(bold, PANGO_WEIGHT_BOLD);
    pango_layout_set_font_description(layout, bold);
    pango_font_description_free(bold);
    int width = 0;
    pango_layout_get_pixel_size(layout, &width, nullptr);
    g_object_unref(layout);
    return width;
}

TEST(DialogInputInProcess, KeyDialogsShowTheirCaptionsWhole) {
    scenario s;
    START_SCENARIO(s, kivo_test::synthetic_cartridge(), true);
    for (int item : {IDM_CONTROLS_1, IDM_CONTROLS_1 + 1, IDM_SENSOR, IDM_JOYSTICK_BUTTONS}) {
        SCOPED_TRACE(item);
        activate_item(item);
        ASSERT_TRUE(run_until([] { return hwndCtrl && plat_window_is_active(hwndCtrl); }, 5000));
        run_for(300);
        GtkWidget* dialog = real_window_widget(hwndCtrl);
        GdkWindow* window = gtk_widget_get_window(dialog);
        GdkRectangle frame;
        gdk_window_get_frame_extents(window, &frame);
        int x = 0, y = 0;
        gdk_window_get_origin(window, &x, &y);
        const int bar = y - frame.y;  // the title bar above the dialog
        ASSERT_GT(bar, 0) << "the window manager gave the dialog a title bar";
        const char* caption = gtk_window_get_title(GTK_WINDOW(dialog));
        // The caption beside the bar's icon and its three buttons.
        EXPECT_GE(gtk_widget_get_allocated_width(dialog), bold_text_width(dialog, caption) + 4 * bar)
            << "too narrow for \"" << caption << "\"";
        plat_window_close(hwndCtrl);
        ASSERT_TRUE(run_until([] { return hwndCtrl == nullptr; }, 3000));
        ASSERT_TRUE(s.focus_main());
    }
    s.quit();
}

TEST(DialogInputWindow, KeyDialogsShowTheirCaptionsWhole) { run_copy("KeyDialogsShowTheirCaptionsWhole"); }

}  // namespace
