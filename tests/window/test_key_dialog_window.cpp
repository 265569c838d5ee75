// The real program's key dialog and cartridge report under an X display, driven
// through XTest as a user would: File > Rom info... shows the report in a message
// box closed with its OK button; Controls > 1... opens the key dialog, a click
// chooses the "B:" field, a key press goes into the settings and the field, a key
// held since before the dialog opened counts only after its release, OK closes,
// and "kivo.cfg" keeps the keys at shutdown.
//
// The scenario runs in a copy of this test program in a temporary folder (the
// program keeps its settings beside its executable), on an X server of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "GB.h"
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

void run_for(unsigned ms) { run_until([] { return false; }, ms); }

constexpr char kScenarioVariable[] = "KIVO_KEY_DIALOG_SCENARIO";
constexpr unsigned long kXK_b = 0x62;
constexpr unsigned long kXK_c = 0x63;

using kivo_test::activate_item;
using kivo_test::click_widget;
using kivo_test::screen_centre;

// Reads the open message box and presses its OK button, from inside the box's loop.
struct box_driver {
    x_user::user* input = nullptr;
    int ticks = 0;
    bool clicked = false;
    std::string caption, text;
};

gboolean drive_box(gpointer data) {
    auto* d = static_cast<box_driver*>(data);
    if (++d->ticks > 200) return G_SOURCE_REMOVE;  // 10 s: the scenario then fails
    GtkWidget* box = real_message_box_widget();
    if (!box || !gtk_widget_get_mapped(box)) return G_SOURCE_CONTINUE;
    GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    if (d->text.empty()) {
        gchar* text = nullptr;
        g_object_get(box, "text", &text, nullptr);
        d->text = text ? text : "";
        g_free(text);
        d->caption = gtk_window_get_title(GTK_WINDOW(box));
        return G_SOURCE_CONTINUE;  // one more tick for the button to be placed
    }
    if (!click_widget(*d->input, ok)) return G_SOURCE_CONTINUE;
    d->clicked = true;
    return G_SOURCE_REMOVE;
}

std::string field_text(int control) {
    GtkWidget* field = real_control_widget(hwndCtrl, control);
    return field && GTK_IS_ENTRY(field) ? gtk_entry_get_text(GTK_ENTRY(field)) : "";
}

