// The layer's common half: handles, the event queue, the message loop and its
// nested loops, timers, menus and dialog models, surfaces and input devices.
// Everything that differs between the real and the headless backend goes
// through platform_backend.
#include <algorithm>
#include <cstring>
#include <deque>
#include <new>

#include <unistd.h>

#include "internal.h"

namespace {

// Created on first use by plat_backend as the headless backend, and replaced only through
// plat_set_backend, which first closes everything the old one holds.
std::unique_ptr<platform_backend> g_backend;

// The file names are kept as owned strings rather than in event.files, because the caller's
// pointers need not outlive plat_queue_event; dispatch rebuilds the pointer array from them just
// before delivery.
struct queued_event {
    plat_window* window;
    plat_event event;
    std::vector<std::string> files;
};

// First in, first out. bury drops a window's entries, and plat_timer_stop drops a stopped timer's
// entries, so nothing queued reaches a dead window or a stopped timer.
std::deque<queued_event> g_queue;
// Set by plat_post_quit. It ends nested loops and the menu loop at once, and stays set until
// plat_pump_one reports the quit, so every nested loop unwinds before the top level sees it.
bool g_quit_pending = false;
int g_quit_code = 0;

// Newest last matters: plat_innermost_modal and plat_message_box_owner scan from the back to find
// the most recently opened modal dialog.
std::vector<plat_window*> g_windows;  // live, newest last
// Destroyed windows, oldest first. One is freed only when no handler or nested
// loop can still be running on it (g_busy is 0), and the newest few are kept a
// while longer, so that a handle kept after its window's end does not at once
// name the next window made at the same address.
std::vector<plat_window*> g_graveyard;
// With 11 buried windows and g_busy at 0, free_buried_windows deletes the oldest 3 and keeps 8.
constexpr size_t graveyard_kept = 8;
// Raised around each handler call and for the whole of a nested loop; while it is above 0, no
// buried window is deleted, so a pointer held by a running handler stays readable.
int g_busy = 0;  // window procedures, timer procedures and nested loops running now
std::vector<plat_menu*> g_menus;
std::vector<plat_surface*> g_surfaces;
// Only ever grows, so two equal content numbers mean no write happened in between.
uint64_t g_surface_contents = 0;  // the last content number given to a surface
std::vector<plat_keyboard*> g_keyboards;
std::vector<plat_joystick*> g_joysticks;
// Only one main window exists at a time: plat_window_create refuses a second while this is set,
// and plat_window_destroy clears it.
plat_window* g_main_window = nullptr;
bool g_display_open = false;
// Cleared when that window is destroyed, after which plat_surface_blit fails instead of drawing.
plat_window* g_display_window = nullptr;

// A null handle is never contained. Membership in the live list is how every handle is checked
// before use.
template <class T>
bool contains(const std::vector<T*>& v, const T* p) {
    return p && std::find(v.begin(), v.end(), p) != v.end();
}

template <class T>
void remove_from(std::vector<T*>& v, const T* p) {
    v.erase(std::remove(v.begin(), v.end(), p), v.end());
}

// Deletes objects without telling any backend, so plat_set_backend releases them through the old
// backend first. Graveyard windows are deleted here whatever g_busy is.
void free_everything() {
    for (plat_window* w : g_windows) delete w;
    for (plat_window* w : g_graveyard) delete w;
    for (plat_menu* m : g_menus) delete m;
    for (plat_surface* s : g_surfaces) delete s;
    for (plat_keyboard* k : g_keyboards) delete k;
    for (plat_joystick* j : g_joysticks) delete j;
    g_windows.clear();
    g_graveyard.clear();
    g_menus.clear();
    g_surfaces.clear();
    g_keyboards.clear();
    g_joysticks.clear();
    g_queue.clear();
    g_quit_pending = false;
    g_quit_code = 0;
    g_main_window = nullptr;
    g_display_open = false;
    g_display_window = nullptr;
}

// Subtracting in uint32_t and casting to int32_t keeps the test right across clock wraparound:
// with now 5 and next_due 0xFFFFFFF0, now - due is 21, so the timer is due. The next due time
// counts from now, not from the old due time, so a timer fired late at 350 with period 100 and due
// 300 next falls due at 450, and missed periods are dropped. A timer already queued is skipped, so
// at most one event per timer waits in the queue.
void queue_due_timers() {
    const uint32_t now = plat_backend()->time_ms();
    for (plat_window* w : g_windows) {
        for (plat_timer& t : w->timers) {
            if (t.queued || static_cast<int32_t>(now - t.next_due_ms) < 0) continue;
            t.queued = true;
            t.next_due_ms = now + t.period_ms;
            plat_event e;
            e.type = PLAT_EV_TIMER;
            e.timer = t.id;
            g_queue.push_back({w, e, {}});
        }
    }
}

// Timers already queued are ignored, since they cannot fire again until dispatched. With cap 10
// and a timer due in 3 ms, the result is 3; an overdue timer gives 0, so the caller does not wait.
unsigned ms_to_next_timer(unsigned cap) {
    const uint32_t now = plat_backend()->time_ms();
    unsigned best = cap;
    for (plat_window* w : g_windows)
        for (plat_timer& t : w->timers) {
            if (t.queued) continue;
            const int32_t left = static_cast<int32_t>(t.next_due_ms - now);
            best = std::min(best, left <= 0 ? 0u : static_cast<unsigned>(left));
        }
    return best;
}

void run_menu_loop();

// Runs only when no handler or nested loop is active. Windows past the newest graveyard_kept are
// deleted from the front, because the oldest burials come first.
void free_buried_windows() {
    if (g_busy != 0 || g_graveyard.size() <= graveyard_kept) return;
    const size_t n = g_graveyard.size() - graveyard_kept;
    for (size_t i = 0; i < n; i++) delete g_graveyard[i];
    g_graveyard.erase(g_graveyard.begin(), g_graveyard.begin() + static_cast<long>(n));
}

// A window destroyed after its event was queued gets nothing. A timer event with a procedure goes
// to that procedure alone and clears queued so the timer can fire again; any other timer event
// falls through to the window procedure.
void dispatch(queued_event& q) {
    plat_window* w = q.window;
    if (!plat_window_alive(w)) return;
    if (q.event.type == PLAT_EV_TIMER) {
        for (plat_timer& t : w->timers) {
            if (t.id != q.event.timer) continue;
            t.queued = false;
            if (t.proc) {
                g_busy++;
                t.proc(w, t.id);
                g_busy--;
                return;
            }
            break;
        }
    }
    // names must live until plat_deliver returns, because event.files points into it and into
    // q.files; a handler that keeps these pointers past the call is left with dangling ones.
    std::vector<const char*> names;
    if (q.event.type == PLAT_EV_DROP_FILES) {
        for (const std::string& f : q.files) names.push_back(f.c_str());
        q.event.files = names.data();
        q.event.file_count = static_cast<int>(names.size());
    }
    plat_deliver(w, q.event);
    // Once the window has handled the start of a menu, the thread stays in the menu loop until the
    // backend reports the menu closed.
    if (q.event.type == PLAT_EV_INIT_MENU) run_menu_loop();
}

// The backend is polled first so that its input reaches the queue. Timers are queued only when
// nothing else waits, which puts system events ahead of timers. A pending quit is reported only
// once the queue is empty, and the flag is not cleared here.
plat_pump_result pump_internal(int* quit_code) {
    plat_backend()->poll_system();
    if (g_queue.empty()) queue_due_timers();
    if (!g_queue.empty()) {
        queued_event q = std::move(g_queue.front());
        g_queue.pop_front();
        dispatch(q);
        return PLAT_PUMP_DISPATCHED;
    }
    if (g_quit_pending) {
        if (quit_code) *quit_code = g_quit_code;
        return PLAT_PUMP_QUIT;
    }
    return PLAT_PUMP_IDLE;
}

// While a menu of the menu bar is open the thread stays in here, as in a
// system menu loop: the front end runs no frame until the menu closes.
void run_menu_loop() {
    // Counts passes, not nesting; it bounds the loop at a million pumps even if the backend never
    // reports the menu closed.
    int depth_guard = 0;
    while (plat_backend()->menu_loop_active() && !g_quit_pending && depth_guard < 1000000) {
        // With nothing to do, sleeps until a system event arrives, at most 10 ms or until the next
        // timer.
        if (pump_internal(nullptr) == PLAT_PUMP_IDLE) plat_backend()->wait_system(ms_to_next_timer(10));
        depth_guard++;
    }
}

// The window counts as alive as soon as it is pushed, so plat_deliver and backend calls accept it
// before the backend has created anything for it.
plat_window* new_window() {
    plat_window* w = new (std::nothrow) plat_window;
    if (w) g_windows.push_back(w);
    return w;
}

// After this, the window fails every liveness test and its queued events are gone, but its memory
// stays until free_buried_windows or free_everything.
void bury(plat_window* w) {
    remove_from(g_windows, w);
    g_graveyard.push_back(w);
    g_queue.erase(std::remove_if(g_queue.begin(), g_queue.end(),
                                 [w](const queued_event& q) { return q.window == w; }),
                  g_queue.end());
}

// Owner and resource controls are copied before the backend builds the dialog; a dead owner is
// dropped to null. The init event is sent synchronously, and its handler may end or destroy the
// dialog, so readiness is signalled only if the dialog still lives. The pointer is returned either
// way, and callers test liveness.
plat_window* make_dialog(int resource, plat_window* owner, plat_window_proc proc, intptr_t param,
                         bool modal) {
    const res::dialog_resource* r = res::find_dialog(resource);
    if (!r) return nullptr;
    plat_window* w = new_window();
    if (!w) return nullptr;
    w->dialog = true;
    w->resource = resource;
    w->owner = plat_window_alive(owner) ? owner : nullptr;
    w->proc = proc;
    w->param = param;
    w->modal = modal;
    w->title = r->caption;
    for (int i = 0; i < r->count; i++) {
        plat_control c;
        c.id = r->controls[i].id;
        c.kind = r->controls[i].kind;
        // A control with no text in the resource gets an empty string, so later text reads never
        // see null.
        c.text = r->controls[i].text ? r->controls[i].text : "";
        w->controls.push_back(std::move(c));
    }
    if (!plat_backend()->dialog_create(w, *r)) {
        bury(w);
        return nullptr;
    }
    plat_event e;
    e.type = PLAT_EV_INIT_DIALOG;
    e.param = param;
    plat_deliver(w, e);
    if (plat_window_alive(w)) plat_backend()->dialog_ready(w);
    return w;
}

plat_control* control_of(plat_window* dialog, int id) {
    if (!plat_window_alive(dialog)) return nullptr;
    return dialog->control(id);
}

plat_control* list_of(plat_window* dialog, int id) {
    plat_control* c = control_of(dialog, id);
    // Only list boxes pass; every other kind gives null, so the list functions reject wrong
    // control ids.
    return c && c->kind == res::CONTROL_LISTBOX ? c : nullptr;
}

}  // namespace

