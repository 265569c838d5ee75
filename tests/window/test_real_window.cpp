// The real backend under an X display: the KIVO window with menu 501, check
// marks shown by GTK, a message box that opens and closes, a modal dialog whose
// timer runs inside its loop, the picture reaching the window, and the sound
// device's play cursor; GTK started without loading the GL library. Skipped when
// no display can be opened; every wait has a time limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fsound.h"
#include "internal.h"
#include "menu_ids.h"
#include "platform.h"
#include "real/real.h"
#include "resources.h"
#include "window/x_user.h"

namespace {

std::vector<plat_event> g_events;
bool record(plat_window*, const plat_event& e) {
    g_events.push_back(e);
    return true;
}

int commands(int id) {
    int n = 0;
    for (const plat_event& e : g_events) n += e.type == PLAT_EV_COMMAND && e.command == id;
    return n;
}

// Runs the message loop until done() or the time limit; true when done.
bool pump_until(const std::function<bool()>& done, unsigned limit_ms = 5000) {
    const uint32_t start = plat_time_ms();
    while (!done()) {
        if (plat_time_ms() - start > limit_ms) return false;
        int code;
        if (plat_pump_one(&code) == PLAT_PUMP_IDLE) plat_sleep_ms(1);
    }
    return true;
}

void pump_for(unsigned ms) {
    pump_until([] { return false; }, ms);
}

class RealWindow : public ::testing::Test {
protected:
    static bool real;
    plat_menu* menu = nullptr;
    plat_window* window = nullptr;

    static void SetUpTestSuite() {
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        real = std::getenv("DISPLAY") && platform_use_real();
    }
    void SetUp() override {
        if (!real) GTEST_SKIP() << "no X display (DISPLAY unset or not reachable)";
        g_events.clear();
        menu = plat_menu_load(res::MENU_MAIN);
        ASSERT_NE(menu, nullptr);
        window = plat_window_create("KIVO", 150, 150, 320, 288, menu, record, res::ICON_MAIN);
        ASSERT_NE(window, nullptr);
        plat_window_show(window);
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(real_window_widget(window)); }));
    }
    void TearDown() override {
        if (plat_main_window()) plat_window_destroy(plat_main_window());
        pump_for(20);
    }
};
bool RealWindow::real = false;

// The program never draws with GL: GDK's GL probe, which maps the GL library
// (tens of megabytes), is skipped, and the setting that skips it is not left
// in the environment of the processes the program starts.
TEST_F(RealWindow, GtkStartsWithoutLoadingTheGlLibrary) {
    std::ifstream maps("/proc/self/maps");
    ASSERT_TRUE(maps.good());
    std::string line, gl;
    while (std::getline(maps, line))
        if (line.find("/libGL") != std::string::npos || line.find("/libEGL") != std::string::npos) gl = line;
    EXPECT_EQ(gl, "") << "mapped after the window opened";
    EXPECT_EQ(std::getenv("GDK_GL"), nullptr);
}

TEST_F(RealWindow, WindowTitledKivoHasTheMenuBarOfResource501) {
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(real_window_widget(window))), "KIVO");
    GtkWidget* bar = real_menu_bar_widget(menu);
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(gtk_widget_get_mapped(bar));
    std::vector<std::string> labels;
    GList* items = gtk_container_get_children(GTK_CONTAINER(bar));
    for (GList* i = items; i; i = i->next) labels.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)));
    g_list_free(items);
    // At the first size the six menus stand on one row.
    EXPECT_EQ(labels, (std::vector<std::string>{"_File", "_System", "_Video", "_Sound", "_Controls", "_Help"}));
    EXPECT_EQ(real_menu_bar_menus(menu).size(), 6u);

    // Every command of the resource has its widget, with its text.
    const res::menu_resource* r = res::find_menu(res::MENU_MAIN);
    for (int i = 0; i < r->count; i++) {
        if (r->entries[i].kind != res::MENU_ITEM) continue;
        GtkWidget* w = real_menu_item_widget(menu, r->entries[i].id);
        ASSERT_NE(w, nullptr) << r->entries[i].id;
        EXPECT_EQ(GTK_IS_CHECK_MENU_ITEM(w), r->entries[i].check != res::CHECK_NONE) << r->entries[i].id;
    }
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(real_menu_item_widget(menu, IDM_COLOR_BLACK_WHITE))),
                 "_Black&White");

    // The client area is the window less the menu bar.
    plat_rect client;
    ASSERT_TRUE(plat_window_client_rect(window, &client));
    EXPECT_EQ(client.right, 320);
    EXPECT_GT(client.bottom, 100);
    EXPECT_LT(client.bottom, 288);
}

