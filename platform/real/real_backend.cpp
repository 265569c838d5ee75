// The real backend: GTK 3 for the window, menu bar, dialogs, message boxes, the
// file chooser, drag and drop and keys; SDL2 for sound and joysticks (no SDL
// video). GTK signals only queue events; the common message loop delivers them,
// so window procedures never run inside a GTK handler.
#include <SDL.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "internal.h"
#include "real.h"
#include "sdl_sound.h"
#include "x11_frame.h"
#include "x11_keys.h"

namespace {

struct real_window {
    GtkWidget* window = nullptr;
    GtkWidget* area = nullptr;     // main window: the client area
    GtkWidget* holder = nullptr;   // main window: holds the menu bar
    GtkWidget* fixed = nullptr;    // dialogs: the controls
    int default_button = 0;        // modal dialogs: what Return presses (0: none)
    int menubar_height = 0;
    bool iconified = false;
    // GTK destroyed the window on a request from outside (the X window destroyed by
    // another client): the widget is kept referenced until the layer destroys the
    // window, so that nothing points at freed memory meanwhile.
    bool gone = false;
    bool in_sizemove = false;
    guint sizemove_timer = 0;
    guint wrap_idle = 0;  // main window: the menu bar wraps to a width the user gave
    // The picture shown in the client area: a surface of the window system's (on
    // X11 a pixmap the server keeps), so that enlarging a frame into it and
    // repainting the window from it are the server's work.
    cairo_surface_t* picture = nullptr;
    int picture_w = 0, picture_h = 0;
    // The last frame put into the picture (a surface's content number, never given
    // twice, and its place): the same again is already there, and on the window or
    // repainted from the picture when the window is shown.
    struct {
        uint64_t content = 0;
        plat_rect dest{};
    } last_frame;
    // Frames through Xlib where the display allows it; null: through cairo, with
    // a frame enlarged here (where the server cannot match it) kept in stretched.
    std::unique_ptr<x11_frame_path> frames;
    bool frames_checked = false;
    std::vector<uint32_t> stretched;
};

struct real_menu {
    GtkWidget* bar = nullptr;          // the first row of the menu bar
    std::vector<GtkWidget*> rows;      // every row, the first included; empty rows are hidden
    std::vector<GtkWidget*> tops;      // the menus of the bar, in resource order
    std::vector<size_t> row_of;        // the row each of them is in
    std::vector<gulong> handlers;  // by item index
};

// A menu bar wider than its window wraps onto further rows, so that every menu
// stays reachable: each menu goes on the row it still fits on, or begins the next.
void wrap_menu_bar(real_menu* rm, int width) {
    std::vector<size_t> row_of(rm->tops.size(), 0);
    size_t row = 0;
    int used = 0;
    for (size_t i = 0; i < rm->tops.size(); i++) {
        int minimum = 0, natural = 0;
        gtk_widget_get_preferred_width(rm->tops[i], &minimum, &natural);
        if (used > 0 && used + natural > width) row++, used = 0;
        row_of[i] = std::min(row, rm->rows.size() - 1);
        used += natural;
    }
    if (row_of == rm->row_of) return;
    for (GtkWidget* top : rm->tops) {
        g_object_ref(top);
        if (GtkWidget* parent = gtk_widget_get_parent(top)) gtk_container_remove(GTK_CONTAINER(parent), top);
    }
    for (size_t i = 0; i < rm->tops.size(); i++) {
        gtk_menu_shell_append(GTK_MENU_SHELL(rm->rows[row_of[i]]), rm->tops[i]);
        g_object_unref(rm->tops[i]);
    }
    for (size_t r = 0; r < rm->rows.size(); r++)
        gtk_widget_set_visible(rm->rows[r], std::find(row_of.begin(), row_of.end(), r) != row_of.end());
    rm->row_of = row_of;
}

real_window* rw(plat_window* w) { return w ? static_cast<real_window*>(w->impl) : nullptr; }

std::string valid_utf8(const char* text) {
    gchar* v = g_utf8_make_valid(text ? text : "", -1);
    std::string s(v);
    g_free(v);
    return s;
}

// "&File" -> "_File", "&&" -> "&", "_" -> "__"; the text after a tab is the shortcut.
std::string mnemonic_label(const std::string& text, std::string* shortcut) {
    std::string out;
    size_t tab = text.find('\t');
    if (shortcut) *shortcut = tab == std::string::npos ? "" : text.substr(tab + 1);
    const std::string t = text.substr(0, tab);
    for (size_t i = 0; i < t.size(); i++) {
        if (t[i] == '&') {
            if (i + 1 < t.size() && t[i + 1] == '&') {
                out += '&';
                i++;
            } else {
                out += '_';
            }
        } else if (t[i] == '_') {
            out += "__";
        } else {
            out += t[i];
        }
    }
    return out;
}

void shortcut_accel(const std::string& text, guint* key, GdkModifierType* mods) {
    *key = 0;
    *mods = static_cast<GdkModifierType>(0);
    std::string k = text;
    if (k.rfind("Ctrl+", 0) == 0) {
        *mods = GDK_CONTROL_MASK;
        k = k.substr(5);
    }
    if (k.empty()) return;
    const guint v = gdk_keyval_from_name(k.c_str());
    *key = v == GDK_KEY_VoidSymbol ? 0 : v;
}

// "*.gb" -> "*.[gG][bB]": the filters match without regard to case.
std::string any_case(const std::string& pattern) {
    std::string out;
    for (char c : pattern) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::isalpha(u)) {
            out += '[';
            out += static_cast<char>(std::tolower(u));
            out += static_cast<char>(std::toupper(u));
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

void queue(plat_window* w, plat_event_type type) {
    plat_event e;
    e.type = type;
    plat_queue_event(w, e);
}

void queue_command(plat_window* w, int id, int notify) {
    plat_event e;
    e.type = PLAT_EV_COMMAND;
    e.command = id;
    e.notify = notify;
    plat_queue_event(w, e);
}

// With KIVO_FRAME_LOG naming a file, the pictures shown are counted, and about
// once a second a line "<monotonic nanoseconds> <pictures so far>" is appended to
// it: how tools/measure_play.py reads the frame rate of a running program.
class frame_log {
public:
    frame_log() {
        const char* path = std::getenv("KIVO_FRAME_LOG");
        if (path && *path) file_ = std::fopen(path, "a");
    }
    ~frame_log() {
        if (file_) std::fclose(file_);
    }
    frame_log(const frame_log&) = delete;
    frame_log& operator=(const frame_log&) = delete;
    void picture_shown(int64_t now_ns) {
        if (!file_) return;
        ++pictures_;
        if (now_ns < next_line_ns_) return;
        std::fprintf(file_, "%lld %ld\n", static_cast<long long>(now_ns), pictures_);
        std::fflush(file_);
        next_line_ns_ = now_ns + 1000000000;
    }

private:
    FILE* file_ = nullptr;
    long pictures_ = 0;
    int64_t next_line_ns_ = 0;
};

class real_backend;
real_backend* g_real = nullptr;

class real_backend final : public platform_backend {
public:
    uint8_t keys[256] = {};
    // Keys that went down in a dialog, a message box or a chooser: the game does not
    // see them, nor the main window their repeats, until they are released.
    bool taken[256] = {};
    // Presses a modeless key dialog received since its capture last read the keys:
    // a tap between two reads is still seen.
    uint8_t tapped[256] = {};
    // The open modal windows (dialogs, message boxes, choosers), the innermost last:
    // while one is open, it alone takes the user's input and stays in front.
    std::vector<GtkWidget*> modal_windows;
    bool menu_open = false;
    // An Esc closed the last open menu: the next key, if Esc, only leaves the bar.
    bool menu_escape_pending = false;
    // Meanwhile the bar's item of the menu closed is drawn selected, as a desktop's
    // menu bar shows that it still has the keyboard.
    GtkWidget* escaped_item = nullptr;
    guint escaped_idle = 0;
    GtkWidget* open_box = nullptr;
    GtkCssProvider* css = nullptr;
    std::unique_ptr<plat_sound_device> sound = sdl_make_sound_device();
    bool joystick_ready = false;
    frame_log shown;

    real_backend() {
        g_real = this;
        // The pacer's waits end when they are asked to: Linux lets a wait of this
        // thread (and of the threads it starts) end up to 50 us late by default,
        // which the last stretch before a frame would have to poll away.
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(
            css,
            ".kivo-dialog entry, .kivo-dialog button { min-height: 0; padding-top: 1px; "
            "padding-bottom: 1px; } "
            // Narrow enough for the six menus on one row at 2x; at 1x they take two.
            ".kivo-menu-bar > menuitem { padding-left: 5px; padding-right: 5px; }",
            -1, nullptr);
        gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        // F10 belongs to the games, not to the menu bar: the bar gets a key that no
        // keyboard has. Not the empty text, which GTK's menu bar copies on every key
        // press and then leaks.
        g_object_set(gtk_settings_get_default(), "gtk-menu-bar-accel", "<Super><Hyper>F35", nullptr);
    }
    ~real_backend() override {
        if (modal_raise_idle) g_source_remove(modal_raise_idle);
        if (escaped_idle) g_source_remove(escaped_idle);
        if (joystick_ready) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
        if (css) g_object_unref(css);
        if (g_real == this) g_real = nullptr;
    }

    bool headless() const override { return false; }

    // ---- signal handlers (static, user data = the plat_window)
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        plat_window* w = static_cast<plat_window*>(data);
        if (w->dialog) queue_command(w, 2, PLAT_NOTIFY_CLICKED);  // the close box is Cancel
        else queue(w, PLAT_EV_CLOSE);
        return TRUE;
    }

    static void queue_activate(plat_window* w) {
        real_window* r = rw(w);
        plat_event e;
        e.type = PLAT_EV_ACTIVATE;
        e.active = gtk_window_is_active(GTK_WINDOW(r->window)) ? 1 : 0;
        e.minimized = r->iconified;
        plat_queue_event(w, e);
    }

    static void on_active(GObject*, GParamSpec*, gpointer data) {
        plat_window* w = static_cast<plat_window*>(data);
        if (!g_real) return;
        if (!gtk_window_is_active(GTK_WINDOW(rw(w)->window))) {
            std::memset(g_real->keys, 0, sizeof g_real->keys);  // releases go to other programs now
            g_real->leave_menu_bar();
        } else {
            g_real->forget_released_keys();
            g_real->keep_modal_in_front(rw(w)->window);
        }
        queue_activate(w);
    }

    // A key let go while another window had the keyboard sent this one no release.
    void forget_released_keys() {
        uint8_t held[256];
        if (!x11_held_keys(held)) return;
        for (int scan = 0; scan < 256; scan++) {
            if (held[scan] & 0x80) continue;
            keys[scan] = 0;
            taken[scan] = false;
        }
    }

    GtkWidget* innermost_modal() const { return modal_windows.empty() ? nullptr : modal_windows.back(); }
    void modal_opened(GtkWidget* window) { modal_windows.push_back(window); }
    void modal_closed(GtkWidget* window) {
        modal_windows.erase(std::remove(modal_windows.begin(), modal_windows.end(), window), modal_windows.end());
    }
    // Another of the program's windows that becomes active while a modal window is open
    // (the window manager raises a window clicked) gives the modal window the front and
    // the keyboard back.
    void keep_modal_in_front(GtkWidget* activated) {
        if (!innermost_modal() || innermost_modal() == activated || modal_raise_idle) return;
        modal_raise_idle = g_idle_add(raise_modal, nullptr);
    }
    guint modal_raise_idle = 0;
    static gboolean raise_modal(gpointer) {
        if (!g_real) return G_SOURCE_REMOVE;
        g_real->modal_raise_idle = 0;
        if (GtkWidget* modal = g_real->innermost_modal()) gtk_window_present(GTK_WINDOW(modal));
        return G_SOURCE_REMOVE;
    }
    bool blocked_by_modal(const real_window* r) const {
        return innermost_modal() && innermost_modal() != r->window;
    }

    // Keys of a window that is not the main window: held for the key state, but never
    // the game's until released.
    void note_taken_key(int scan, bool down) {
        if (!scan) return;
        keys[scan] = down ? 0x80 : 0;
        taken[scan] = down;
    }
    static gboolean on_box_key(GtkWidget*, GdkEventKey* e, gpointer) {
        if (g_real) g_real->note_taken_key(plat_scan_from_x11_keycode(e->hardware_keycode), e->type == GDK_KEY_PRESS);
        return FALSE;
    }
    static void watch_box_keys(GtkWidget* box) {
        g_signal_connect(box, "key-press-event", G_CALLBACK(on_box_key), nullptr);
        g_signal_connect(box, "key-release-event", G_CALLBACK(on_box_key), nullptr);
    }

    static gboolean on_state(GtkWidget*, GdkEventWindowState* e, gpointer data) {
        plat_window* w = static_cast<plat_window*>(data);
        if (e->changed_mask & GDK_WINDOW_STATE_ICONIFIED) {
            rw(w)->iconified = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
            queue_activate(w);
        }
        return FALSE;
    }

    static gboolean sizemove_done(gpointer data) {
        plat_window* w = static_cast<plat_window*>(data);
        real_window* r = rw(w);
        r->sizemove_timer = 0;
        r->in_sizemove = false;
        queue(w, PLAT_EV_EXIT_SIZEMOVE);
        return G_SOURCE_REMOVE;
    }

    // X11 does not report the start and end of an interactive move or resize;
    // a change of place or size that the program did not ask for begins one,
    // and a quarter second without further change ends it.
    static gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer data) {
        plat_window* w = static_cast<plat_window*>(data);
        real_window* r = rw(w);
        int x = 0, y = 0, width = 0, height = 0;
        gtk_window_get_position(GTK_WINDOW(r->window), &x, &y);
        gtk_window_get_size(GTK_WINDOW(r->window), &width, &height);
        (void)e;
        const plat_rect now{x, y, x + width, y + height};
        const plat_rect& was = w->outer;
        if (now.left == was.left && now.top == was.top && now.right == was.right &&
            now.bottom == was.bottom)
            return FALSE;
        if (now.right - now.left != was.right - was.left && r->holder && !r->wrap_idle)
            r->wrap_idle = g_idle_add(rewrap_menu_bar, w);
        w->outer = now;
        if (!r->in_sizemove) {
            r->in_sizemove = true;
            queue(w, PLAT_EV_ENTER_SIZEMOVE);
        }
        if (r->sizemove_timer) g_source_remove(r->sizemove_timer);
        r->sizemove_timer = g_timeout_add(250, sizemove_done, w);
        return FALSE;
    }