// ---- backend

platform_backend* plat_backend() {
    // Any call to the layer before a backend is set, or after teardown passes null, gets a fresh
    // headless backend.
    if (!g_backend) g_backend = plat_make_headless_backend();
    return g_backend.get();
}

// Sound is closed first. Then the old backend releases joysticks, the display, surfaces and
// windows, newest window first, so owned windows go before their owners. Only then does
// free_everything delete the objects, after which the new backend, possibly null, is installed.
void plat_set_backend(std::unique_ptr<platform_backend> b) {
    if (g_backend) {
        FSOUND_Close();
        for (plat_joystick* j : g_joysticks) g_backend->joystick_close(j);
        if (g_display_open) g_backend->display_close();
        for (plat_surface* s : g_surfaces) g_backend->surface_release(s);
        for (auto it = g_windows.rbegin(); it != g_windows.rend(); ++it) g_backend->window_destroy(*it);
    }
    free_everything();
    g_backend = std::move(b);
}

void platform_use_headless() { plat_set_backend(plat_make_headless_backend()); }
bool platform_is_headless() { return plat_backend()->headless(); }

const std::vector<plat_surface*>& plat_surfaces() { return g_surfaces; }

// ---- queue and loops

void plat_queue_event(plat_window* w, const plat_event& e, const std::vector<std::string>* files) {
    // Events for dead windows are dropped. The event's own files and file_count are cleared,
    // because dispatch rebuilds them from the copied strings.
    if (!plat_window_alive(w)) return;
    queued_event q{w, e, {}};
    if (files) q.files = *files;
    q.event.files = nullptr;
    q.event.file_count = 0;
    g_queue.push_back(std::move(q));
}