// Opens a menu of the bar with the pointer and closes it with Esc, from inside the
// menu loop (the thread stays there while a menu is open).
struct menu_visit {
    x_user::user* user;
    GtkWidget* menu;
    int x, y;
    bool clicked = false, opened = false;
    int ticks = 0;
};
gboolean visit_menu(gpointer data) {
    auto* v = static_cast<menu_visit*>(data);
    if (++v->ticks > 100) return G_SOURCE_REMOVE;
    if (!v->clicked) {
        v->user->click(v->x, v->y);
        v->clicked = true;
        return G_SOURCE_CONTINUE;
    }
    GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(v->menu));
    if (!sub || !gtk_widget_get_mapped(sub)) return G_SOURCE_CONTINUE;
    v->opened = true;
    v->user->press(x_user::key_escape);
    return G_SOURCE_REMOVE;
}

TEST_F(RealWindow, AtOneTimesTheMenuBarWrapsAndEveryMenuOpensWithThePointer) {
    x_user::user user;
    if (!user.usable()) GTEST_SKIP() << "no XTest extension to drive the pointer with";
    plat_rect client;
    ASSERT_TRUE(plat_window_client_rect(window, &client));
    // What the program measures at start-up: the frame around the client area.
    const int frame_w = 320 - client.right, frame_h = 288 - client.bottom;
    plat_window_resize(window, 160 + frame_w, 144 + frame_h);
    GtkWidget* top = real_window_widget(window);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_allocated_width(top) == 160; }));
    pump_for(300);

    // The client area keeps the picture's size; the window grows by the extra rows.
    ASSERT_TRUE(plat_window_client_rect(window, &client));
    EXPECT_EQ(client.right, 160);
    EXPECT_EQ(client.bottom, 144);
    const int height = gtk_widget_get_allocated_height(top);
    EXPECT_GT(height, 144 + frame_h) << "the bar takes more than one row";
    plat_rect outer;
    ASSERT_TRUE(plat_window_rect(window, &outer));
    EXPECT_EQ(outer.bottom - outer.top, height);
    EXPECT_EQ(outer.right - outer.left, 160);

    int origin_x = 0, origin_y = 0;
    gdk_window_get_origin(gtk_widget_get_window(top), &origin_x, &origin_y);
    const std::vector<GtkWidget*> menus = real_menu_bar_menus(menu);
    ASSERT_EQ(menus.size(), 6u);
    for (GtkWidget* m : menus) {
        const std::string label = gtk_menu_item_get_label(GTK_MENU_ITEM(m));
        SCOPED_TRACE(label);
        int x = -1, y = -1;
        ASSERT_TRUE(gtk_widget_translate_coordinates(m, top, 0, 0, &x, &y));
        const int w = gtk_widget_get_allocated_width(m), h = gtk_widget_get_allocated_height(m);
        EXPECT_TRUE(gtk_widget_get_mapped(m));
        EXPECT_GE(x, 0);
        EXPECT_LE(x + w, 160) << "the whole label is inside the window";
        EXPECT_LE(y + h, height - 144) << "above the client area";
        menu_visit visit{&user, m, origin_x + x + w / 2, origin_y + y + h / 2};
        g_timeout_add(50, visit_menu, &visit);
        EXPECT_TRUE(pump_until([&] { return visit.opened || visit.ticks > 100; }, 8000));
        EXPECT_TRUE(visit.opened) << "a click opens the menu";
        EXPECT_TRUE(pump_until([&] { return !gtk_widget_get_mapped(gtk_menu_item_get_submenu(GTK_MENU_ITEM(m))); }));
        pump_for(100);
    }

    // At 2x the bar is one row again.
    plat_window_resize(window, 320 + frame_w, 288 + frame_h);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_allocated_width(top) == 320; }));
    pump_for(200);
    EXPECT_EQ(gtk_widget_get_allocated_height(top), 288 + frame_h);
    ASSERT_TRUE(plat_window_client_rect(window, &client));
    EXPECT_EQ(client.right, 320);
    EXPECT_EQ(client.bottom, 288);
}