    static gboolean rewrap_menu_bar(gpointer data) {
        plat_window* w = static_cast<plat_window*>(data);
        rw(w)->wrap_idle = 0;
        menu_bar_height(w, w->outer.right - w->outer.left);
        return G_SOURCE_REMOVE;
    }

    // A new size keeps what the picture showed at its top left; the rest is black.
    static void resize_picture(real_window* r, int width, int height) {
        if (r->picture && width == r->picture_w && height == r->picture_h) return;
        GdkWindow* area = r->area ? gtk_widget_get_window(r->area) : nullptr;
        if (!area) return;
        cairo_surface_t* p =
            gdk_window_create_similar_surface(area, CAIRO_CONTENT_COLOR, std::max(width, 1), std::max(height, 1));
        if (cairo_surface_status(p) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(p);
            return;
        }
        cairo_t* cr = cairo_create(p);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        if (r->picture) {
            cairo_set_source_surface(cr, r->picture, 0, 0);
            cairo_rectangle(cr, 0, 0, std::min(width, r->picture_w), std::min(height, r->picture_h));
            cairo_fill(cr);
            if (r->frames) r->frames->forget_picture();
            cairo_surface_destroy(r->picture);
            r->last_frame = {};
        }
        cairo_destroy(cr);
        r->picture = p;
        r->picture_w = std::max(width, 0);
        r->picture_h = std::max(height, 0);
    }

    static void on_area_size(GtkWidget*, GdkRectangle* a, gpointer data) {
        plat_window* w = static_cast<plat_window*>(data);
        resize_picture(rw(w), a->width, a->height);
        if (a->width == w->client_width && a->height == w->client_height) return;
        w->client_width = a->width;
        w->client_height = a->height;
        plat_event e;
        e.type = PLAT_EV_SIZE;
        e.width = a->width;
        e.height = a->height;
        plat_queue_event(w, e);
    }