bool plat_queue_empty() { return g_queue.empty(); }

// g_busy is held across the procedure so that a window it destroys is not freed under it. A close
// event the procedure leaves unhandled destroys the window; the second liveness check skips that
// when the procedure already destroyed it.
void plat_deliver(plat_window* w, const plat_event& e) {
    if (!plat_window_alive(w)) return;
    g_busy++;
    const bool handled = w->proc ? w->proc(w, e) : false;
    if (!handled && e.type == PLAT_EV_CLOSE && plat_window_alive(w)) plat_window_destroy(w);
    g_busy--;
}

// done often lies in a window that the loop itself may see destroyed.
void plat_run_loop_until(const bool* done) {
    // g_busy stays raised for the whole loop, and buried windows are freed only in plat_pump_one,
    // so the window holding done is not deleted while this loop reads it.
    g_busy++;
    while (!*done && !g_quit_pending) {
        // done is checked again before waiting, since the event just dispatched may have set it.
        if (pump_internal(nullptr) == PLAT_PUMP_IDLE && !*done)
            plat_backend()->wait_system(ms_to_next_timer(10));
    }
    g_busy--;
}

const std::vector<plat_window*>& plat_windows() { return g_windows; }
// A linear search of the live list, so any pointer, stale or null, can be tested.
bool plat_window_alive(plat_window* w) { return contains(g_windows, w); }

// Walks from the newest window, so nested modal dialogs yield the innermost one; dialogs already
// ended are passed over.
plat_window* plat_innermost_modal() {
    for (auto it = g_windows.rbegin(); it != g_windows.rend(); ++it)
        if ((*it)->modal && !(*it)->modal_done) return *it;
    return nullptr;
}

// The only place buried windows are freed, as the top-level pump runs no handler at that moment.
// Clearing the quit flag on reporting it means each plat_post_quit is seen once.
plat_pump_result plat_pump_one(int* quit_code) {
    free_buried_windows();
    const plat_pump_result r = pump_internal(quit_code);
    if (r == PLAT_PUMP_QUIT) g_quit_pending = false;
    return r;
}

// Returns at once when work is waiting. Otherwise the wait is the smaller of max_us and the next
// timer: with max_us 5000 and a timer due in 2 ms, ms_to_next_timer(6) gives 2 and the wait is
// 2000 µs; with no timer it gives 6, and the wait stays 5000 µs.
void plat_wait_message(unsigned max_us) {
    if (!g_queue.empty() || g_quit_pending || max_us == 0) return;
    const unsigned long timer_us = ms_to_next_timer(max_us / 1000 + 1) * 1000ul;
    plat_backend()->wait_system_us(static_cast<unsigned>(std::min<unsigned long>(max_us, timer_us)));
}

// A second call before the quit is reported replaces the code.
void plat_post_quit(int code) {
    g_quit_pending = true;
    g_quit_code = code;
}

// ---- main window