TEST_F(RealWindow, CheckMarkSetThroughTheLayerShowsInTheMenu) {
    GtkWidget* mix = real_menu_item_widget(menu, IDM_MIX_FRAMES);
    ASSERT_TRUE(GTK_IS_CHECK_MENU_ITEM(mix));
    EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(mix)));
    ASSERT_TRUE(plat_menu_check(menu, IDM_MIX_FRAMES, true));
    EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(mix)));
    for (int id = IDM_STATE_SLOT_0; id <= IDM_STATE_SLOT_9; id++) plat_menu_check(menu, id, id == IDM_STATE_SLOT_0 + 5);
    GtkWidget* slot5 = real_menu_item_widget(menu, IDM_STATE_SLOT_0 + 5);
    EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(slot5)));
    EXPECT_TRUE(gtk_check_menu_item_get_draw_as_radio(GTK_CHECK_MENU_ITEM(slot5)));
    EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(real_menu_item_widget(menu, IDM_STATE_SLOT_0))));
    pump_for(100);
    EXPECT_EQ(commands(IDM_MIX_FRAMES), 0);  // setting marks sends no command
    EXPECT_EQ(commands(IDM_STATE_SLOT_0 + 5), 0);

    // Choosing the item sends its command once; the mark stays the program's.
    gtk_menu_item_activate(GTK_MENU_ITEM(mix));
    ASSERT_TRUE(pump_until([] { return commands(IDM_MIX_FRAMES) == 1; }));
    pump_for(50);
    EXPECT_EQ(commands(IDM_MIX_FRAMES), 1);
    EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(mix)));
    EXPECT_TRUE(plat_menu_checked(menu, IDM_MIX_FRAMES));
}

struct box_check {
    bool seen = false;
    std::string title, text;
};

gboolean close_box(gpointer data) {
    auto* c = static_cast<box_check*>(data);
    GtkWidget* box = real_message_box_widget();
    if (!box) return G_SOURCE_CONTINUE;
    c->seen = true;
    c->title = gtk_window_get_title(GTK_WINDOW(box));
    gchar* text = nullptr;
    g_object_get(box, "text", &text, nullptr);
    c->text = text ? text : "";
    g_free(text);
    gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    return G_SOURCE_REMOVE;
}

gboolean last_resort(gpointer) {
    if (GtkWidget* box = real_message_box_widget()) gtk_widget_destroy(box);
    return G_SOURCE_REMOVE;
}

int g_ticks = 0;

TEST_F(RealWindow, MessageBoxOpensAndClosesWhileTheLoopGoesOn) {
    g_ticks = 0;
    plat_timer_start(window, 5, 20, [](plat_window*, int) { g_ticks++; });
    box_check check;
    const guint closer = g_timeout_add(300, close_box, &check);
    const guint guard = g_timeout_add(10000, last_resort, nullptr);
    const uint32_t start = plat_time_ms();
    plat_message_box("KIVO", "Writing save file failed! 100% %s %n");
    const uint32_t took = plat_time_ms() - start;
    g_source_remove(guard);
    if (!check.seen) g_source_remove(closer);
    EXPECT_TRUE(check.seen);
    EXPECT_EQ(check.title, "KIVO");
    EXPECT_EQ(check.text, "Writing save file failed! 100% %s %n");
    EXPECT_GE(took, 250u);
    EXPECT_LT(took, 9000u);
    EXPECT_GT(g_ticks, 1);  // the main window's timer ran inside the box's loop
    EXPECT_EQ(real_message_box_widget(), nullptr);
}

plat_window* g_dialog = nullptr;
bool cheat_dialog(plat_window* d, const plat_event& e) {
    if (e.type == PLAT_EV_INIT_DIALOG) {
        g_dialog = d;
        plat_list_add(d, 712, "01B-C7A-E6E");
        plat_timer_start(d, 20, 100, [](plat_window* w, int) {
            if (++g_ticks == 3) plat_dialog_end(w, 1);
        });
        return true;
    }
    return false;
}

gboolean end_dialog(gpointer) {
    if (g_dialog) plat_dialog_end(g_dialog, -2);
    return G_SOURCE_REMOVE;
}