TEST(KeyDialogWindowInProcess, Scenario) {
    if (!std::getenv(kScenarioVariable)) GTEST_SKIP() << "run by KeyDialogWindow in a copy of this program";
    x_user::user input;
    if (!input.usable()) GTEST_SKIP() << "no XTest extension to press keys with";
    ASSERT_TRUE(platform_use_real()) << "no X display";
    const std::string folder = fs::path(plat_executable_path()).parent_path().string();
    const std::string image = folder + "/synth.gb";
    kivo_test::write_file(image, kivo_test::synthetic_cartridge());

    ASSERT_TRUE(program_startup(nullptr, image.c_str()));
    ASSERT_TRUE(run_until([] { return gtk_widget_get_mapped(real_window_widget(hwnd)) && GB1->rom_loaded; },
                          5000));

    // File > Rom info...: the report in a message box, closed with a click on OK.
    box_driver box;
    box.input = &input;
    const guint source = g_timeout_add(50, drive_box, &box);
    activate_item(IDM_ROM_INFO);
    run_until([&box] { return box.clicked && !real_message_box_widget(); }, 15000);
    if (!box.clicked && box.ticks <= 200) g_source_remove(source);
    EXPECT_TRUE(box.clicked) << "the report's box was shown and its OK button clicked";
    EXPECT_EQ(real_message_box_widget(), nullptr) << "the click closed it";
    EXPECT_EQ(box.caption, "KIVO");
    EXPECT_EQ(box.text.rfind("Rom name: \tSYNTH\nGBC feature: \tno\n", 0), 0u) << box.text;
    EXPECT_NE(box.text.find("\nROM Size: \t32 KBytes\n"), std::string::npos) << box.text;
    EXPECT_NE(box.text.find("\nComplement check: "), std::string::npos) << box.text;

    // Controls > 1...: the dialog comes to the front, the game pauses.
    plat_window_focus(hwnd);
    ASSERT_TRUE(run_until([] { return plat_window_is_active(hwnd) && !paused; }, 5000))
        << "the main window is active and the game runs";
    activate_item(IDM_CONTROLS_1);
    ASSERT_TRUE(run_until([] { return hwndCtrl && plat_window_is_active(hwndCtrl); }, 5000))
        << "the key dialog becomes the active window";
    EXPECT_TRUE(run_until([] { return paused; }, 2000)) << "the emulation pauses while it is in front";
    run_for(300);
    EXPECT_EQ(change_index, 0) << "no field is chosen until the user clicks one";
    EXPECT_EQ(field_text(722), "X");
    EXPECT_EQ(field_text(729), "UpArrow");

    // A click chooses "B:", a key press goes into the settings and the field.
    ASSERT_TRUE(click_widget(input, real_control_widget(hwndCtrl, 722)));
    EXPECT_TRUE(run_until([] { return change_index == 1; }, 3000)) << "the click chose the B field";
    input.key(kXK_c, true);
    EXPECT_TRUE(run_until([] { return options->player_keys[0][1] == 0x2E; }, 3000)) << "C went into B";
    input.key(kXK_c, false);
    EXPECT_TRUE(run_until([] { return field_text(722) == "C"; }, 2000)) << field_text(722);
    EXPECT_EQ(field_text(721), "Z") << "the other fields stay";

    // OK only closes.
    ASSERT_TRUE(click_widget(input, real_control_widget(hwndCtrl, 1)));
    EXPECT_TRUE(run_until([] { return hwndCtrl == nullptr; }, 3000)) << "OK closes the dialog";
    EXPECT_EQ(options->player_keys[0][1], 0x2E);
    EXPECT_TRUE(run_until([] { return plat_window_is_active(hwnd); }, 3000)) << "the main window is active again";
    EXPECT_TRUE(run_until([] { return !paused; }, 2000)) << "and the game runs on";

    // A key held since before the dialog opened is no assignment until let go.
    input.key(kXK_b, true);
    run_for(200);
    activate_item(IDM_SENSOR);
    ASSERT_TRUE(run_until([] { return hwndCtrl && plat_window_is_active(hwndCtrl); }, 5000));
    run_for(600);
    EXPECT_EQ(options->key_sensor_left, 0x4B) << "B, held across the opening, is not taken";
    input.key(kXK_b, false);
    run_for(300);
    input.key(kXK_b, true);
    EXPECT_TRUE(run_until([] { return options->key_sensor_left == 0x30; }, 3000)) << "pressed again, it is";
    input.key(kXK_b, false);
    EXPECT_TRUE(run_until([] { return field_text(736) == "B"; }, 2000)) << field_text(736);
    plat_window_close(hwndCtrl);  // the close box: Cancel
    EXPECT_TRUE(run_until([] { return hwndCtrl == nullptr; }, 3000));

    // The keys reach "kivo.cfg" at shutdown.
    plat_window_close(hwnd);
    EXPECT_TRUE(run_until_quit(10000));
    const std::string cfg = x_user::read_text(folder + "/kivo.cfg");
    EXPECT_NE(cfg.find("#Player 1 B button:\n46\n"), std::string::npos);
    EXPECT_NE(cfg.find("#Sensor LEFT button:\n48\n"), std::string::npos);
}

TEST(KeyDialogWindow, KeyDialogAndCartridgeReportDrivenLikeAUser) {
    const kivo_test::scenario_run run =
        kivo_test::run_scenario_in_copy(kScenarioVariable, "KeyDialogWindowInProcess.Scenario", 120);
    kivo_test::expect_scenario_passed(run);
}

}  // namespace