plat_menu* plat_menu_load(int resource) {
    // Resource entries are a flat list in which each popup opens a level that a MENU_END closes.
    // open holds the item index of each open popup, so an item's parent is the innermost one: for
    // Popup File, Open, End, Open gets parent 0. A stray MENU_END with nothing open is ignored.
    const res::menu_resource* r = res::find_menu(resource);
    if (!r) return nullptr;
    plat_menu* m = new (std::nothrow) plat_menu;
    if (!m) return nullptr;
    m->resource = resource;
    std::vector<int> open;  // indexes of the popups being filled
    for (int i = 0; i < r->count; i++) {
        const res::menu_entry& e = r->entries[i];
        if (e.kind == res::MENU_END) {
            if (!open.empty()) open.pop_back();
            continue;
        }
        plat_menu_item it;
        it.id = e.id;
        it.kind = e.kind;
        it.check = e.check;
        it.radio_group = e.radio_group;
        it.checked = e.checked;
        it.text = e.text ? e.text : "";
        it.parent = open.empty() ? -1 : open.back();
        m->items.push_back(std::move(it));
        if (e.kind == res::MENU_POPUP) open.push_back(static_cast<int>(m->items.size()) - 1);
    }
    g_menus.push_back(m);
    return m;
}

// Returns null when a main window already exists. A menu not made by plat_menu_load is ignored,
// and an accepted menu is linked back to its window.
plat_window* plat_window_create(const char* title, int x, int y, int outer_width,
                                int outer_height, plat_menu* menu, plat_window_proc proc,
                                int icon_resource) {
    (void)icon_resource;  // the only icon is 601; the backend uses it
    if (g_main_window) return nullptr;
    plat_window* w = new_window();
    if (!w) return nullptr;
    w->proc = proc;
    w->title = title ? title : "";
    // The rect is stored as edges: x 10, width 200 gives left 10, right 210.
    w->outer = {x, y, x + outer_width, y + outer_height};
    w->menu = contains(g_menus, menu) ? menu : nullptr;
    if (w->menu) w->menu->window = w;
    if (!plat_backend()->window_create(w)) {
        bury(w);
        return nullptr;
    }
    // Recorded as the main window only after the backend has succeeded; on failure the window is
    // buried.
    g_main_window = w;
    return w;
}

plat_window* plat_main_window() { return g_main_window; }

void plat_window_set_title(plat_window* w, const char* title) {
    if (!plat_window_alive(w)) return;
    w->title = title ? title : "";
    plat_backend()->window_set_title(w);
}

std::string plat_window_title(plat_window* w) { return plat_window_alive(w) ? w->title : std::string(); }

bool plat_window_rect(plat_window* w, plat_rect* outer) {
    if (!plat_window_alive(w) || !outer) return false;
    *outer = w->outer;
    return true;
}

bool plat_window_client_rect(plat_window* w, plat_rect* client) {
    if (!plat_window_alive(w) || !client) return false;
    *client = {0, 0, w->client_width, w->client_height};
    return true;
}

void plat_window_move(plat_window* w, int x, int y, int outer_width, int outer_height) {
    if (!plat_window_alive(w)) return;
    // Sizes below 1 are raised to 1 before reaching the backend.
    plat_backend()->window_move(w, x, y, std::max(outer_width, 1), std::max(outer_height, 1));
}

void plat_window_resize(plat_window* w, int outer_width, int outer_height) {
    if (!plat_window_alive(w)) return;
    // Keeps the current top left corner and changes only the size.
    plat_window_move(w, w->outer.left, w->outer.top, outer_width, outer_height);
}

void plat_window_show(plat_window* w) {
    if (!plat_window_alive(w)) return;
    // The message box owner uses this flag: a main window never shown does not own boxes.
    w->shown = true;
    plat_backend()->window_show(w);
}

void plat_window_accept_drops(plat_window* w, bool accept) {
    if (!plat_window_alive(w)) return;
    w->accept_drops = accept;
    plat_backend()->window_accept_drops(w, accept);
}

void plat_window_to_front(plat_window* w) {
    if (plat_window_alive(w)) plat_backend()->window_to_front(w);
}

bool plat_window_is_active(plat_window* w) {
    return plat_window_alive(w) && plat_backend()->window_is_active(w);
}

void plat_window_focus(plat_window* w) {
    if (plat_window_alive(w)) plat_backend()->window_focus(w);
}

// Goes through plat_deliver, so the procedure can refuse the close by handling it; left unhandled,
// the window is destroyed.
void plat_window_close(plat_window* w) {
    plat_event e;
    e.type = PLAT_EV_CLOSE;
    plat_deliver(w, e);
}

// destroying makes re-entrant calls from the destroy handler or from owned windows return at once.
// g_busy keeps the window's memory until the teardown below is done.
void plat_window_destroy(plat_window* w) {
    if (!plat_window_alive(w) || w->destroying) return;
    w->destroying = true;
    g_busy++;
    // Owned windows go first, as their owner's end takes them along.
    std::vector<plat_window*> owned;
    // The owned windows are collected first because each recursive destroy removes entries from
    // g_windows while it is being walked.
    for (plat_window* o : g_windows)
        if (o->owner == w) owned.push_back(o);
    for (plat_window* o : owned) plat_window_destroy(o);
    plat_event e;
    e.type = PLAT_EV_DESTROY;
    // Sent straight to the procedure rather than through plat_deliver, so it cannot trigger the
    // default close handling.
    if (w->proc) w->proc(w, e);
    w->timers.clear();
    // Setting modal_done ends any plat_run_loop_until waiting on this dialog, so a modal loop
    // never outlives its window.
    if (w->modal) w->modal_done = true;
    if (w == g_display_window) g_display_window = nullptr;
    plat_backend()->window_destroy(w);
    if (w == g_main_window) g_main_window = nullptr;
    // Input devices bound to the window lose acquisition; they stay open but read nothing until
    // acquired on an active window.
    for (plat_keyboard* k : g_keyboards)
        if (k->bound == w) k->acquired = false;
    for (plat_joystick* j : g_joysticks)
        if (j->bound == w) j->acquired = false;
    bury(w);
    g_busy--;
}