    // The picture covers the client area (black beyond it while a new size is
    // on its way); only the part GTK asks for is copied.
    static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer data) {
        real_window* r = rw(static_cast<plat_window*>(data));
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        if (r->picture) {
            cairo_set_source_surface(cr, r->picture, 0, 0);
            cairo_rectangle(cr, 0, 0, r->picture_w, r->picture_h);
            cairo_fill(cr);
        }
        // Black where the picture does not reach.
        cairo_rectangle(cr, 0, 0, r->picture_w, r->picture_h);
        cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(r->area), gtk_widget_get_allocated_height(r->area));
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_fill(cr);
        return TRUE;
    }

    // Return and Esc in a modal dialog, as in a system dialog: Esc is Cancel, Return
    // presses the focused button, or else the default one (also from an edit field).
    static bool dialog_key(plat_window* w, GdkEventKey* e) {
        if (e->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) return false;
        if (e->keyval == GDK_KEY_Escape) {
            if (!w->control(2)) return false;
            queue_command(w, 2, PLAT_NOTIFY_CLICKED);
            return true;
        }
        if (e->keyval != GDK_KEY_Return && e->keyval != GDK_KEY_KP_Enter && e->keyval != GDK_KEY_ISO_Enter)
            return false;
        real_window* r = rw(w);
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(r->window));
        if (focus && GTK_IS_BUTTON(focus)) return false;  // GTK presses it
        if (!r->default_button) return false;
        queue_command(w, r->default_button, PLAT_NOTIFY_CLICKED);
        return true;
    }

    static gboolean on_key(GtkWidget*, GdkEventKey* e, gpointer data) {
        plat_window* w = static_cast<plat_window*>(data);
        if (!g_real) return FALSE;
        const int scan = plat_scan_from_x11_keycode(e->hardware_keycode);
        const bool down = e->type == GDK_KEY_PRESS;
        const bool repeat = down && scan && (g_real->keys[scan] & 0x80);
        if (w->dialog) {
            g_real->note_taken_key(scan, down);
            if (w->modal) return down && dialog_key(w, e);
            if (down && scan) g_real->tapped[scan] = 0x80;
            return TRUE;  // modeless key dialogs do no keyboard navigation
        }
        const bool taken = scan && g_real->taken[scan];
        if (scan) g_real->keys[scan] = down ? 0x80 : 0;
        if (scan && !down) g_real->taken[scan] = false;
        // A key a dialog took (the Return that closed it) stays out of the game, repeats
        // and release included.
        if (taken) return TRUE;
        if (down && g_real->menu_escape_pending) {
            // The Esc after one that closed a menu leaves the menu bar, as a system
            // menu does; it does not reach the window.
            g_real->leave_menu_bar();
            if (e->keyval == GDK_KEY_Escape) return TRUE;
        }
        // Alt combinations and F10 are system keys: they reach no key handler;
        // Alt keeps the menu's access keys, F10 does nothing.
        if (e->keyval == GDK_KEY_F10) return TRUE;
        if (e->state & GDK_MOD1_MASK) return FALSE;
        if (scan == 0x38 || scan == 0xB8) return FALSE;
        plat_event ev;
        ev.type = down ? PLAT_EV_KEY_DOWN : PLAT_EV_KEY_UP;
        ev.scan = scan;
        ev.vk = plat_vk_from_scan(scan);
        ev.repeat = repeat;
        if (ev.vk) plat_queue_event(w, ev);
        return TRUE;
    }

    static void on_drop(GtkWidget*, GdkDragContext* ctx, gint, gint, GtkSelectionData* sel, guint,
                        guint time, gpointer data) {
        plat_window* w = static_cast<plat_window*>(data);
        std::vector<std::string> files;
        gchar** uris = gtk_selection_data_get_uris(sel);
        for (gchar** u = uris; u && *u; u++) {
            gchar* f = g_filename_from_uri(*u, nullptr, nullptr);
            if (f) files.emplace_back(f);
            g_free(f);
        }
        g_strfreev(uris);
        gtk_drag_finish(ctx, !files.empty(), FALSE, time);
        if (files.empty() || !w->accept_drops) return;
        plat_event e;
        e.type = PLAT_EV_DROP_FILES;
        plat_queue_event(w, e, &files);
    }

    static void on_menu_item(GtkMenuItem* item, gpointer data) {
        plat_menu* m = static_cast<plat_menu*>(g_object_get_data(G_OBJECT(item), "kivo-menu"));
        const int index = GPOINTER_TO_INT(data);
        if (!m || index < 0 || index >= static_cast<int>(m->items.size())) return;
        plat_menu_item& it = m->items[index];
        // GTK has flipped the mark already; only the program sets marks.
        if (it.check != res::CHECK_NONE) g_real->menu_check_changed(m, it);
        if (m->window) queue_command(m->window, it.id, PLAT_NOTIFY_CLICKED);
    }

    // Esc closes one level of the menu, as a system menu does (GTK would close them
    // all): a submenu goes back to the menu it was opened from; the Esc that closes
    // the last menu is remembered, so that the Esc after it, which a system menu
    // takes to leave the bar, does not reach the window either.
    static gboolean on_menu_key(GtkWidget* menu, GdkEventKey* e, gpointer) {
        if (!g_real || e->keyval != GDK_KEY_Escape) return FALSE;
        GtkWidget* item = gtk_menu_get_attach_widget(GTK_MENU(menu));
        GtkWidget* parent = item ? gtk_widget_get_parent(item) : nullptr;
        if (parent && GTK_IS_MENU(parent)) {
            gtk_menu_shell_deselect(GTK_MENU_SHELL(parent));
            return TRUE;
        }
        g_real->menu_escape_pending = true;
        g_real->escaped_item = item;
        // Drawn once GTK has closed the menu and deselected the item.
        if (!g_real->escaped_idle) g_real->escaped_idle = g_idle_add(show_bar_selected, nullptr);
        return FALSE;
    }

    static gboolean show_bar_selected(gpointer) {
        if (!g_real) return G_SOURCE_REMOVE;
        g_real->escaped_idle = 0;
        if (g_real->menu_escape_pending && g_real->escaped_item)
            gtk_widget_set_state_flags(g_real->escaped_item, GTK_STATE_FLAG_PRELIGHT, FALSE);
        return G_SOURCE_REMOVE;
    }

    void leave_menu_bar() {
        menu_escape_pending = false;
        if (escaped_idle) g_source_remove(escaped_idle);
        escaped_idle = 0;
        if (escaped_item) gtk_widget_unset_state_flags(escaped_item, GTK_STATE_FLAG_PRELIGHT);
        escaped_item = nullptr;
    }

    static void on_menu_show(GtkWidget*, gpointer data) {
        plat_menu* m = static_cast<plat_menu*>(data);
        if (g_real) g_real->leave_menu_bar();
        if (!g_real || g_real->menu_open || !m->window) return;
        g_real->menu_open = true;
        queue(m->window, PLAT_EV_INIT_MENU);
    }

    static void on_menu_bar_done(GtkMenuShell*, gpointer data) {
        plat_menu* m = static_cast<plat_menu*>(data);
        if (!g_real || !g_real->menu_open) return;
        g_real->menu_open = false;
        if (m->window) queue(m->window, PLAT_EV_EXIT_MENU);
    }

    static void on_button(GtkButton* b, gpointer data) {
        plat_window* w = static_cast<plat_window*>(data);
        queue_command(w, GPOINTER_TO_INT(g_object_get_data(G_OBJECT(b), "kivo-id")), PLAT_NOTIFY_CLICKED);
    }

    static gboolean on_field_focus(GtkWidget* f, GdkEvent*, gpointer data) {
        plat_window* w = static_cast<plat_window*>(data);
        queue_command(w, GPOINTER_TO_INT(g_object_get_data(G_OBJECT(f), "kivo-id")), PLAT_NOTIFY_SETFOCUS);
        return FALSE;
    }

    // ---- menu
    GtkWidget* build_menu(plat_menu* m, int parent) {
        GtkWidget* shell = parent < 0 ? gtk_menu_bar_new() : gtk_menu_new();
        auto* rm = static_cast<real_menu*>(m->impl);
        for (int i = 0; i < static_cast<int>(m->items.size()); i++) {
            plat_menu_item& it = m->items[i];
            if (it.parent != parent) continue;
            GtkWidget* w = nullptr;
            std::string shortcut;
            const std::string label = mnemonic_label(valid_utf8(it.text.c_str()), &shortcut);
            if (it.kind == res::MENU_SEPARATOR) {
                w = gtk_separator_menu_item_new();
            } else if (it.kind == res::MENU_POPUP) {
                w = gtk_menu_item_new_with_mnemonic(label.c_str());
                GtkWidget* sub = build_menu(m, i);
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), sub);
                g_signal_connect(sub, "key-press-event", G_CALLBACK(on_menu_key), nullptr);
                if (parent < 0) g_signal_connect(sub, "show", G_CALLBACK(on_menu_show), m);
            } else {
                if (it.check == res::CHECK_NONE) {
                    w = gtk_menu_item_new_with_mnemonic(label.c_str());
                } else {
                    w = gtk_check_menu_item_new_with_mnemonic(label.c_str());
                    gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(w), it.check == res::CHECK_RADIO);
                    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), it.checked);
                }
                guint key;
                GdkModifierType mods;
                shortcut_accel(shortcut, &key, &mods);
                if (key) {
                    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(w)); child && GTK_IS_ACCEL_LABEL(child))
                        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(child), key, mods);
                }
                g_object_set_data(G_OBJECT(w), "kivo-menu", m);
                rm->handlers[i] = g_signal_connect(w, "activate", G_CALLBACK(on_menu_item), GINT_TO_POINTER(i));
            }
            it.widget = w;
            gtk_menu_shell_append(GTK_MENU_SHELL(shell), w);
        }
        return shell;
    }

    void menu_check_changed(plat_menu* m, plat_menu_item& item) override {
        auto* rm = static_cast<real_menu*>(m->impl);
        if (!rm || !item.widget || !GTK_IS_CHECK_MENU_ITEM(item.widget)) return;
        const int index = static_cast<int>(&item - m->items.data());
        const gulong h = rm->handlers[index];
        if (h) g_signal_handler_block(item.widget, h);
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item.widget), item.checked);
        if (h) g_signal_handler_unblock(item.widget, h);
    }

    // ---- windows
    static void set_icon(GtkWindow* win) {
        GList* list = nullptr;
        for (int size : {16, 32, 48}) {
            std::vector<uint32_t> argb(static_cast<size_t>(size) * size);
            if (!res::icon_pixels(res::ICON_MAIN, size, argb.data())) continue;
            GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
            if (!p) continue;
            guchar* px = gdk_pixbuf_get_pixels(p);
            const int stride = gdk_pixbuf_get_rowstride(p);
            for (int y = 0; y < size; y++)
                for (int x = 0; x < size; x++) {
                    const uint32_t c = argb[static_cast<size_t>(y) * size + x];
                    guchar* d = px + y * stride + x * 4;
                    d[0] = (c >> 16) & 0xFF, d[1] = (c >> 8) & 0xFF, d[2] = c & 0xFF, d[3] = c >> 24;
                }
            list = g_list_append(list, p);
        }
        gtk_window_set_icon_list(win, list);
        g_list_free_full(list, g_object_unref);
    }

    bool window_create(plat_window* w) override {
        auto* r = new (std::nothrow) real_window;
        if (!r) return false;
        w->impl = r;
        r->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        g_object_ref(r->window);
        GtkWindow* win = GTK_WINDOW(r->window);
        gtk_window_set_title(win, valid_utf8(w->title.c_str()).c_str());
        set_icon(win);
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_container_add(GTK_CONTAINER(r->window), box);
        if (w->menu) {
            auto* rm = new (std::nothrow) real_menu;
            if (!rm) return false;
            rm->handlers.assign(w->menu->items.size(), 0);
            w->menu->impl = rm;
            rm->bar = build_menu(w->menu, -1);
            GList* tops = gtk_container_get_children(GTK_CONTAINER(rm->bar));
            for (GList* t = tops; t; t = t->next) rm->tops.push_back(GTK_WIDGET(t->data));
            g_list_free(tops);
            rm->row_of.assign(rm->tops.size(), 0);
            GtkWidget* rows = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
            rm->rows.push_back(rm->bar);
            while (rm->rows.size() < std::max<size_t>(rm->tops.size(), 1)) rm->rows.push_back(gtk_menu_bar_new());
            for (GtkWidget* row : rm->rows) {
                gtk_style_context_add_class(gtk_widget_get_style_context(row), "kivo-menu-bar");
                g_signal_connect(row, "deactivate", G_CALLBACK(on_menu_bar_done), w->menu);
                gtk_box_pack_start(GTK_BOX(rows), row, FALSE, FALSE, 0);
            }
            // The rows wrap to the window's width (wrap_menu_bar); the holder lets
            // the window be narrower than a row until they have wrapped again.
            r->holder = gtk_scrolled_window_new(nullptr, nullptr);
            gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(r->holder), GTK_POLICY_EXTERNAL, GTK_POLICY_NEVER);
            gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(r->holder), TRUE);
            gtk_container_add(GTK_CONTAINER(r->holder), rows);
            gtk_box_pack_start(GTK_BOX(box), r->holder, FALSE, FALSE, 0);
        }
        r->area = gtk_drawing_area_new();
        gtk_widget_set_size_request(r->area, 1, 1);
        gtk_box_pack_start(GTK_BOX(box), r->area, TRUE, TRUE, 0);
        gtk_widget_show_all(box);
        // The frame the program measures holds the bar on one row.
        for (size_t i = 1; r->holder && i < static_cast<real_menu*>(w->menu->impl)->rows.size(); i++)
            gtk_widget_hide(static_cast<real_menu*>(w->menu->impl)->rows[i]);
        r->menubar_height = menu_bar_height(w, -1);
        const int ow = w->outer.right - w->outer.left, oh = w->outer.bottom - w->outer.top;
        w->client_width = ow;
        w->client_height = std::max(0, oh - r->menubar_height);
        const int real_oh = w->client_height + menu_bar_height(w, ow);
        w->outer.bottom = w->outer.top + real_oh;
        gtk_window_set_default_size(win, ow, real_oh);
        gtk_window_move(win, w->outer.left, w->outer.top);
        // Realised now (not yet shown), so that the picture has its surface from the start.
        gtk_widget_realize(r->area);
        resize_picture(r, w->client_width, w->client_height);
        g_signal_connect(r->window, "delete-event", G_CALLBACK(on_delete), w);
        g_signal_connect(r->window, "notify::is-active", G_CALLBACK(on_active), w);
        g_signal_connect(r->window, "window-state-event", G_CALLBACK(on_state), w);
        g_signal_connect(r->window, "configure-event", G_CALLBACK(on_configure), w);
        g_signal_connect(r->window, "key-press-event", G_CALLBACK(on_key), w);
        g_signal_connect(r->window, "key-release-event", G_CALLBACK(on_key), w);
        g_signal_connect(r->window, "drag-data-received", G_CALLBACK(on_drop), w);
        g_signal_connect(r->area, "size-allocate", G_CALLBACK(on_area_size), w);
        g_object_ref(r->area);
        g_signal_connect(r->window, "destroy", G_CALLBACK(on_destroyed), w);
        g_signal_connect(r->area, "draw", G_CALLBACK(on_draw), w);
        return true;
    }

    void window_destroy(plat_window* w) override {
        real_window* r = rw(w);
        if (!r) return;
        if (w->menu) leave_menu_bar();
        if (r->sizemove_timer) g_source_remove(r->sizemove_timer);
        if (r->wrap_idle) g_source_remove(r->wrap_idle);
        r->frames.reset();
        if (r->picture) cairo_surface_destroy(r->picture);
        if (r->window) {
            modal_closed(r->window);
            g_signal_handlers_disconnect_by_data(r->window, w);
            if (r->area) g_signal_handlers_disconnect_by_data(r->area, w);
            gtk_widget_destroy(r->window);
            g_object_unref(r->window);
            if (r->area) g_object_unref(r->area);
        }
        if (w->menu && w->menu->impl) {
            delete static_cast<real_menu*>(w->menu->impl);
            w->menu->impl = nullptr;
            for (plat_menu_item& it : w->menu->items) it.widget = nullptr;
            menu_open = false;
        }
        for (plat_control& c : w->controls) c.widget = nullptr;
        delete r;
        w->impl = nullptr;
    }

    void window_set_title(plat_window* w) override {
        real_window* r = rw(w);
        if (!r || r->gone) return;
        gtk_window_set_title(GTK_WINDOW(r->window), valid_utf8(w->title.c_str()).c_str());
        if (w->dialog) fit_caption(r);
    }

    // A window manager writes a dialog's caption on its title bar beside a few
    // buttons, commonly in bold type: a dialog narrower than that would show the
    // caption cut. It is made wide enough for the caption in bold and room for an
    // icon and three buttons, each a square about as high as such a bar.
    static void fit_caption(real_window* r) {
        const char* caption = gtk_window_get_title(GTK_WINDOW(r->window));
        PangoLayout* layout = gtk_widget_create_pango_layout(r->window, caption ? caption : "");
        PangoFontDescription* bold = pango_font_description_copy(
            pango_context_get_font_description(pango_layout_get_context(layout)));
        pango_font_description_set_weight(bold, PANGO_WEIGHT_BOLD);
        pango_layout_set_font_description(layout, bold);
        pango_font_description_free(bold);
        int text_width = 0, text_height = 0;
        pango_layout_get_pixel_size(layout, &text_width, &text_height);
        g_object_unref(layout);
        const int bar = text_height + 6;
        gtk_widget_set_size_request(r->window, text_width + 4 * bar + 16, -1);
    }

    // The height of the menu bar wrapped to a width (-1: as it is now); 0 without one.
    static int menu_bar_height(plat_window* w, int width) {
        real_window* r = rw(w);
        if (!r || !r->holder || !w->menu || !w->menu->impl) return 0;
        auto* rm = static_cast<real_menu*>(w->menu->impl);
        if (width >= 0 && !(g_real && g_real->menu_open)) wrap_menu_bar(rm, width);
        int minimum = 0, natural = 0;
        gtk_widget_get_preferred_height(r->holder, &minimum, &natural);
        return std::max(minimum, natural);
    }

    // The outer size asked for is the client size plus the frame the program
    // measured, with the bar on one row; where the bar wraps at this width the
    // window grows by the extra rows, so that the client area keeps its size.
    void window_move(plat_window* w, int x, int y, int ow, int oh) override {
        real_window* r = rw(w);
        if (!r) return;
        GtkWindow* win = GTK_WINDOW(r->window);
        const int cw = ow, ch = std::max(0, oh - r->menubar_height);
        if (!w->dialog) oh = ch + menu_bar_height(w, ow);
        if (x != w->outer.left || y != w->outer.top) gtk_window_move(win, x, y);
        gtk_window_resize(win, ow, oh);
        w->outer = {x, y, x + ow, y + oh};
        if (w->dialog) return;
        if (cw == w->client_width && ch == w->client_height) return;
        // Sent at once with the size asked for; the window system's answer, if
        // it differs, comes as another size event.
        w->client_width = cw;
        w->client_height = ch;
        resize_picture(r, cw, ch);
        plat_event e;
        e.type = PLAT_EV_SIZE;
        e.width = cw;
        e.height = ch;
        plat_deliver(w, e);
    }

    void window_show(plat_window* w) override {
        real_window* r = rw(w);
        if (!r || r->gone) return;
        gtk_widget_show_all(r->window);
        // GTK would give the first field the focus; a modeless key dialog starts
        // with no field chosen, so its first key goes to the dialog's own target.
        if (w->dialog && !w->modal) gtk_window_set_focus(GTK_WINDOW(r->window), nullptr);
    }

    void window_accept_drops(plat_window* w, bool accept) override {
        real_window* r = rw(w);
        if (!r) return;
        if (accept) {
            gtk_drag_dest_set(r->window, GTK_DEST_DEFAULT_ALL, nullptr, 0, GDK_ACTION_COPY);
            gtk_drag_dest_add_uri_targets(r->window);
        } else {
            gtk_drag_dest_unset(r->window);
        }
    }

    void window_to_front(plat_window* w) override {
        if (real_window* r = rw(w); r && !r->gone) gtk_window_present(GTK_WINDOW(r->window));
    }

    // Not while a modal window of the program stands over it.
    bool window_is_active(plat_window* w) override {
        real_window* r = rw(w);
        return r && !r->gone && gtk_window_is_active(GTK_WINDOW(r->window)) && !r->iconified &&
               !blocked_by_modal(r);
    }

    void window_focus(plat_window* w) override { window_to_front(w); }

    // ---- loop
    // One pass of GLib's loop per source that is ready: the pass that finds none
    // is the only check (asking first, then dispatching, took two passes).
    //
    // A wait that ran out with nothing ready has just polled every source: the pass
    // right after it does not poll them again (what comes in the meantime ends the
    // next wait at once).
    bool polled_by_wait = false;
    void poll_system() override {
        if (polled_by_wait) {
            polled_by_wait = false;
            return;
        }
        for (int budget = 256; budget > 0 && g_main_context_iteration(nullptr, FALSE); budget--) {
        }
    }

    static gboolean wake(gpointer data) {
        *static_cast<guint*>(data) = 0;
        return G_SOURCE_REMOVE;
    }

    void wait_system(unsigned max_ms) override {
        polled_by_wait = false;
        if (gtk_events_pending()) return;
        guint source = g_timeout_add(std::max(1u, max_ms), wake, &source);
        gtk_main_iteration_do(TRUE);
        if (source) g_source_remove(source);
    }

    // One pass of GLib's loop that blocks in the poll for at most max_us (GLib's own
    // timeouts count in whole milliseconds): what arrives is dispatched, and GTK's
    // handlers queue it for the next pump.
    //
    // A processor left idle takes some tens of microseconds to wake up (more on a
    // busy machine), so a wait that runs out ends that much after its time. The
    // poll asks to end earlier by the lateness learnt from the waits before,
    // once per wait: the caller polls what is left rather than be woken twice.
    std::vector<GPollFD> poll_fds;
    plat_detail::wake_lateness lateness;
    static int poll_for(GPollFD* fds, gint count, int64_t ns) {
        const timespec t{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        static_assert(sizeof(GPollFD) == sizeof(pollfd), "GLib's poll records are poll(2)'s");
        return ppoll(reinterpret_cast<pollfd*>(fds), static_cast<nfds_t>(count), &t, nullptr);
    }
    void wait_system_us(unsigned max_us) override {
        polled_by_wait = false;
        GMainContext* context = g_main_context_default();
        if (!g_main_context_acquire(context)) return;
        gint priority = 0;
        const bool ready = g_main_context_prepare(context, &priority);
        gint timeout_ms = 0;
        gint count = 0;
        while ((count = g_main_context_query(context, priority, &timeout_ms, poll_fds.data(),
                                             static_cast<gint>(poll_fds.size()))) >
               static_cast<gint>(poll_fds.size()))
            poll_fds.resize(static_cast<size_t>(count));
        int64_t wait_ns = ready ? 0 : int64_t{max_us} * 1000;
        if (timeout_ms >= 0) wait_ns = std::min(wait_ns, int64_t{timeout_ms} * 1000000);
        wait_ns -= lateness.early_ns();
        if (wait_ns > 0) {
            const int64_t end = counter() + wait_ns;
            if (poll_for(poll_fds.data(), count, wait_ns) == 0) lateness.ended(counter() - end);
        } else {
            poll_for(poll_fds.data(), count, 0);
        }
        const bool any_ready = g_main_context_check(context, priority, poll_fds.data(), count);
        if (any_ready) g_main_context_dispatch(context);
        g_main_context_release(context);
        polled_by_wait = !any_ready;
    }

    bool menu_loop_active() override { return menu_open; }

    // ---- message box
    static void on_box_done(GtkDialog*, gint, gpointer data) { *static_cast<bool*>(data) = true; }
    static void on_box_destroyed(GtkWidget*, gpointer data) { *static_cast<bool*>(data) = true; }

    // A text of "name<tab>value" lines, as the cartridge report, in two columns:
    // false when a line has neither a tab nor a "name: " to split at.
    static bool text_columns(const std::string& text, std::vector<std::pair<std::string, std::string>>* rows) {
        bool tab_seen = false;
        size_t start = 0;
        while (start <= text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(start, end - start);
            if (line.empty() && end == text.size()) break;
            size_t split = line.find('\t');
            size_t value = split;
            if (split != std::string::npos) {
                tab_seen = true;
            } else if ((split = line.find(": ")) != std::string::npos) {
                value = ++split;
            } else {
                return false;
            }
            std::string name = line.substr(0, split);
            while (!name.empty() && name.back() == ' ') name.pop_back();
            value = line.find_first_not_of("\t ", value);
            rows->emplace_back(name, value == std::string::npos ? std::string() : line.substr(value));
            start = end + 1;
        }
        return tab_seen && rows->size() >= 2;
    }

    static void show_in_columns(GtkWidget* box, const std::vector<std::pair<std::string, std::string>>& rows) {
        GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box));
        GList* labels = gtk_container_get_children(GTK_CONTAINER(area));
        for (GList* l = labels; l; l = l->next) {
            gtk_widget_set_no_show_all(GTK_WIDGET(l->data), TRUE);
            gtk_widget_hide(GTK_WIDGET(l->data));
        }
        g_list_free(labels);
        GtkWidget* grid = gtk_grid_new();
        gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
        gtk_grid_set_row_spacing(GTK_GRID(grid), 2);
        for (size_t i = 0; i < rows.size(); i++) {
            for (int column = 0; column < 2; column++) {
                const std::string& t = column ? rows[i].second : rows[i].first;
                GtkWidget* label = gtk_label_new(valid_utf8(t.c_str()).c_str());
                gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
                gtk_grid_attach(GTK_GRID(grid), label, column, static_cast<int>(i), 1, 1);
            }
        }
        gtk_box_pack_start(GTK_BOX(area), grid, FALSE, FALSE, 0);
    }

    // Modal and transient for the owner: GTK's grab then sends every click and key
    // of the program's windows to the box (a modal dialog's grab would otherwise
    // keep them from it), and the window manager keeps it above its owner.
    void message_box(plat_window* owner, const char* caption, const char* text) override {
        real_window* o = rw(owner);
        GtkWindow* parent = o && o->window ? GTK_WINDOW(o->window) : nullptr;
        GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER, GTK_BUTTONS_OK,
                                                "%s", valid_utf8(text).c_str());
        if (!box) return;
        g_object_ref(box);  // it may be destroyed inside the loop (the close box)
        gtk_window_set_title(GTK_WINDOW(box), valid_utf8(caption).c_str());
        // Tab stops in a proportional font leave such columns ragged.
        std::vector<std::pair<std::string, std::string>> rows;
        if (text_columns(text, &rows)) show_in_columns(box, rows);
        gtk_window_set_position(GTK_WINDOW(box), parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
        set_icon(GTK_WINDOW(box));
        bool done = false;
        g_signal_connect(box, "response", G_CALLBACK(on_box_done), &done);
        g_signal_connect(box, "destroy", G_CALLBACK(on_box_destroyed), &done);
        GtkWidget* outer = open_box;
        open_box = box;
        watch_box_keys(box);
        modal_opened(box);
        gtk_widget_show_all(box);
        gtk_window_present(GTK_WINDOW(box));
        plat_run_loop_until(&done);
        modal_closed(box);
        open_box = outer;
        g_signal_handlers_disconnect_by_data(box, &done);
        gtk_widget_destroy(box);
        g_object_unref(box);
        // The keyboard goes back to the window the box stood over.
        if (parent && gtk_widget_get_visible(GTK_WIDGET(parent))) gtk_window_present(parent);
    }

    // ---- dialogs
    bool dialog_create(plat_window* w, const res::dialog_resource& r) override {
        auto* d = new (std::nothrow) real_window;
        if (!d) return false;
        w->impl = d;
        d->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        g_object_ref(d->window);
        GtkWindow* win = GTK_WINDOW(d->window);
        gtk_window_set_title(win, valid_utf8(r.caption).c_str());
        gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_DIALOG);
        gtk_window_set_resizable(win, FALSE);
        gtk_style_context_add_class(gtk_widget_get_style_context(d->window), "kivo-dialog");
        if (w->owner && rw(w->owner)) gtk_window_set_transient_for(win, GTK_WINDOW(rw(w->owner)->window));
        if (w->modal) {
            gtk_window_set_modal(win, TRUE);
            modal_opened(d->window);
        }
        d->fixed = gtk_fixed_new();
        gtk_widget_set_size_request(d->fixed, res::dialog_x_pixels(r.width), res::dialog_y_pixels(r.height));
        gtk_container_add(GTK_CONTAINER(d->window), d->fixed);
        for (int i = 0; i < r.count; i++) {
            const res::control_resource& cr = r.controls[i];
            plat_control& c = w->controls[i];
            GtkWidget* widget = nullptr;
            GtkWidget* placed = nullptr;
            switch (cr.kind) {
            case res::CONTROL_STATIC:
                widget = gtk_label_new(valid_utf8(cr.text).c_str());
                gtk_label_set_xalign(GTK_LABEL(widget), 0.0f);
                break;
            case res::CONTROL_EDIT:
                widget = gtk_entry_new();
                gtk_entry_set_width_chars(GTK_ENTRY(widget), 1);
                g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_field_focus), w);
                break;
            case res::CONTROL_LISTBOX: {
                widget = gtk_list_box_new();
                gtk_list_box_set_selection_mode(GTK_LIST_BOX(widget), GTK_SELECTION_SINGLE);
                placed = gtk_scrolled_window_new(nullptr, nullptr);
                gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(placed), GTK_SHADOW_IN);
                gtk_container_add(GTK_CONTAINER(placed), widget);
                g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_field_focus), w);
                break;
            }
            case res::CONTROL_BUTTON:
                widget = gtk_button_new_with_label(valid_utf8(cr.text).c_str());
                g_signal_connect(widget, "clicked", G_CALLBACK(on_button), w);
                if (w->modal && cr.id == r.default_button) {
                    gtk_widget_set_can_default(widget, TRUE);
                    d->default_button = cr.id;
                }
                break;
            }
            g_object_set_data(G_OBJECT(widget), "kivo-id", GINT_TO_POINTER(cr.id));
            if (!placed) placed = widget;
            gtk_widget_set_size_request(placed, res::dialog_x_pixels(cr.width), res::dialog_y_pixels(cr.height));
            gtk_fixed_put(GTK_FIXED(d->fixed), placed, res::dialog_x_pixels(cr.x), res::dialog_y_pixels(cr.y));
            c.widget = widget;
        }
        if (d->default_button) {
            // Drawn as the default button.
            if (plat_control* c = w->control(d->default_button))
                gtk_window_set_default(win, static_cast<GtkWidget*>(c->widget));
        }
        g_signal_connect(d->window, "delete-event", G_CALLBACK(on_delete), w);
        g_signal_connect(d->window, "key-press-event", G_CALLBACK(on_key), w);
        g_signal_connect(d->window, "key-release-event", G_CALLBACK(on_key), w);
        g_signal_connect(d->window, "notify::is-active", G_CALLBACK(on_dialog_active), w);
        g_signal_connect(d->window, "destroy", G_CALLBACK(on_destroyed), w);
        fit_caption(d);
        w->outer = {0, 0, res::dialog_x_pixels(r.width), res::dialog_y_pixels(r.height)};
        w->client_width = w->outer.right;
        w->client_height = w->outer.bottom;
        return true;
    }

    static void on_dialog_active(GObject*, GParamSpec*, gpointer data) {
        plat_window* w = static_cast<plat_window*>(data);
        if (!g_real) return;
        if (!gtk_window_is_active(GTK_WINDOW(rw(w)->window))) {
            std::memset(g_real->keys, 0, sizeof g_real->keys);
            std::memset(g_real->tapped, 0, sizeof g_real->tapped);
        } else {
            g_real->keep_modal_in_front(rw(w)->window);
        }
    }

    // GTK destroys a top-level window whose X window another client destroyed. The
    // layer's window ends with it, through the message loop as its close box would
    // end it (a dialog's Cancel): its timers and the pointers to it go too. Until
    // then its controls are no more, and it is never active.
    static void on_destroyed(GtkWidget*, gpointer data) {
        plat_window* w = static_cast<plat_window*>(data);
        real_window* r = rw(w);
        if (!r || r->gone) return;
        r->gone = true;
        r->fixed = nullptr;
        r->holder = nullptr;
        for (plat_control& c : w->controls) c.widget = nullptr;
        if (w->menu) {
            if (g_real) g_real->leave_menu_bar();
            for (plat_menu_item& it : w->menu->items) it.widget = nullptr;
        }
        if (g_real) g_real->modal_closed(r->window);
        if (w->dialog) queue_command(w, 2, PLAT_NOTIFY_CLICKED);
        else queue(w, PLAT_EV_CLOSE);
    }

    // An edit field holds bytes, such as a folder name in no particular encoding:
    // it shows them through GLib's file name conversion and, unless the user has
    // changed what it shows, hands back the very bytes it was given.
    static constexpr const char* shown_key = "kivo-shown";
    void control_set_text(plat_window*, plat_control& c) override {
        if (!c.widget) return;
        if (GTK_IS_ENTRY(c.widget)) {
            gchar* shown = g_filename_display_name(c.text.c_str());
            gtk_entry_set_text(GTK_ENTRY(c.widget), shown);
            g_object_set_data_full(G_OBJECT(c.widget), shown_key, shown, g_free);
            return;
        }
        const std::string t = valid_utf8(c.text.c_str());
        if (GTK_IS_LABEL(c.widget)) gtk_label_set_text(GTK_LABEL(c.widget), t.c_str());
        else if (GTK_IS_BUTTON(c.widget)) gtk_button_set_label(GTK_BUTTON(c.widget), t.c_str());
    }
    void control_get_text(plat_window*, plat_control& c) override {
        if (!c.widget || !GTK_IS_ENTRY(c.widget)) return;
        const gchar* now = gtk_entry_get_text(GTK_ENTRY(c.widget));
        const auto* shown = static_cast<const gchar*>(g_object_get_data(G_OBJECT(c.widget), shown_key));
        if (shown && std::strcmp(now, shown) == 0) return;  // unedited: c.text keeps the bytes
        gsize length = 0;
        if (gchar* bytes = g_filename_from_utf8(now, -1, nullptr, &length, nullptr)) {
            c.text.assign(bytes, length);
            g_free(bytes);
        } else {
            c.text = now;
        }
    }
    void control_set_readonly(plat_window*, plat_control& c) override {
        if (c.widget && GTK_IS_ENTRY(c.widget)) gtk_editable_set_editable(GTK_EDITABLE(c.widget), !c.readonly);
    }
    void control_focus(plat_window*, plat_control& c) override {
        if (c.widget) gtk_widget_grab_focus(GTK_WIDGET(c.widget));
    }
    void list_changed(plat_window*, plat_control& c) override {
        if (!c.widget || !GTK_IS_LIST_BOX(c.widget)) return;
        GtkListBox* list = GTK_LIST_BOX(c.widget);
        GList* rows = gtk_container_get_children(GTK_CONTAINER(list));
        for (GList* r = rows; r; r = r->next) gtk_widget_destroy(GTK_WIDGET(r->data));
        g_list_free(rows);
        for (const std::string& item : c.items) {
            GtkWidget* label = gtk_label_new(valid_utf8(item.c_str()).c_str());
            gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
            gtk_list_box_insert(list, label, -1);
        }
        gtk_widget_show_all(GTK_WIDGET(c.widget));
        if (c.selection >= 0)
            gtk_list_box_select_row(list, gtk_list_box_get_row_at_index(list, c.selection));
    }
    void list_read_selection(plat_window*, plat_control& c) override {
        if (!c.widget || !GTK_IS_LIST_BOX(c.widget)) return;
        GtkListBoxRow* row = gtk_list_box_get_selected_row(GTK_LIST_BOX(c.widget));
        c.selection = row ? gtk_list_box_row_get_index(row) : -1;
    }

    // ---- open-file dialog
    struct chooser_state {
        bool done = false;
        plat_file_result result = PLAT_FILE_CANCELLED;
        std::string default_extension;
        std::string path;
    };
    // Only an existing file is accepted: any other name leaves the chooser open,
    // as the file-must-exist rule asks. A name typed without its extension gets
    // the default one if that file exists.
    static void on_chooser(GtkDialog* dialog, gint response, gpointer data) {
        auto* s = static_cast<chooser_state*>(data);
        if (response != GTK_RESPONSE_ACCEPT) {
            s->result = PLAT_FILE_CANCELLED;
            s->done = true;
            return;
        }
        gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        if (!f) {  // not a file of this machine's file system
            s->result = PLAT_FILE_FAILED;
            s->done = true;
            return;
        }
        std::string chosen = f;
        g_free(f);
        if (!g_file_test(chosen.c_str(), G_FILE_TEST_IS_REGULAR) && !s->default_extension.empty()) {
            const std::string with = chosen + "." + s->default_extension;
            if (g_file_test(with.c_str(), G_FILE_TEST_IS_REGULAR)) chosen = with;
        }
        if (!g_file_test(chosen.c_str(), G_FILE_TEST_IS_REGULAR)) return;
        s->path = chosen;
        s->result = PLAT_FILE_CHOSEN;
        s->done = true;
    }

    plat_file_result open_file(plat_window* owner, const plat_file_filter* filters, int count,
                               const char* start_folder, const char* default_extension,
                               std::string* path) override {
        GtkWindow* parent = owner && rw(owner) ? GTK_WINDOW(rw(owner)->window) : nullptr;
        GtkWidget* chooser = gtk_file_chooser_dialog_new("Open", parent, GTK_FILE_CHOOSER_ACTION_OPEN,
                                                         "_Cancel", GTK_RESPONSE_CANCEL, "_Open",
                                                         GTK_RESPONSE_ACCEPT, nullptr);
        if (!chooser) return PLAT_FILE_FAILED;
        g_object_ref(chooser);  // the close box destroys it inside the loop
        gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
        for (int i = 0; i < count; i++) {
            GtkFileFilter* f = gtk_file_filter_new();
            gtk_file_filter_set_name(f, valid_utf8(filters[i].name).c_str());
            const std::string patterns = filters[i].patterns ? filters[i].patterns : "";
            size_t start = 0;
            while (start <= patterns.size()) {
                const size_t end = std::min(patterns.find(';', start), patterns.size());
                const std::string p = patterns.substr(start, end - start);
                if (!p.empty()) gtk_file_filter_add_pattern(f, any_case(p).c_str());
                start = end + 1;
            }
            gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), f);
        }
        if (start_folder && *start_folder)
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start_folder);
        chooser_state state;
        state.default_extension = default_extension ? default_extension : "";
        g_signal_connect(chooser, "response", G_CALLBACK(on_chooser), &state);
        watch_box_keys(chooser);
        modal_opened(chooser);
        gtk_widget_show_all(chooser);
        plat_run_loop_until(&state.done);
        modal_closed(chooser);
        g_signal_handlers_disconnect_by_data(chooser, &state);
        gtk_widget_destroy(chooser);
        g_object_unref(chooser);
        if (state.result == PLAT_FILE_CHOSEN) *path = state.path;
        return state.result;
    }

    // ---- clock
    bool counter_frequency(int64_t* f) override {
        *f = 1000000000;
        return true;
    }
    int64_t counter() override {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
    }
    uint32_t time_ms() override { return static_cast<uint32_t>(counter() / 1000000); }
    void sleep_ms(unsigned ms) override {
        timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
        while (nanosleep(&t, &t) != 0) {
        }
    }
    std::string executable_path() override {
        char buffer[4096];
        const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }

    // ---- display: our surfaces are memory; a blit puts a frame into the picture
    // the client area shows and copies the changed part onto the window.
    plat_window* display_window = nullptr;
    bool display_open(plat_window* w) override {
        if (!rw(w) || !rw(w)->area) return false;
        display_window = w;
        return true;
    }
    void display_close() override { display_window = nullptr; }
    bool display_format(plat_pixel_format* f) override {
        *f = {32, 0xFF0000, 0x00FF00, 0x0000FF};
        return true;
    }
    bool display_lost() override { return false; }
    bool display_restore() override { return true; }
    int surface_pitch_pixels(int width, int bit_count) override {
        return bit_count == 16 ? (width + 1) & ~1 : width;
    }
    bool surface_lock_busy(plat_surface*) override { return false; }
    // A surface's pixels live in memory shared with the X server where it can, so
    // that a frame goes from there without a copy (x11_shared_pixels).
    uint32_t* surface_storage(plat_surface* s, size_t bytes) override {
        real_window* r = rw(display_window);
        std::unique_ptr<x11_shared_pixels> shared = r ? x11_shared_pixels::make(r->area, bytes) : nullptr;
        if (!shared) return nullptr;
        s->impl = shared.release();
        return static_cast<x11_shared_pixels*>(s->impl)->pixels();
    }
    void surface_release(plat_surface* s) override {
        delete static_cast<x11_shared_pixels*>(s->impl);
        s->impl = nullptr;
    }
    void surface_before_write(plat_surface* s) override {
        if (s->impl) static_cast<x11_shared_pixels*>(s->impl)->wait_unread();
    }
    bool surface_lost(plat_surface*) override { return false; }
    bool surface_restore(plat_surface*) override { return true; }

    // Copies the changed part of the picture onto the window at once, while the
    // emulation has its frame, and sends it to the server. Straight onto the
    // window, not through GTK's repaint: that paints into a buffer of its own
    // first and wakes GTK's frame clock for further passes of the message loop,
    // which fall into the pacer's wait for the next frame. GTK's own repaints
    // (on_draw) copy the same picture.
    static void show_now(real_window* r, const plat_rect& covered) {
        GdkWindow* area = gtk_widget_get_window(r->area);
        if (!area || !gtk_widget_is_drawable(r->area)) return;
        if (r->frames && r->frames->show(r->picture, covered)) return;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        cairo_t* cr = gdk_cairo_create(area);
        G_GNUC_END_IGNORE_DEPRECATIONS
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, r->picture, 0, 0);
        cairo_rectangle(cr, covered.left, covered.top, covered.right - covered.left, covered.bottom - covered.top);
        cairo_fill(cr);
        cairo_destroy(cr);
        gdk_display_flush(gdk_window_get_display(area));
    }

    // The same picture through cairo, where the display is not one Xlib can draw
    // on: cairo sends the surface each frame.
    static void blit_with_cairo(real_window* r, plat_surface* s, const plat_rect& dest, bool by_server,
                                const plat_detail::nearest_mapping& across, const plat_detail::nearest_mapping& down,
                                const plat_rect& covered) {
        cairo_t* cr = cairo_create(r->picture);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        const int w = covered.right - covered.left, h = covered.bottom - covered.top;
        cairo_rectangle(cr, covered.left, covered.top, w, h);
        cairo_surface_t* source = nullptr;
        if (by_server) {
            source = cairo_image_surface_create_for_data(s->bytes(), CAIRO_FORMAT_RGB24, s->width, s->height,
                                                         s->pitch_bytes());
            cairo_pattern_t* p = cairo_pattern_create_for_surface(source);
            cairo_matrix_t m;
            cairo_matrix_init(&m, across.scale, 0, 0, down.scale, across.offset, down.offset);
            cairo_pattern_set_matrix(p, &m);
            cairo_pattern_set_filter(p, CAIRO_FILTER_NEAREST);
            cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
            cairo_set_source(cr, p);
            cairo_pattern_destroy(p);
        } else {
            r->stretched.resize(static_cast<size_t>(w) * h);
            plat_detail::stretch_part(*s, dest, covered, r->stretched.data());
            source = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(r->stretched.data()),
                                                         CAIRO_FORMAT_RGB24, w, h, w * 4);
            cairo_set_source_surface(cr, source, covered.left, covered.top);
        }
        cairo_fill(cr);
        cairo_destroy(cr);
        cairo_surface_destroy(source);
    }

    static bool same_rect(const plat_rect& a, const plat_rect& b) {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    }

    // The surface goes into the picture enlarged to dest by the server, with the
    // pixels stretch() would pick; sizes where the server's scaling cannot be
    // made to match are enlarged here and sent as they are. So is a surface with
    // more pixels than the part of the window it covers (a filter's output in a
    // small window): sending the pixels shown costs less than sending them all
    // for the server to pick from. A frame the picture already shows, as a still
    // game's picture through a filter, is not sent again.
    plat_result blit(plat_surface* s, const plat_rect& dest) override {
        real_window* r = rw(display_window);
        if (!r || s->bit_count != 32) return PLAT_FAILED;
        const plat_rect covered{std::max(dest.left, 0), std::max(dest.top, 0), std::min(dest.right, r->picture_w),
                                std::min(dest.bottom, r->picture_h)};
        const bool already_shown = r->last_frame.content == s->content && same_rect(r->last_frame.dest, dest);
        if (!already_shown && r->picture && covered.right > covered.left && covered.bottom > covered.top &&
            dest.right > dest.left && dest.bottom > dest.top) {
            plat_detail::nearest_mapping across, down;
            const bool fewer_shown = static_cast<long>(covered.right - covered.left) * (covered.bottom - covered.top) <
                                     static_cast<long>(s->width) * s->height;
            const bool by_server =
                !fewer_shown &&
                plat_detail::exact_nearest_mapping(s->width, dest.left, dest.right - dest.left, &across) &&
                plat_detail::exact_nearest_mapping(s->height, dest.top, dest.bottom - dest.top, &down);
            r->last_frame = {s->content, dest};
            if (!r->frames_checked) {
                r->frames = x11_frame_path::open(r->area, r->picture);
                r->frames_checked = true;
            }
            const bool sent = r->frames && (by_server ? r->frames->enlarge(r->picture, *s, static_cast<x11_shared_pixels*>(s->impl),
                                                                          across, down, covered)
                                                      : r->frames->stretch(r->picture, *s, dest, covered));
            if (!sent) blit_with_cairo(r, s, dest, by_server, across, down, covered);
            show_now(r, covered);
        }
        shown.picture_shown(counter());
        return PLAT_OK;
    }

    bool text(plat_surface* s, int x, int y, const char* t) override {
        if (s->bit_count != 32) return false;
        cairo_surface_t* cs = cairo_image_surface_create_for_data(s->bytes(), CAIRO_FORMAT_RGB24, s->width,
                                                                  s->height, s->pitch_bytes());
        if (cairo_surface_status(cs) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(cs);
            return false;
        }
        cairo_t* cr = cairo_create(cs);
        cairo_select_font_face(cr, "Serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(cr, 11.0);
        cairo_font_extents_t fe;
        cairo_font_extents(cr, &fe);
        cairo_set_source_rgb(cr, 1.0, 0.0, 0.0);
        cairo_move_to(cr, x, y + fe.ascent);
        cairo_show_text(cr, valid_utf8(t).c_str());
        cairo_destroy(cr);
        cairo_surface_flush(cs);
        cairo_surface_destroy(cs);
        return true;
    }

    // ---- input
    // The game's keys: a key a dialog took counts only once it has been released.
    void key_state(uint8_t state[256]) override {
        for (int scan = 0; scan < 256; scan++) state[scan] = taken[scan] ? 0 : keys[scan];
    }
    // A key that went down before the dialog had the focus sent it no event; the
    // X server still knows it is held. A key pressed and let go since the last read
    // reads held once.
    void held_key_state(uint8_t state[256]) override {
        if (!x11_held_keys(state)) std::memcpy(state, keys, 256);
        for (int scan = 0; scan < 256; scan++) state[scan] |= tapped[scan];
        std::memset(tapped, 0, sizeof tapped);
    }

    bool joysticks_up() {
        if (!joystick_ready) joystick_ready = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
        if (joystick_ready) SDL_JoystickEventState(SDL_IGNORE);
        return joystick_ready;
    }
    int joystick_count() override {
        if (!joysticks_up()) return 0;
        SDL_JoystickUpdate();
        return std::max(0, SDL_NumJoysticks());
    }
    bool joystick_info(int index, plat_joystick_info* info) override {
        if (!joysticks_up() || index < 0 || index >= SDL_NumJoysticks()) return false;
        info->instance = index;
        // Joystick class in the low byte, SDL's kind of device above it.
        info->device_type = PLAT_DEVICE_JOYSTICK | (static_cast<int>(SDL_JoystickGetDeviceType(index)) << 8);
        const char* name = SDL_JoystickNameForIndex(index);
        std::snprintf(info->name, sizeof info->name, "%s", name ? name : "Joystick");
        return true;
    }
    bool joystick_open(plat_joystick* j) override {
        if (!joysticks_up()) return false;
        SDL_Joystick* s = SDL_JoystickOpen(j->info.instance);
        j->impl = s;
        return s != nullptr;
    }
    void joystick_close(plat_joystick* j) override {
        if (j->impl) SDL_JoystickClose(static_cast<SDL_Joystick*>(j->impl));
        j->impl = nullptr;
    }
    bool joystick_raw(plat_joystick* j, int* x, int* y, uint8_t buttons[32]) override {
        auto* s = static_cast<SDL_Joystick*>(j->impl);
        if (!s) return false;
        SDL_JoystickUpdate();
        if (!SDL_JoystickGetAttached(s)) return false;
        *x = SDL_JoystickNumAxes(s) > 0 ? SDL_JoystickGetAxis(s, 0) : 0;
        *y = SDL_JoystickNumAxes(s) > 1 ? SDL_JoystickGetAxis(s, 1) : 0;
        const int n = std::min(32, SDL_JoystickNumButtons(s));
        for (int i = 0; i < 32; i++) buttons[i] = i < n && SDL_JoystickGetButton(s, i) ? 0x80 : 0;
        return true;
    }

    // ---- sound
    bool sound_open(plat_detail::sound_ring* r, int mixrate) override {
        return sound && sound->open(r, mixrate);
    }
    void sound_close() override {
        if (sound) sound->close();
    }
    bool sound_alive() override { return sound && sound->alive(); }
    void sound_rest(bool rest) override {
        if (sound) sound->rest(rest);
    }
    unsigned sound_position() override { return sound ? sound->position() : 0; }
    void sound_exclusive(bool begin) override {
        if (sound) sound->exclusive(begin);
    }
};