TEST_F(RealWindow, ModalDialogTimerRunsInsideItsLoop) {
    g_ticks = 0;
    g_dialog = nullptr;
    const guint guard = g_timeout_add(8000, end_dialog, nullptr);
    const intptr_t result = plat_dialog_modal(res::DIALOG_CHEATS, window, cheat_dialog, 0);
    g_source_remove(guard);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(g_ticks, 3);
}

// The pacer's wait for a message: it ends when the window system has something
// for the program (here GTK's own timeout, whose handler queues an event) or
// when a window timer falls due, long before the time asked for.
gboolean queue_close(gpointer data) {
    plat_event e;
    e.type = PLAT_EV_CLOSE;
    plat_queue_event(static_cast<plat_window*>(data), e);
    return G_SOURCE_REMOVE;
}
void no_tick(plat_window*, int) {}

TEST_F(RealWindow, WaitForAMessageEndsWhenOneComes) {
    pump_for(50);
    const uint32_t start = plat_time_ms();
    g_timeout_add(30, queue_close, window);
    plat_wait_message(5000000);
    EXPECT_LT(plat_time_ms() - start, 2000u) << "an event from the window system ends the wait";
    EXPECT_TRUE(pump_until([] {
        for (const plat_event& e : g_events)
            if (e.type == PLAT_EV_CLOSE) return true;
        return false;
    }));

    ASSERT_TRUE(plat_timer_start(window, 7, 30, no_tick));
    const uint32_t again = plat_time_ms();
    plat_wait_message(5000000);
    EXPECT_LT(plat_time_ms() - again, 2000u) << "a window timer falling due ends the wait";
    plat_timer_stop(window, 7);
}

TEST_F(RealWindow, DialogIsBuiltFromItsResource) {
    plat_window* d = plat_dialog_create(res::DIALOG_CONTROLS, window, record, 0);
    ASSERT_NE(d, nullptr);
    plat_window_show(d);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(real_window_widget(d))), "KIVO - Controls:");
    for (int id = 721; id <= 735; id++) {
        GtkWidget* f = real_control_widget(d, id);
        ASSERT_TRUE(GTK_IS_ENTRY(f)) << id;
        plat_dialog_set_readonly(d, id, true);
        EXPECT_FALSE(gtk_editable_get_editable(GTK_EDITABLE(f)));
    }
    plat_dialog_set_text(d, 722, "X");
    char text[8];
    EXPECT_EQ(plat_dialog_get_text(d, 722, text, sizeof text), 1u);
    EXPECT_STREQ(text, "X");
    gtk_button_clicked(GTK_BUTTON(real_control_widget(d, 1)));
    ASSERT_TRUE(pump_until([] { return commands(1) == 1; }));
    plat_dialog_end(d, 0);
    EXPECT_EQ(real_window_widget(d), nullptr);
}

TEST_F(RealWindow, BlitReachesTheClientArea) {
    ASSERT_TRUE(plat_display_open(window));
    plat_pixel_format f;
    ASSERT_TRUE(plat_display_format(&f));
    EXPECT_EQ(f.bit_count, 32);
    plat_surface* s = plat_surface_create(160, 144);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(plat_surface_fill(s, 0xFF0000), PLAT_OK);
    EXPECT_TRUE(plat_surface_text(s, 0, 0, "BG off."));
    plat_rect client;
    plat_window_client_rect(window, &client);
    ASSERT_EQ(plat_surface_blit(s, client), PLAT_OK);
    pump_for(200);
    GtkWidget* top = real_window_widget(window);
    GdkWindow* gw = gtk_widget_get_window(top);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gw, client.right / 2, gtk_widget_get_allocated_height(top) - 10, 1, 1);
    ASSERT_NE(shot, nullptr);
    const guchar* p = gdk_pixbuf_get_pixels(shot);
    EXPECT_GT(p[0], 200);  // red
    EXPECT_LT(p[1], 50);
    g_object_unref(shot);
    plat_display_close();
}