// ---- menu check marks

bool plat_menu_check(plat_menu* m, int id, bool checked) {
    // Menus not made by plat_menu_load are rejected, as are unknown ids; the backend is told of
    // each change so a shown menu can follow.
    if (!contains(g_menus, m)) return false;
    plat_menu_item* it = m->item(id);
    if (!it) return false;
    it->checked = checked;
    plat_backend()->menu_check_changed(m, *it);
    return true;
}

bool plat_menu_checked(plat_menu* m, int id) {
    if (!contains(g_menus, m)) return false;
    const plat_menu_item* it = m->item(id);
    return it && it->checked;
}

bool plat_menu_has_item(plat_menu* m, int id) { return contains(g_menus, m) && m->item(id); }

int plat_menu_radio_group(plat_menu* m, int id) {
    if (!contains(g_menus, m)) return 0;
    const plat_menu_item* it = m->item(id);
    // Gives 0 for a missing item or one that is not a radio item, so 0 doubles as "no group".
    return it && it->check == res::CHECK_RADIO ? it->radio_group : 0;
}

// ---- message box

// A box belongs to the window the user is in: the innermost modal dialog, else the
// main window once it is shown. Modal over that window, it takes the input while
// it is open, so that it can always be answered.
plat_window* plat_message_box_owner() {
    // Unlike plat_innermost_modal, this also skips dialogs being destroyed, so a box is never
    // owned by a window on its way out.
    for (auto it = g_windows.rbegin(); it != g_windows.rend(); ++it)
        if ((*it)->modal && !(*it)->modal_done && !(*it)->destroying) return *it;
    if (g_main_window && g_main_window->shown && !g_main_window->destroying) return g_main_window;
    return nullptr;
}

void plat_message_box(const char* caption, const char* text) {
    // Null strings become empty ones; the owner may be null when no window qualifies.
    plat_backend()->message_box(plat_message_box_owner(), caption ? caption : "", text ? text : "");
}

// ---- dialogs

intptr_t plat_dialog_modal(int resource, plat_window* owner, plat_window_proc proc, intptr_t param) {
    // Returns -1 when the dialog cannot be made, and also when a pending quit ends the loop before
    // the dialog was ended. If the init handler already ended the dialog, no loop runs. The final
    // destroy does nothing for a dialog that is already dead.
    plat_window* w = make_dialog(resource, owner, proc, param, true);
    if (!w) return -1;
    if (plat_window_alive(w) && !w->modal_done) {
        plat_window_show(w);
        plat_run_loop_until(&w->modal_done);
    }
    const intptr_t result = w->modal_done ? w->modal_result : -1;
    plat_window_destroy(w);
    return result;
}

plat_window* plat_dialog_create(int resource, plat_window* owner, plat_window_proc proc,
                                intptr_t param) {
    return make_dialog(resource, owner, proc, param, false);
}

// A modal dialog is only marked done; its loop in plat_dialog_modal returns the result and
// destroys it. A modeless dialog is destroyed at once.
void plat_dialog_end(plat_window* dialog, intptr_t result) {
    if (!plat_window_alive(dialog) || !dialog->dialog) return;
    if (dialog->modal) {
        dialog->modal_result = result;
        dialog->modal_done = true;
    } else {
        plat_window_destroy(dialog);
    }
}

bool plat_dialog_set_text(plat_window* dialog, int control, const char* text) {
    plat_control* c = control_of(dialog, control);
    // List boxes hold items rather than text, so they are refused here and in
    // plat_dialog_get_text.
    if (!c || c->kind == res::CONTROL_LISTBOX) return false;
    c->text = text ? text : "";
    plat_backend()->control_set_text(dialog, *c);
    return true;
}

// The buffer is set empty even on failure. The backend refreshes the control's text first, so
// typed input is seen. The text is cut to size - 1 bytes: with size 4 and text "hello", "hel" is
// copied and 3 returned.
size_t plat_dialog_get_text(plat_window* dialog, int control, char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    buffer[0] = 0;
    plat_control* c = control_of(dialog, control);
    if (!c || c->kind == res::CONTROL_LISTBOX) return 0;
    plat_backend()->control_get_text(dialog, *c);
    const size_t n = std::min(c->text.size(), size - 1);
    std::memcpy(buffer, c->text.data(), n);
    buffer[n] = 0;
    return n;
}

bool plat_dialog_set_readonly(plat_window* dialog, int control, bool readonly) {
    plat_control* c = control_of(dialog, control);
    // Only edit controls take this flag.
    if (!c || c->kind != res::CONTROL_EDIT) return false;
    c->readonly = readonly;
    plat_backend()->control_set_readonly(dialog, *c);
    return true;
}

bool plat_dialog_focus_control(plat_window* dialog, int control) {
    plat_control* c = control_of(dialog, control);
    if (!c) return false;
    plat_backend()->control_focus(dialog, *c);
    return true;
}

int plat_list_add(plat_window* dialog, int control, const char* text) {
    plat_control* c = list_of(dialog, control);
    if (!c) return -1;
    c->items.emplace_back(text ? text : "");
    plat_backend()->list_changed(dialog, *c);
    // Items are appended, so the new index is the old count.
    return static_cast<int>(c->items.size()) - 1;
}

