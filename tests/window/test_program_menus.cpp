// The real program's menu under an X display: File > Load rom... opens the GTK
// chooser in the ROM folder and loads the image chosen there, the Video sizes
// resize the window, Esc closes it, and "kivo.cfg" is written beside the
// executable and read back at the next start.
//
// The program keeps its settings beside its executable, so the scenario runs in a
// copy of this test program placed in a temporary folder: the outer test makes the
// copy and runs the scenario in it, the scenario drives the program in-process
// (menu items activated through GTK, the chooser answered through its widget, Esc
// sent as a key event of the window). Every wait has a time limit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "GB.h"
#include "config.h"
#include "dialogs.h"
#include "frontend/program_fixture.h"
#include "main.h"
#include "menu_ids.h"
#include "platform.h"
#include "real/real.h"
#include "window/scenario_copy.h"

namespace fs = std::filesystem;

namespace {

using kivo_test::run_until;
using kivo_test::run_until_quit;

constexpr char kScenarioVariable[] = "KIVO_MENUS_SCENARIO";

bool window_width_is(int width) {
    if (!hwnd) return false;
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(real_window_widget(hwnd)), &w, &h);
    plat_rect client;
    return w == width && plat_window_client_rect(hwnd, &client) && client.right == width;
}

void activate_item(int id) {
    GtkWidget* item = real_menu_item_widget(menu, id);
    ASSERT_NE(item, nullptr) << "menu item " << id;
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
}

// A key event of the main window, as the X server sends it (hardware code = evdev + 8).
void send_key(guint16 hardware_keycode, guint keyval) {
    GtkWidget* window = real_window_widget(hwnd);
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* e = gdk_event_new(type);
        e->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
        e->key.send_event = TRUE;
        e->key.time = GDK_CURRENT_TIME;
        e->key.keyval = keyval;
        e->key.hardware_keycode = hardware_keycode;
        gdk_event_set_device(e, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
        gtk_widget_event(window, e);
        gdk_event_free(e);
    }
}

// Answers the open-file chooser from inside its own loop: chooses the file once the
// chooser shows it selected, then presses Open.
struct chooser_driver {
    std::string path;
    int ticks = 0;
    bool seen = false;
    bool answered = false;
    bool chosen_once = false;
    int folder_ticks = 0;
    std::string start_folder;
};

gboolean drive_chooser(gpointer data) {
    auto* d = static_cast<chooser_driver*>(data);
    if (++d->ticks > 300) return G_SOURCE_REMOVE;  // 15 s: the scenario then fails
    GtkWidget* chooser = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l; l = l->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
            chooser = GTK_WIDGET(l->data);
    g_list_free(windows);
    if (!chooser) return G_SOURCE_CONTINUE;
    d->seen = true;
    // The chooser settles on its start folder a moment after it is shown.
    if (d->start_folder.empty() && !d->chosen_once) {
        if (gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser))) {
            d->start_folder = folder;
            g_free(folder);
        }
        if (d->start_folder.empty() && ++d->folder_ticks < 40) return G_SOURCE_CONTINUE;
    }
    gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    const bool ready = chosen && d->path == chosen;
    g_free(chosen);
    if (!ready) {
        if (!d->chosen_once || d->ticks % 20 == 0) {
            gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), d->path.c_str());
            d->chosen_once = true;
        }
        return G_SOURCE_CONTINUE;
    }
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    d->answered = true;
    return G_SOURCE_REMOVE;
}

// The scenario, in the copy of this program (skipped when run directly).
TEST(RealProgramMenusInProcess, Scenario) {
    if (!std::getenv(kScenarioVariable)) GTEST_SKIP() << "run by RealProgramMenus in a copy of this program";
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    ASSERT_TRUE(platform_use_real()) << "no X display";
    const std::string folder = fs::path(plat_executable_path()).parent_path().string();
    fs::create_directory(folder + "/roms");
    const std::string image = folder + "/roms/synth.gb";
    kivo_test::write_file(image, kivo_test::synthetic_cartridge());

    ASSERT_TRUE(program_startup(nullptr, ""));
    ASSERT_EQ(options->program_directory, folder);
    options->rom_directory = folder + "/roms";
    ASSERT_TRUE(run_until([] { return gtk_widget_get_mapped(real_window_widget(hwnd)); }, 5000));

    // File > Load rom...
    chooser_driver driver;
    driver.path = image;
    const guint source = g_timeout_add(50, drive_chooser, &driver);
    activate_item(IDM_LOAD_ROM);
    const bool loaded = run_until([] { return GB1 && GB1->rom_loaded; }, 20000);
    if (!driver.answered && driver.ticks <= 300) g_source_remove(source);
    EXPECT_TRUE(driver.seen) << "File > Load rom... opens the chooser";
    EXPECT_EQ(driver.start_folder, folder + "/roms") << "in the ROM folder";
    ASSERT_TRUE(loaded) << "the chosen image is loaded";
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(real_window_widget(hwnd))), "KIVO - synth");
    EXPECT_EQ(gb1_loaded_file_name, image);

    // Video > 1x, 2x, 3x.
    for (int n : {1, 2, 3}) {
        activate_item(IDM_SIZE_1X + n - 1);
        EXPECT_TRUE(run_until([n] { return window_width_is(160 * n); }, 5000)) << n << "x";
        EXPECT_EQ(options->video_size, n);
    }

    // A toggle chosen in the GTK menu runs once and shows its value; the active radio
    // item chosen again stays checked.
    activate_item(IDM_SPRITE_LIMIT);
    run_until([] { return false; }, 200);
    EXPECT_FALSE(options->video_sprite_limit);
    EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(real_menu_item_widget(menu, IDM_SPRITE_LIMIT))));
    activate_item(IDM_FRAME_SKIP_0);
    run_until([] { return false; }, 200);
    EXPECT_EQ(options->video_frame_skip, 0);
    EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(real_menu_item_widget(menu, IDM_FRAME_SKIP_0))));

    // Esc closes the window; the settings go beside the executable.
    send_key(9, GDK_KEY_Escape);
    EXPECT_TRUE(run_until_quit(10000)) << "Esc ends the program";
    EXPECT_EQ(hwnd, nullptr);
    const std::string text = x_user::read_text(folder + "/kivo.cfg");
    EXPECT_NE(text.find("#Video size:\n3\n\n"), std::string::npos) << text.substr(0, 400);
    EXPECT_NE(text.find("#Rom Directory:\n" + folder + "/roms\n\n"), std::string::npos);

    // The next start reads them back.
    ASSERT_TRUE(program_startup(nullptr, ""));
    EXPECT_EQ(options->video_size, 3);
    EXPECT_FALSE(options->video_sprite_limit);
    EXPECT_EQ(options->rom_directory, folder + "/roms");
    EXPECT_TRUE(run_until([] { return window_width_is(480); }, 5000)) << "the window opens at 3x";
    EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(real_menu_item_widget(menu, IDM_SPRITE_LIMIT))));
    plat_window_close(hwnd);
    EXPECT_TRUE(run_until_quit(10000));
}

TEST(RealProgramMenus, LoadRomSizesAndSettingsBesideTheExecutable) {
    const kivo_test::scenario_run run =
        kivo_test::run_scenario_in_copy(kScenarioVariable, "RealProgramMenusInProcess.Scenario", 120);
    if (run.skipped) GTEST_SKIP() << "no X display and no xvfb-run";
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
    EXPECT_TRUE(fs::exists(run.folder + "/kivo.cfg")) << "written beside the executable";
    run.remove();
}

}  // namespace