// Blits a width x height surface of a pattern (shifted by `frame`, so that each
// frame differs) onto dest, and counts the pixels of the client area inside dest
// that the window does not show as the plain stretch has them.
int wrong_pixels_after_blit(plat_window* window, int width, int height, const plat_rect& dest, int frame = 0) {
    plat_rect client;
    plat_window_client_rect(window, &client);
    plat_surface* s = plat_surface_create(width, height);
    if (!s) return -1;
    void* pixels = nullptr;
    int pitch = 0;
    if (plat_surface_lock(s, &pixels, &pitch) != PLAT_OK) return -1;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            static_cast<uint32_t*>(pixels)[y * pitch + x] =
                ((x + frame) & 0xFF) << 16 | (y & 0xFF) << 8 | ((x ^ y ^ frame) & 0xFF);
    plat_surface_unlock(s);
    const bool blitted = plat_surface_blit(s, dest) == PLAT_OK;
    std::vector<uint32_t> expected(static_cast<size_t>(client.right) * client.bottom);
    plat_detail::stretch(static_cast<const uint8_t*>(pixels), width, height, pitch * 4,
                         reinterpret_cast<uint8_t*>(expected.data()), client.right, client.bottom, client.right * 4,
                         dest, 4);
    plat_surface_destroy(s);
    if (!blitted) return -1;
    pump_for(50);
    GtkWidget* top = real_window_widget(window);
    const int area_top = gtk_widget_get_allocated_height(top) - client.bottom;
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(top), 0, area_top, client.right, client.bottom);
    if (!shot) return -1;
    const guchar* p = gdk_pixbuf_get_pixels(shot);
    const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
    int wrong = 0;
    for (int y = std::max(dest.top, 0); y < std::min(dest.bottom, client.bottom); y++)
        for (int x = std::max(dest.left, 0); x < std::min(dest.right, client.right); x++) {
            const guchar* q = p + y * stride + x * channels;
            wrong += ((q[0] << 16) | (q[1] << 8) | q[2]) != static_cast<int>(expected[y * client.right + x]);
        }
    g_object_unref(shot);
    return wrong;
}

// The server enlarges the picture where its scaling can be made exact, and the
// backend does it where it cannot: either way the window shows the pixels of
// the plain stretch, for each surface size the filters make and for rectangles
// cut by the window's edge.
TEST_F(RealWindow, BlitShowsThePixelsOfTheStretchAtEveryScale) {
    ASSERT_TRUE(plat_display_open(window));
    const struct {
        int width, height;
        plat_rect dest;
    } rows[] = {
        {160, 144, {0, 0, 160, 144}},  {160, 144, {0, 0, 320, 216}}, {160, 144, {5, 3, 245, 147}},
        {320, 288, {0, 0, 160, 144}},  {480, 432, {0, 0, 320, 216}}, {480, 432, {-2, -1, 318, 287}},
        {160, 144, {-3, 0, 314, 200}}, {160, 144, {7, 9, 300, 250}},
    };
    for (const auto& r : rows)
        EXPECT_EQ(wrong_pixels_after_blit(window, r.width, r.height, r.dest), 0)
            << r.width << "x" << r.height << " onto " << r.dest.right - r.dest.left << "x"
            << r.dest.bottom - r.dest.top << " at " << r.dest.left << "," << r.dest.top;
    plat_display_close();
}

// A new window size gives the picture a new surface at the server: the frames
// after it, enlarged there or here, reach the window as before.
TEST_F(RealWindow, BlitAfterANewWindowSizeShowsTheNewFrame) {
    ASSERT_TRUE(plat_display_open(window));
    plat_rect client;
    plat_window_client_rect(window, &client);
    const int bar = 288 - client.bottom;
    EXPECT_EQ(wrong_pixels_after_blit(window, 160, 144, client, 0), 0);
    int frame = 1;
    for (const int scale : {3, 2}) {
        SCOPED_TRACE(scale);
        plat_window_move(window, 150, 150, 160 * scale, 144 * scale + bar);
        ASSERT_TRUE(pump_until([&] {
            plat_window_client_rect(window, &client);
            return client.right == 160 * scale && client.bottom == 144 * scale;
        }));
        pump_for(100);
        EXPECT_EQ(wrong_pixels_after_blit(window, 160, 144, client, frame++), 0) << "enlarged by the server";
        EXPECT_EQ(wrong_pixels_after_blit(window, 160, 144, {1, 0, client.right - 2, client.bottom}, frame++), 0)
            << "enlarged here";
    }
    plat_display_close();
}