int plat_list_selection(plat_window* dialog, int control) {
    plat_control* c = list_of(dialog, control);
    if (!c) return -1;
    // The selection is read back from the backend, since the user may have changed it.
    plat_backend()->list_read_selection(dialog, *c);
    return c->selection;
}

bool plat_list_select(plat_window* dialog, int control, int index) {
    plat_control* c = list_of(dialog, control);
    // -1 is accepted, and it clears the selection.
    if (!c || index < -1 || index >= static_cast<int>(c->items.size())) return false;
    c->selection = index;
    plat_backend()->list_changed(dialog, *c);
    return true;
}

bool plat_list_delete(plat_window* dialog, int control, int index) {
    plat_control* c = list_of(dialog, control);
    if (!c) return false;
    // The selection is read back before the index check, so the shift below starts from what the
    // user actually selected. With selection 4, deleting index 2 leaves selection 3.
    plat_backend()->list_read_selection(dialog, *c);
    if (index < 0 || index >= static_cast<int>(c->items.size())) return false;
    c->items.erase(c->items.begin() + index);
    // A list box drops the selection of a deleted entry and keeps the others' place.
    if (c->selection == index) c->selection = -1;
    else if (c->selection > index) c->selection--;
    plat_backend()->list_changed(dialog, *c);
    return true;
}

int plat_list_count(plat_window* dialog, int control) {
    plat_control* c = list_of(dialog, control);
    // A bad handle or a non-list control gives 0.
    return c ? static_cast<int>(c->items.size()) : 0;
}

// A period of 0 is refused. Starting an id that already runs reschedules it in place, with the new
// period and procedure, so each id has one timer per window.
bool plat_timer_start(plat_window* w, int id, unsigned period_ms, plat_timer_proc proc) {
    if (!plat_window_alive(w) || period_ms == 0) return false;
    const uint32_t now = plat_backend()->time_ms();
    for (plat_timer& t : w->timers) {
        if (t.id != id) continue;
        t.period_ms = period_ms;
        t.next_due_ms = now + period_ms;
        t.proc = proc;
        return true;
    }
    plat_timer t;
    t.id = id;
    t.period_ms = period_ms;
    t.next_due_ms = now + period_ms;
    t.proc = proc;
    w->timers.push_back(t);
    return true;
}

void plat_timer_stop(plat_window* w, int id) {
    if (!plat_window_alive(w)) return;
    w->timers.erase(std::remove_if(w->timers.begin(), w->timers.end(),
                                   [id](const plat_timer& t) { return t.id == id; }),
                    w->timers.end());
    // Events already queued for the timer are removed too, so none arrives after the stop.
    g_queue.erase(std::remove_if(g_queue.begin(), g_queue.end(),
                                 [w, id](const queued_event& q) {
                                     return q.window == w && q.event.type == PLAT_EV_TIMER &&
                                            q.event.timer == id;
                                 }),
                  g_queue.end());
}

plat_file_result plat_open_file_dialog(plat_window* owner, const plat_file_filter* filters,
                                       int filter_count, const char* start_folder,
                                       const char* default_extension, std::string* path) {
    // A null path, a negative count, or filters missing when a count is given all fail before the
    // backend is asked. A dead owner becomes null, and null strings become empty.
    if (!path || filter_count < 0 || (filter_count > 0 && !filters)) return PLAT_FILE_FAILED;
    return plat_backend()->open_file(plat_window_alive(owner) ? owner : nullptr, filters,
                                     filter_count, start_folder ? start_folder : "",
                                     default_extension ? default_extension : "", path);
}

// ---- clock and files

bool plat_counter_frequency(int64_t* ticks_per_second) {
    int64_t f = 0;
    // A frequency of 0 or below counts as failure, and the output is then set to 0, so callers
    // never divide by it.
    const bool ok = plat_backend()->counter_frequency(&f) && f > 0;
    if (ticks_per_second) *ticks_per_second = ok ? f : 0;
    return ok;
}

int64_t plat_counter() { return plat_backend()->counter(); }
uint32_t plat_time_ms() { return plat_backend()->time_ms(); }
void plat_sleep_ms(unsigned ms) { plat_backend()->sleep_ms(ms); }
std::string plat_executable_path() { return plat_backend()->executable_path(); }

std::string plat_current_directory() {
    std::vector<char> buffer(4096);
    // getcwd is retried with the buffer doubled each time, from 4096 up to 131072 bytes over six
    // tries; after that, an empty string is returned.
    for (int tries = 0; tries < 6; tries++) {
        if (getcwd(buffer.data(), buffer.size())) return buffer.data();
        buffer.resize(buffer.size() * 2);
    }
    return std::string();
}

const char plat_path_separator = '/';

// ---- display

bool plat_display_open(plat_window* w) {
    // Only one display can be open; a second open fails until plat_display_close.
    if (!plat_window_alive(w) || g_display_open) return false;
    if (!plat_backend()->display_open(w)) return false;
    g_display_open = true;
    g_display_window = w;
    return true;
}

static void release_surface(plat_surface* s) {
    plat_backend()->surface_release(s);
    delete s;
}

// Surfaces belong to the display, so every surface is released and deleted first, leaving all
// surface handles stale.
void plat_display_close() {
    for (plat_surface* s : g_surfaces) release_surface(s);
    g_surfaces.clear();
    if (g_display_open) plat_backend()->display_close();
    g_display_open = false;
    g_display_window = nullptr;
}