// The program never draws with OpenGL, yet GDK's start-up on X11 probes it to pick
// its visuals, which loads the GL library (some 50 MB resident, a tenth of a
// second before the first picture). GDK_GL=disable skips the probe; a value the
// user set is kept, and one set here is taken back once GDK has read it, so that
// it is not handed on to the processes the program starts.
bool init_gtk_without_gl() {
    const bool set_here = std::getenv("GDK_GL") == nullptr;
    if (set_here) setenv("GDK_GL", "disable", 0);
    const bool ready = gtk_init_check(nullptr, nullptr);
    if (set_here) unsetenv("GDK_GL");
    return ready;
}
}  // namespace

bool platform_use_real() {
    if (!init_gtk_without_gl()) return false;
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetMainReady();
    if (SDL_Init(0) != 0) return false;
    plat_set_backend(std::unique_ptr<platform_backend>(new (std::nothrow) real_backend));
    return plat_backend() && !plat_backend()->headless();
}

GtkWidget* real_window_widget(plat_window* w) {
    return plat_window_alive(w) && rw(w) ? rw(w)->window : nullptr;
}

GtkWidget* real_menu_bar_widget(plat_menu* m) {
    return m && m->impl ? static_cast<real_menu*>(m->impl)->bar : nullptr;
}

std::vector<GtkWidget*> real_menu_bar_menus(plat_menu* m) {
    return m && m->impl ? static_cast<real_menu*>(m->impl)->tops : std::vector<GtkWidget*>();
}

GtkWidget* real_menu_item_widget(plat_menu* m, int id) {
    if (!m || !m->impl) return nullptr;
    plat_menu_item* it = m->item(id);
    return it ? static_cast<GtkWidget*>(it->widget) : nullptr;
}

GtkWidget* real_message_box_widget() { return g_real ? g_real->open_box : nullptr; }

GtkWidget* real_control_widget(plat_window* dialog, int control) {
    if (!plat_window_alive(dialog)) return nullptr;
    plat_control* c = dialog->control(control);
    return c ? static_cast<GtkWidget*>(c->widget) : nullptr;
}