// The pixels the window shows in the rectangle of the client area (0x00RRGGBB).
std::vector<uint32_t> shown_pixels(plat_window* window, const plat_rect& r) {
    plat_rect client;
    plat_window_client_rect(window, &client);
    GtkWidget* top = real_window_widget(window);
    const int area_top = gtk_widget_get_allocated_height(top) - client.bottom;
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(top), r.left, area_top + r.top,
                                                 r.right - r.left, r.bottom - r.top);
    std::vector<uint32_t> pixels;
    if (!shot) return pixels;
    const guchar* p = gdk_pixbuf_get_pixels(shot);
    const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
    for (int y = 0; y < r.bottom - r.top; y++)
        for (int x = 0; x < r.right - r.left; x++) {
            const guchar* q = p + y * stride + x * channels;
            pixels.push_back(static_cast<uint32_t>(q[0] << 16 | q[1] << 8 | q[2]));
        }
    g_object_unref(shot);
    return pixels;
}

// A surface's pixels may be memory the X server reads a frame from after the
// blit has returned: writing them at once, by each way the layer writes a
// surface, must leave the blitted frame on the window.
TEST_F(RealWindow, WritingASurfaceRightAfterItsBlitLeavesTheBlittedFrameShown) {
    ASSERT_TRUE(plat_display_open(window));
    const plat_rect dest{0, 0, 160, 144};
    const struct {
        const char* name;
        std::function<bool(plat_surface*)> write;
    } writes[] = {
        {"lock",
         [](plat_surface* s) {
             void* pixels = nullptr;
             int pitch = 0;
             if (plat_surface_lock(s, &pixels, &pitch) != PLAT_OK) return false;
             for (int y = 0; y < s->height; y++)
                 std::fill_n(static_cast<uint32_t*>(pixels) + y * pitch, s->width, 0x00FF00u);
             plat_surface_unlock(s);
             return true;
         }},
        {"fill", [](plat_surface* s) { return plat_surface_fill(s, 0x00FF00) == PLAT_OK; }},
        {"text", [](plat_surface* s) { return plat_surface_text(s, 0, 0, "WWWWWWWWWWWWWWWWWWWW"); }},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.name);
        plat_surface* s = plat_surface_create(160, 144);
        ASSERT_NE(s, nullptr);
        int wrong = 0;
        for (int frame = 0; frame < 20; frame++) {
            ASSERT_EQ(plat_surface_fill(s, 0x0000FF), PLAT_OK);
            ASSERT_EQ(plat_surface_blit(s, dest), PLAT_OK);
            ASSERT_TRUE(w.write(s));
            pump_for(10);
            const std::vector<uint32_t> shown = shown_pixels(window, dest);
            ASSERT_EQ(shown.size(), 160u * 144);
            for (const uint32_t p : shown) wrong += p != 0x0000FF;
        }
        EXPECT_EQ(wrong, 0);
        plat_surface_destroy(s);
    }
    plat_display_close();
}

// A frame the picture already shows is not sent again; anything that may have
// changed what the window shows there sends it: another surface's frame in
// between, a write into the surface, another place, a new window size.
TEST_F(RealWindow, ARepeatedFrameStillShowsWhateverCameBetween) {
    ASSERT_TRUE(plat_display_open(window));
    plat_surface* a = plat_surface_create(160, 144);
    plat_surface* b = plat_surface_create(160, 144);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(plat_surface_fill(a, 0xFF0000), PLAT_OK);
    ASSERT_EQ(plat_surface_fill(b, 0x0000FF), PLAT_OK);
    const plat_rect left{0, 0, 160, 144}, right{160, 0, 320, 144};
    auto shows = [&](const plat_rect& r, uint32_t colour) {
        pump_for(20);
        const std::vector<uint32_t> shown = shown_pixels(window, r);
        return !shown.empty() && std::all_of(shown.begin(), shown.end(), [&](uint32_t p) { return p == colour; });
    };
    ASSERT_EQ(plat_surface_blit(a, left), PLAT_OK);
    EXPECT_TRUE(shows(left, 0xFF0000));
    ASSERT_EQ(plat_surface_blit(a, left), PLAT_OK);
    EXPECT_TRUE(shows(left, 0xFF0000)) << "the same frame again";
    ASSERT_EQ(plat_surface_blit(b, left), PLAT_OK);
    ASSERT_EQ(plat_surface_blit(a, left), PLAT_OK);
    EXPECT_TRUE(shows(left, 0xFF0000)) << "after another surface's frame";
    ASSERT_EQ(plat_surface_fill(a, 0x00FF00), PLAT_OK);
    ASSERT_EQ(plat_surface_blit(a, left), PLAT_OK);
    EXPECT_TRUE(shows(left, 0x00FF00)) << "after a write";
    ASSERT_EQ(plat_surface_blit(a, right), PLAT_OK);
    EXPECT_TRUE(shows(right, 0x00FF00)) << "at another place";

    // A smaller window keeps the top left of its picture; the frame goes there again.
    plat_rect client;
    plat_window_client_rect(window, &client);
    const int bar = 288 - client.bottom;
    ASSERT_EQ(plat_surface_blit(b, {0, 0, client.right, client.bottom}), PLAT_OK);
    plat_window_move(window, 150, 150, 160, 144 + bar);
    ASSERT_TRUE(pump_until([&] {
        plat_window_client_rect(window, &client);
        return client.right == 160 && client.bottom == 144;
    }));
    pump_for(100);
    ASSERT_EQ(plat_surface_blit(a, left), PLAT_OK);
    EXPECT_TRUE(shows(left, 0x00FF00)) << "after a new window size";
    plat_surface_destroy(a);
    plat_surface_destroy(b);
    plat_display_close();
}