bool plat_display_format(plat_pixel_format* format) {
    if (!g_display_open || !format) return false;
    return plat_backend()->display_format(format);
}

bool plat_display_restore() { return g_display_open && plat_backend()->display_restore(); }

plat_surface* plat_surface_create(int width, int height) {
    plat_pixel_format f;
    // Surfaces need an open display, since they take its pixel format, and each side must be 1 to
    // 8192.
    if (!plat_display_format(&f) || width <= 0 || height <= 0 || width > 8192 || height > 8192 ||
        !plat_backend()->surface_create_allowed())
        return nullptr;
    plat_surface* s = new (std::nothrow) plat_surface;
    if (!s) return nullptr;
    s->width = width;
    s->height = height;
    s->bit_count = f.bit_count;
    s->pitch_pixels = plat_backend()->surface_pitch_pixels(width, f.bit_count);
    // The size is rounded up to whole 32-bit words: with pitch_bytes 30 and height 3 that is 90
    // bytes, so 23 words or 92 bytes. When the backend gives no storage, zeroed words are
    // allocated here and owned by the surface.
    const size_t words = (static_cast<size_t>(s->pitch_bytes()) * height + 3) / 4;
    s->pixels = plat_backend()->surface_storage(s, words * 4);
    if (!s->pixels) {
        s->storage.reset(new (std::nothrow) uint32_t[words]());
        s->pixels = s->storage.get();
    }
    if (!s->pixels) {
        delete s;
        return nullptr;
    }
    // A new surface gets a fresh content number, so it never matches a number the backend saw
    // before.
    s->content = ++g_surface_contents;
    g_surfaces.push_back(s);
    return s;
}

void plat_surface_destroy(plat_surface* s) {
    if (!contains(g_surfaces, s)) return;
    remove_from(g_surfaces, s);
    release_surface(s);
}

// Every write into a surface's pixels comes here first: the backend may have to
// wait until the last frame has been read from them, and the content is new.
static void about_to_write(plat_surface* s) {
    plat_backend()->surface_before_write(s);
    s->content = ++g_surface_contents;
}

static bool surface_is_lost(plat_surface* s) {
    // Once the backend reports a loss it sticks until plat_surface_restore succeeds, even if the
    // backend would later stop reporting it.
    if (!s->lost && plat_backend()->surface_lost(s)) s->lost = true;
    return s->lost;
}

plat_result plat_surface_lock(plat_surface* s, void** pixels, int* pitch_pixels) {
    if (!contains(g_surfaces, s) || !pixels || !pitch_pixels) return PLAT_FAILED;
    // Loss is checked before the lock state, so a lost surface reports PLAT_LOST even while
    // locked.
    if (surface_is_lost(s)) return PLAT_LOST;
    if (s->locked || plat_backend()->surface_lock_busy(s)) return PLAT_BUSY;
    // The content number is bumped at lock time, as the pixels can change at any point until
    // unlock; unlocking does not bump it again.
    about_to_write(s);
    s->locked = true;
    *pixels = s->bytes();
    *pitch_pixels = s->pitch_pixels;
    return PLAT_OK;
}

void plat_surface_unlock(plat_surface* s) {
    if (contains(g_surfaces, s)) s->locked = false;
}

plat_result plat_surface_fill(plat_surface* s, uint32_t pixel) {
    if (!contains(g_surfaces, s)) return PLAT_FAILED;
    if (surface_is_lost(s)) return PLAT_LOST;
    if (s->locked) return PLAT_BUSY;
    about_to_write(s);
    for (int y = 0; y < s->height; y++) {
        uint8_t* row = s->bytes() + static_cast<size_t>(y) * s->pitch_bytes();
        // A 16-bit surface takes the low 16 bits of pixel; any other depth gets all 4 bytes.
        // memcpy writes each pixel without needing the row to be aligned.
        if (s->bit_count == 16) {
            const uint16_t p = static_cast<uint16_t>(pixel);
            for (int x = 0; x < s->width; x++) std::memcpy(row + 2 * x, &p, 2);
        } else {
            for (int x = 0; x < s->width; x++) std::memcpy(row + 4 * x, &pixel, 4);
        }
    }
    return PLAT_OK;
}

plat_result plat_surface_blit(plat_surface* s, const plat_rect& dest) {
    if (!contains(g_surfaces, s) || !g_display_open) return PLAT_FAILED;
    // A surface loss and a display loss both report PLAT_LOST, and both come before the lock
    // check.
    if (surface_is_lost(s) || plat_backend()->display_lost()) return PLAT_LOST;
    if (s->locked) return PLAT_BUSY;
    if (!plat_window_alive(g_display_window)) return PLAT_FAILED;
    return plat_backend()->blit(s, dest);
}

bool plat_surface_text(plat_surface* s, int x, int y, const char* text) {
    // Text is drawn through the backend, so the content is marked new before it writes.
    if (!contains(g_surfaces, s) || !text || s->locked || surface_is_lost(s)) return false;
    about_to_write(s);
    return plat_backend()->text(s, x, y, text);
}

bool plat_surface_restore(plat_surface* s) {
    if (!contains(g_surfaces, s)) return false;
    // lost is cleared only when the backend restores the surface.
    if (!plat_backend()->surface_restore(s)) return false;
    s->lost = false;
    return true;
}

// ---- keyboard

plat_keyboard* plat_keyboard_create(plat_window* bound) {
    if (!plat_window_alive(bound)) return nullptr;
    plat_keyboard* k = new (std::nothrow) plat_keyboard;
    if (!k) return nullptr;
    k->bound = bound;
    g_keyboards.push_back(k);
    return k;
}

// Same as an ordinary keyboard, but reads come from the backend's held key state instead of its
// key state.
plat_keyboard* plat_capture_keyboard_create(plat_window* dialog) {
    plat_keyboard* k = plat_keyboard_create(dialog);
    if (k) k->capture = true;
    return k;
}

void plat_keyboard_destroy(plat_keyboard* k) {
    if (!contains(g_keyboards, k)) return;
    remove_from(g_keyboards, k);
    delete k;
}

bool plat_keyboard_acquire(plat_keyboard* k) {
    if (!contains(g_keyboards, k)) return false;
    // Acquisition succeeds only while the bound window is active; otherwise it is left cleared.
    k->acquired = plat_window_is_active(k->bound);
    return k->acquired;
}

bool plat_keyboard_read(plat_keyboard* k, uint8_t state[256]) {
    if (!contains(g_keyboards, k) || !state) return false;
    // Losing focus drops acquisition, and it stays dropped until plat_keyboard_acquire is called
    // again on an active window.
    if (!k->acquired || !plat_window_is_active(k->bound)) {
        k->acquired = false;
        return false;
    }
    if (k->capture) plat_backend()->held_key_state(state);
    else plat_backend()->key_state(state);
    return true;
}

// ---- joysticks

int plat_joystick_enumerate(bool (*callback)(const plat_joystick_info& info, void* context),
                            void* context) {
    // Indexes whose info cannot be read are skipped without a call. The count is of callbacks
    // made, including the one that returned false to stop.
    if (!callback) return 0;
    const int n = plat_backend()->joystick_count();
    int calls = 0;
    for (int i = 0; i < n; i++) {
        plat_joystick_info info;
        if (!plat_backend()->joystick_info(i, &info)) continue;
        calls++;
        if (!callback(info, context)) break;
    }
    return calls;
}

plat_joystick* plat_joystick_open(const plat_joystick_info& info, plat_window* bound) {
    if (!plat_window_alive(bound)) return nullptr;
    plat_joystick* j = new (std::nothrow) plat_joystick;
    if (!j) return nullptr;
    j->info = info;
    j->bound = bound;
    // If the backend cannot open the device, the handle is deleted and never registered.
    if (!plat_backend()->joystick_open(j)) {
        delete j;
        return nullptr;
    }
    g_joysticks.push_back(j);
    return j;
}

void plat_joystick_close(plat_joystick* j) {
    if (!contains(g_joysticks, j)) return;
    plat_backend()->joystick_close(j);
    remove_from(g_joysticks, j);
    delete j;
}

bool plat_joystick_set_range(plat_joystick* j, int axis, int minimum, int maximum) {
    // Axis 0 is x and axis 1 is y; an empty or reversed range is refused.
    if (!contains(g_joysticks, j) || axis < 0 || axis > 1 || minimum >= maximum) return false;
    j->minimum[axis] = minimum;
    j->maximum[axis] = maximum;
    return true;
}

bool plat_joystick_set_deadzone(plat_joystick* j, int axis, int hundredths_percent) {
    // In hundredths of a percent, so 10000, the upper bound, is the whole range.
    if (!contains(g_joysticks, j) || axis < 0 || axis > 1 || hundredths_percent < 0 ||
        hundredths_percent > 10000)
        return false;
    j->deadzone[axis] = hundredths_percent;
    return true;
}

bool plat_joystick_acquire(plat_joystick* j) {
    if (!contains(g_joysticks, j)) return false;
    j->acquired = plat_window_is_active(j->bound);
    return j->acquired;
}

// Only reports whether the handle is valid and acquired; no device is read.
bool plat_joystick_poll(plat_joystick* j) { return contains(g_joysticks, j) && j->acquired; }

bool plat_joystick_read(plat_joystick* j, plat_joystick_state* state) {
    if (!contains(g_joysticks, j) || !state) return false;
    if (!j->acquired || !plat_window_is_active(j->bound)) {
        j->acquired = false;
        return false;
    }
    int x = 0, y = 0;
    uint8_t buttons[32] = {};
    // A failed raw read drops acquisition as well, so callers must reacquire before reading again.
    if (!plat_backend()->joystick_raw(j, &x, &y, buttons)) {
        j->acquired = false;
        return false;
    }
    state->x = plat_detail::scale_axis(x, j->minimum[0], j->maximum[0], j->deadzone[0]);
    state->y = plat_detail::scale_axis(y, j->minimum[1], j->maximum[1], j->deadzone[1]);
    // All 32 button bytes are copied, zeroed first so buttons the backend leaves unset read as
    // released.
    std::memcpy(state->buttons, buttons, sizeof buttons);
    return true;
}

// ---- teardown at exit

namespace {

// Closes whatever is still open and frees every object of the layer when the
// program ends, sound device first, so that its thread stops before anything
// goes. Defined last, so that it runs before this file's other objects go.
struct layer_teardown {
    // Passing null leaves no backend installed; a call into the layer after this point would make
    // a new headless one.
    ~layer_teardown() { plat_set_backend(nullptr); }
} g_teardown;

}  // namespace