// A surface may outlive the window its frames went to: it is still written and
// destroyed safely, and the layer works on with a new window.
TEST_F(RealWindow, SurfaceOutlivesTheWindowItWasBlittedTo) {
    ASSERT_TRUE(plat_display_open(window));
    plat_surface* kept = plat_surface_create(160, 144);
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(plat_surface_fill(kept, 0x0000FF), PLAT_OK);
    ASSERT_EQ(plat_surface_blit(kept, {0, 0, 320, 216}), PLAT_OK);
    plat_window_destroy(window);
    window = nullptr;
    pump_for(20);
    EXPECT_EQ(plat_surface_fill(kept, 0x00FF00), PLAT_OK);
    plat_surface_destroy(kept);
    plat_display_close();
    menu = plat_menu_load(res::MENU_MAIN);
    window = plat_window_create("KIVO", 150, 150, 320, 288, menu, record, res::ICON_MAIN);
    ASSERT_NE(window, nullptr);
    plat_window_show(window);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(real_window_widget(window)); }));
    pump_for(100);
    ASSERT_TRUE(plat_display_open(window));
    EXPECT_EQ(wrong_pixels_after_blit(window, 160, 144, {0, 0, 320, 216}), 0);
    plat_display_close();
}

TEST_F(RealWindow, SoundDeviceOpensAndItsPlayCursorAdvances) {
    ASSERT_TRUE(FSOUND_Init(44100, 2, 0)) << "SDL audio (driver " << (std::getenv("SDL_AUDIODRIVER") ?: "") << ")";
    FSOUND_SAMPLE* ring = FSOUND_Sample_Alloc(FSOUND_FREE, 7350, 0x152, 44100, 200, -1, 1);
    ASSERT_NE(ring, nullptr);
    const int channel = FSOUND_PlaySound(FSOUND_FREE, ring);
    ASSERT_GE(channel, 0);
    EXPECT_TRUE(pump_until([&] { return FSOUND_GetCurrentPosition(channel) != 0; }, 3000));
    EXPECT_TRUE(FSOUND_IsPlaying(channel));
    // Muted, the cursor keeps moving.
    FSOUND_SetMute(FSOUND_ALL, true);
    const unsigned a = FSOUND_GetCurrentPosition(channel);
    EXPECT_TRUE(pump_until([&] { return FSOUND_GetCurrentPosition(channel) != a; }, 3000));
    FSOUND_SetMute(FSOUND_ALL, false);
    void *p1, *p2;
    unsigned l1, l2;
    ASSERT_TRUE(FSOUND_Sample_Lock(ring, 28000, 2940, &p1, &p2, &l1, &l2));
    EXPECT_EQ(l1 + l2, 2940u);
    EXPECT_TRUE(FSOUND_Sample_Unlock(ring, p1, p2, l1, l2));
    EXPECT_TRUE(FSOUND_StopSound(channel));
    EXPECT_FALSE(FSOUND_IsPlaying(channel));
    FSOUND_Close();
}

TEST(RealBackendChoice, FailsCleanlyWithoutADisplay) {
    const char* display = std::getenv("DISPLAY");
    if (display && *display) GTEST_SKIP() << "a display is set";
    EXPECT_FALSE(platform_use_real());
    EXPECT_TRUE(platform_is_headless());
}

}  // namespace
