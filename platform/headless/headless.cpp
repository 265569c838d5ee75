// The headless backend: windows, dialogs, display, input and sound in memory,
// with a clock that moves only when told to. Everything it is asked to show is
// recorded for the tests (headless.h).
#include "headless.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include <unistd.h>

#include "internal.h"

namespace {

// One scripted joystick. joystick_raw hands the raw axes back unchanged, and bit i of the button
// mask is button i.
struct joystick_device {
    std::string name;
    int x = 0, y = 0;
    uint32_t buttons = 0;
};

// One queued reply for open_file. The replies are taken in the order they were queued, and the
// path is used only with PLAT_FILE_CHOSEN.
struct open_file_answer {
    plat_file_result result;
    std::string path;
};

class headless_backend;
// The constructor sets this and the destructor clears it, so the headless namespace functions
// reach the live backend or find none.
headless_backend* g_headless = nullptr;

class headless_backend final : public platform_backend {
public:
    // window
    int frame_w = headless::default_frame_width, frame_h = headless::default_frame_height;
    // Titles of windows that are not dialogs, in order: the creation title first, then each later
    // change.
    std::vector<std::string> titles;
    // Outer rectangles of windows that are not dialogs, as created and then after each move.
    std::vector<plat_rect> outer_rects;
    bool shown = false, drops = false;
    // Counts window_to_front calls. Each call also moves the focus.
    int to_front = 0;
    plat_window* focus = nullptr;
    bool minimized = false;
    // Key states as seen by the window that has the focus. They are cleared whenever the focus
    // passes to another window, unlike held_keys.
    uint8_t keys[256] = {};
    uint8_t held_keys[256] = {};  // as held, whoever had the focus: the capture readers
    std::vector<headless::check_record> checks;
    std::vector<headless::message_box_record> boxes;
    std::function<void(const headless::message_box_record&)> box_hook;
    // dialogs
    std::vector<std::pair<int, headless::dialog_script>> scripts;
    std::vector<int> opened;
    // For each modal window, the number of idle waits that have reached it in wait_system. A
    // window's entry is dropped when it is destroyed.
    std::vector<std::pair<plat_window*, int>> close_box_count;
    struct dialog_state {
        bool visible = false;
    };
    std::vector<headless::open_file_record> file_calls;
    std::deque<open_file_answer> file_answers;
    // clock
    int64_t frequency = 1000000;
    // The clock in microseconds. Only sleep_ms and advance_ms move it, so time stands still unless
    // the program sleeps or the caller advances it.
    uint64_t now_us = 0;
    // Total milliseconds requested through sleep_ms, kept apart from time added by advance_ms.
    uint64_t slept = 0;
    // Each wait_system_us limit, in call order. Nothing actually waits.
    std::vector<unsigned> waits;
    std::string exe_path;
    // display
    headless::pixel_kind kind = headless::pixels_32;
    bool display_fails = false;
    bool display_is_open = false;
    bool display_gone = false;
    bool locks_busy = false;
    bool surfaces_fail = false;
    // While surfaces_fail is set, this many more surface creations are still allowed before they
    // fail.
    int surfaces_before_failing = 0;
    // Counts display restores and surface restores together.
    int restores = 0;
    std::vector<headless::blit_record> blit_log;
    // Counts every blit, while blit_log keeps only the latest 64.
    int blits = 0;
    std::vector<headless::text_record> text_log;
    // input
    std::vector<joystick_device> joysticks;
    // sound
    headless::sound_record sound;
    bool sound_fails = false;
    bool stalled = false;
    // How far the play cursor moves on each sound_position read while the ring plays and no device
    // is attached.
    unsigned cursor_step = 147;
    plat_detail::sound_ring* ring = nullptr;
    // Once a device is set, sound_alive, sound_position, sound_exclusive and sound_rest go to it
    // instead of the scripted values.
    std::unique_ptr<plat_sound_device> device;  // plays the ring in place of the scripted cursor

    headless_backend() {
        g_headless = this;
        char buffer[4096];
        // The Linux path of the running program. readlink does not terminate the string, so only
        // the n bytes it reports are kept; on failure the path stays empty.
        const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (n > 0) exe_path.assign(buffer, static_cast<size_t>(n));
    }
    ~headless_backend() override {
        if (g_headless == this) g_headless = nullptr;
    }

    bool headless() const override { return true; }

    // ---- focus
    void set_focus(plat_window* w, bool min) {
        plat_window* main = plat_main_window();
        const bool was_active = main && focus == main && !minimized;
        const bool old_min = minimized;
        plat_window* old_focus = focus;
        focus = w;
        minimized = min;
        const bool now_active = main && focus == main && !minimized;
        if (main && (was_active != now_active || old_min != min || (old_focus == main) != (w == main))) {
            plat_event e;
            e.type = PLAT_EV_ACTIVATE;
            e.active = focus == main ? 1 : 0;
            e.minimized = minimized;
            plat_queue_event(main, e);
        }
        // Keys held while the focus moves are not seen released by the new owner.
        if (old_focus != w) std::memset(keys, 0, sizeof keys);
    }

    void update_client(plat_window* w) {
        // Dialogs have no frame, and other windows lose the frame size. For example, an outer
        // width of 660 with frame_w 16 gives a client width of 644. A rectangle smaller than the
        // frame gives 0, not a negative size.
        w->client_width = std::max(0, w->outer.right - w->outer.left - (w->dialog ? 0 : frame_w));
        w->client_height = std::max(0, w->outer.bottom - w->outer.top - (w->dialog ? 0 : frame_h));
    }

    // ---- windows
    bool window_create(plat_window* w) override {
        update_client(w);
        titles.push_back(w->title);
        outer_rects.push_back(w->outer);
        return true;
    }
    void window_destroy(plat_window* w) override {
        // The focus goes back to the owner if the owner is still alive, and otherwise to no
        // window. This can queue a deactivation event.
        if (focus == w) set_focus(w->owner && plat_window_alive(w->owner) ? w->owner : nullptr, false);
        close_box_count.erase(std::remove_if(close_box_count.begin(), close_box_count.end(),
                                             [w](const auto& p) { return p.first == w; }),
                              close_box_count.end());
        // Only dialogs get a dialog_state from dialog_create; for other windows impl is expected
        // to be null here.
        delete static_cast<dialog_state*>(w->impl);
        w->impl = nullptr;
    }
    void window_set_title(plat_window* w) override {
        // Titles set on dialogs are not logged.
        if (!w->dialog) titles.push_back(w->title);
    }
    void window_move(plat_window* w, int x, int y, int ow, int oh) override {
        const int old_w = w->client_width, old_h = w->client_height;
        w->outer = {x, y, x + ow, y + oh};
        update_client(w);
        if (!w->dialog) outer_rects.push_back(w->outer);
        // A move that keeps the client size, such as a pure reposition, sends no size event.
        if (w->client_width != old_w || w->client_height != old_h) {
            // Sent, not posted: the new client size holds as soon as the move returns.
            plat_event e;
            e.type = PLAT_EV_SIZE;
            e.width = w->client_width;
            e.height = w->client_height;
            plat_deliver(w, e);
        }
    }
    void window_show(plat_window* w) override {
        // A shown dialog is marked visible, but only a modal one takes the focus.
        if (w->dialog) {
            if (auto* d = static_cast<dialog_state*>(w->impl)) d->visible = true;
            if (w->modal) set_focus(w, false);
            return;
        }
        shown = true;
        set_focus(w, false);
    }
    void window_accept_drops(plat_window*, bool accept) override { drops = accept; }
    void window_to_front(plat_window* w) override {
        to_front++;
        set_focus(w, false);
    }
    // A minimized window counts as inactive even while it holds the focus.
    bool window_is_active(plat_window* w) override { return w == focus && !minimized; }
    void window_focus(plat_window* w) override { set_focus(w, false); }
    void menu_check_changed(plat_menu*, plat_menu_item& item) override {
        checks.push_back({item.id, item.checked});
    }

    // ---- loop
    void poll_system() override {}
    void wait_system_us(unsigned max_us) override { waits.push_back(max_us); }
    void wait_system(unsigned) override {
        // Nothing is left to happen: a modal dialog still open gets its close box,
        // and one that ignores it is ended.
        plat_window* m = plat_innermost_modal();
        // Returns at once while events are still queued, so a dialog gets closed only when it
        // would otherwise wait forever.
        if (!m || !plat_queue_empty()) return;
        auto it = std::find_if(close_box_count.begin(), close_box_count.end(),
                               [m](const auto& p) { return p.first == m; });
        if (it == close_box_count.end()) {
            close_box_count.push_back({m, 0});
            it = close_box_count.end() - 1;
        }
        // The first three idle waits each send command 2. The fourth ends the dialog with result
        // -1, so a dialog that ignores its close box still returns.
        if (++it->second > 3) {
            m->modal_result = -1;
            m->modal_done = true;
            return;
        }
        headless::dialog_command(m, 2);
    }

    void message_box(plat_window* owner, const char* caption, const char* text) override {
        boxes.push_back({caption, text, owner});
        if (box_hook) box_hook(boxes.back());
    }

    // ---- dialogs
    bool dialog_create(plat_window* w, const res::dialog_resource& r) override {
        // The dialog state is allocated without throwing, and a failed allocation fails the
        // creation.
        w->impl = new (std::nothrow) dialog_state;
        if (!w->impl) return false;
        // The size comes from the resource's dialog units converted to pixels at the origin. The
        // client area is the same size, because dialogs have no frame.
        w->outer = {0, 0, res::dialog_x_pixels(r.width), res::dialog_y_pixels(r.height)};
        update_client(w);
        opened.push_back(r.id);
        return true;
    }
    void dialog_ready(plat_window* w) override {
        // Only one script is kept per resource, because set_dialog_script replaces an existing
        // entry. A dialog with no script, or with an empty one, gets no automatic input.
        for (auto& s : scripts)
            if (s.first == w->resource && s.second) {
                headless::dialog_script script = s.second;  // the script may replace itself
                script(w);
                return;
            }
    }
    void control_set_text(plat_window*, plat_control&) override {}
    void control_get_text(plat_window*, plat_control&) override {}
    void control_set_readonly(plat_window*, plat_control&) override {}
    void control_focus(plat_window* w, plat_control& c) override {
        set_focus(w, false);
        // Edit and list-box controls get a set-focus notification, queued as a command that
        // carries the control's id. Other controls only move the focus.
        if (c.kind == res::CONTROL_EDIT || c.kind == res::CONTROL_LISTBOX) {
            plat_event e;
            e.type = PLAT_EV_COMMAND;
            e.command = c.id;
            e.notify = PLAT_NOTIFY_SETFOCUS;
            plat_queue_event(w, e);
        }
    }
    void list_changed(plat_window*, plat_control&) override {}
    void list_read_selection(plat_window*, plat_control&) override {}

    plat_file_result open_file(plat_window*, const plat_file_filter* filters, int count,
                               const char* start_folder, const char* default_extension,
                               std::string* path) override {
        headless::open_file_record r;
        r.start_folder = start_folder;
        r.default_extension = default_extension;
        for (int i = 0; i < count; i++) {
            r.filters.push_back(filters[i]);
            // Null names and patterns are recorded as empty strings, so the record's string lists
            // can always be read.
            r.filter_names.emplace_back(filters[i].name ? filters[i].name : "");
            r.filter_patterns.emplace_back(filters[i].patterns ? filters[i].patterns : "");
        }
        file_calls.push_back(std::move(r));
        // With no queued answer the dialog is cancelled. Answers are used in the order they were
        // queued, and the path is written only when the answer is PLAT_FILE_CHOSEN.
        if (file_answers.empty()) return PLAT_FILE_CANCELLED;
        const open_file_answer a = file_answers.front();
        file_answers.pop_front();
        if (a.result == PLAT_FILE_CHOSEN) *path = a.path;
        return a.result;
    }

    // ---- clock
    bool counter_frequency(int64_t* f) override {
        *f = frequency;
        // A zero or negative frequency reports failure, and counter then reads 0.
        return frequency > 0;
    }
    int64_t counter() override {
        if (frequency <= 0) return 0;
        // The 128-bit product keeps large times times high frequencies from overflowing. For
        // example, 2500 microseconds at 1000 ticks a second gives 2 ticks.
        return static_cast<int64_t>((static_cast<unsigned __int128>(now_us) * frequency) / 1000000u);
    }
    // Truncates, so 1999 microseconds reads as 1 millisecond.
    uint32_t time_ms() override { return static_cast<uint32_t>(now_us / 1000); }
    void sleep_ms(unsigned ms) override {
        now_us += static_cast<uint64_t>(ms) * 1000;
        slept += ms;
    }
    std::string executable_path() override { return exe_path; }

    // ---- display
    bool display_open(plat_window*) override {
        if (display_fails) return false;
        display_is_open = true;
        // A successful open clears any loss left from lose_surfaces.
        display_gone = false;
        return true;
    }
    void display_close() override { display_is_open = false; }
    bool display_format(plat_pixel_format* f) override {
        switch (kind) {
        case headless::pixels_555: *f = {16, 0x7C00, 0x03E0, 0x001F}; break;
        case headless::pixels_565: *f = {16, 0xF800, 0x07E0, 0x001F}; break;
        case headless::pixels_32: *f = {32, 0xFF0000, 0x00FF00, 0x0000FF}; break;
        case headless::pixels_24: *f = {24, 0xFF0000, 0x00FF00, 0x0000FF}; break;
        case headless::pixels_8: *f = {8, 0xE0, 0x1C, 0x03}; break;
        }
        return true;
    }
    bool display_lost() override { return display_gone; }
    bool display_restore() override {
        display_gone = false;
        restores++;
        return true;
    }
    // A pitch wider than the row, so that a caller who counts it wrongly is seen.
    int surface_pitch_pixels(int width, int) override { return width + 8; }
    bool surface_create_allowed() override {
        if (!surfaces_fail) return true;
        // For example, with successes_first set to 2 the next two creations succeed and every
        // later one fails.
        if (surfaces_before_failing <= 0) return false;
        surfaces_before_failing--;
        return true;
    }
    bool surface_lock_busy(plat_surface*) override { return locks_busy; }
    bool surface_lost(plat_surface*) override { return false; }
    bool surface_restore(plat_surface*) override {
        restores++;
        return true;
    }
    plat_result blit(plat_surface* s, const plat_rect& dest) override {
        headless::blit_record r;
        r.dest = dest;
        r.width = s->width;
        r.height = s->height;
        r.bit_count = s->bit_count;
        // Copies the surface at its own size, not stretched to dest. 16-bit surfaces are read two
        // bytes per pixel, and every other depth four.
        r.pixels.resize(static_cast<size_t>(s->width) * s->height);
        for (int y = 0; y < s->height; y++) {
            const uint8_t* row = s->bytes() + static_cast<size_t>(y) * s->pitch_bytes();
            for (int x = 0; x < s->width; x++) {
                uint32_t p = 0;
                if (s->bit_count == 16) {
                    uint16_t q;
                    std::memcpy(&q, row + 2 * x, 2);
                    p = q;
                } else {
                    std::memcpy(&p, row + 4 * x, 4);
                }
                r.pixels[static_cast<size_t>(y) * s->width + x] = p;
            }
        }
        // Drops the oldest record, so the log holds at most 64. After 70 blits it holds the last
        // 64, while blit_count reads 70.
        if (blit_log.size() >= 64) blit_log.erase(blit_log.begin());
        blit_log.push_back(std::move(r));
        blits++;
        return PLAT_OK;
    }
    bool text(plat_surface*, int x, int y, const char* t) override {
        text_log.push_back({x, y, t});
        return true;
    }

    // ---- input
    void key_state(uint8_t state[256]) override { std::memcpy(state, keys, 256); }
    void held_key_state(uint8_t state[256]) override { std::memcpy(state, held_keys, 256); }
    int joystick_count() override { return static_cast<int>(joysticks.size()); }
    bool joystick_info(int index, plat_joystick_info* info) override {
        if (index < 0 || index >= joystick_count()) return false;
        info->instance = index;
        info->device_type = PLAT_DEVICE_JOYSTICK | 0x100;
        std::snprintf(info->name, sizeof info->name, "%s", joysticks[index].name.c_str());
        return true;
    }
    bool joystick_open(plat_joystick* j) override {
        return j->info.instance >= 0 && j->info.instance < joystick_count();
    }
    void joystick_close(plat_joystick*) override {}
    bool joystick_raw(plat_joystick* j, int* x, int* y, uint8_t buttons[32]) override {
        if (j->info.instance < 0 || j->info.instance >= joystick_count()) return false;
        const joystick_device& d = joysticks[j->info.instance];
        *x = d.x;
        *y = d.y;
        // Bit i of the mask makes button i read 0x80. For example, a mask of 5 presses buttons 0
        // and 2.
        for (int i = 0; i < 32; i++) buttons[i] = (d.buttons >> i) & 1 ? 0x80 : 0;
        return true;
    }

    // ---- sound
    bool sound_open(plat_detail::sound_ring* r, int mixrate) override {
        // With a device attached, that device must also open. Without one, opening fails only when
        // it has been set to fail.
        if (sound_fails || (device && !device->open(r, mixrate))) return false;
        ring = r;
        sound.initialized = true;
        sound.closed = false;
        sound.mixrate = mixrate;
        return true;
    }
    void sound_close() override {
        if (device) device->close();
        sound.initialized = false;
        sound.closed = true;
    }
    bool sound_alive() override { return device ? device->alive() : !stalled; }
    unsigned sound_position() override {
        if (device) return device->position();
        if (!ring || ring->frames == 0) return 0;
        // Without a device, each read while playing moves the cursor by cursor_step and wraps at
        // the ring's length, so code that waits on the position sees it move. For example, with
        // 1000 frames, a cursor of 900 and a step of 147, the read gives 47.
        if (ring->playing) ring->cursor = (ring->cursor + cursor_step) % ring->frames;
        return ring->cursor;
    }
    void sound_exclusive(bool begin) override {
        if (device) device->exclusive(begin);
    }
    void sound_rest(bool rest) override {
        if (device) device->rest(rest);
    }
    void sound_event(sound_call call, int a, int b) override {
        // Tallies the FSOUND calls for sound(); the lock call also keeps its offset and length.
        switch (call) {
        case SOUND_INIT: sound.init_calls++; break;
        case SOUND_ALLOC:
            sound.sample_frames = a;
            sound.sample_mode = static_cast<unsigned>(b);
            break;
        case SOUND_PLAY: sound.play_calls++; break;
        case SOUND_STOP: sound.stop_calls++; break;
        case SOUND_MUTE: sound.mute_calls++; break;
        case SOUND_LOCK:
            sound.lock_calls++;
            sound.last_lock_offset = a;
            sound.last_lock_length = b;
            break;
        case SOUND_UNLOCK: sound.unlock_calls++; break;
        case SOUND_CLOSE: break;
        }
    }
};

headless_backend* hb() {
    // Asking for a control selects the headless backend if nothing is chosen yet.
    if (!g_headless) plat_backend();
    return g_headless;
}

template <class T>
const T& empty() {
    static const T e{};
    return e;
}

}  // namespace

std::unique_ptr<platform_backend> plat_make_headless_backend() {
    // Gives null if the allocation fails. The constructor registers the new backend in g_headless.
    return std::unique_ptr<platform_backend>(new (std::nothrow) headless_backend);
}

bool plat_headless_sound_device(std::unique_ptr<plat_sound_device> device) {
    // Refused unless the headless backend is the one in use. The sound is closed first, so the
    // next FSOUND_Init opens the ring through the new device.
    if (!plat_backend()->headless() || !g_headless) return false;
    FSOUND_Close();
    g_headless->device = std::move(device);
    return true;
}

namespace headless {

void set_frame(int width, int height) {
    if (auto* h = hb()) h->frame_w = width, h->frame_h = height;
}
const std::vector<std::string>& titles() { return hb() ? hb()->titles : empty<std::vector<std::string>>(); }
const std::vector<plat_rect>& outer_rects() { return hb() ? hb()->outer_rects : empty<std::vector<plat_rect>>(); }
bool window_shown() { return hb() && hb()->shown; }
bool drops_accepted() { return hb() && hb()->drops; }
int to_front_count() { return hb() ? hb()->to_front : 0; }

void post_event(plat_window* w, const plat_event& e) {
    std::vector<std::string> files;
    // Copies the file names into strings for the queue. The copy stops at file_count, and is empty
    // when files is null.
    for (int i = 0; i < e.file_count && e.files; i++) files.emplace_back(e.files[i]);
    plat_queue_event(w, e, &files);
}

void post_command(int id) {
    plat_event e;
    e.type = PLAT_EV_COMMAND;
    e.command = id;
    plat_queue_event(plat_main_window(), e);
}

void post_drop(const std::vector<std::string>& files) {
    plat_event e;
    e.type = PLAT_EV_DROP_FILES;
    plat_queue_event(plat_main_window(), e, &files);
}

void set_active(plat_window* w, bool minimized) {
    if (auto* h = hb()) h->set_focus(w, minimized);
}

void key(int scan, bool down, bool repeat) {
    headless_backend* h = hb();
    // Scan codes outside 1 to 255 are ignored. Both key arrays are updated before the event, so a
    // state read from inside the handler already sees the change.
    if (!h || scan <= 0 || scan > 255) return;
    h->keys[scan] = h->held_keys[scan] = down ? 0x80 : 0;
    // No event is queued when the focus window is dead or minimized. The key state still changes.
    if (!plat_window_alive(h->focus) || h->minimized) return;
    plat_event e;
    e.type = down ? PLAT_EV_KEY_DOWN : PLAT_EV_KEY_UP;
    e.scan = scan;
    e.vk = plat_vk_from_scan(scan);
    e.repeat = repeat;
    plat_queue_event(h->focus, e);
}

void set_key_state(int scan, bool down) {
    // Changes the key state without sending an event.
    if (auto* h = hb(); h && scan > 0 && scan <= 255) h->keys[scan] = h->held_keys[scan] = down ? 0x80 : 0;
}

void release_all_keys() {
    if (auto* h = hb()) {
        std::memset(h->keys, 0, sizeof h->keys);
        std::memset(h->held_keys, 0, sizeof h->held_keys);
    }
}

const std::vector<check_record>& check_log() { return hb() ? hb()->checks : empty<std::vector<check_record>>(); }
const std::vector<message_box_record>& message_boxes() {
    return hb() ? hb()->boxes : empty<std::vector<message_box_record>>();
}
void set_message_box_hook(std::function<void(const message_box_record&)> hook) {
    if (auto* h = hb()) h->box_hook = std::move(hook);
}

void set_dialog_script(int resource, dialog_script script) {
    headless_backend* h = hb();
    if (!h) return;
    for (auto& s : h->scripts)
        if (s.first == resource) {
            s.second = std::move(script);
            return;
        }
    h->scripts.emplace_back(resource, std::move(script));
}

void dialog_command(plat_window* dialog, int control, int notify) {
    plat_event e;
    e.type = PLAT_EV_COMMAND;
    e.command = control;
    e.notify = notify;
    plat_queue_event(dialog, e);
}

plat_window* dialog_of(int resource) {
    const auto& ws = plat_windows();
    // Searches from the back of the window list and returns the first dialog found for the
    // resource.
    for (auto it = ws.rbegin(); it != ws.rend(); ++it)
        if ((*it)->dialog && (*it)->resource == resource) return *it;
    return nullptr;
}

int dialog_resource(plat_window* dialog) {
    // Gives 0 for a window that is dead or is not a dialog.
    return plat_window_alive(dialog) && dialog->dialog ? dialog->resource : 0;
}

const std::vector<int>& dialogs_opened() { return hb() ? hb()->opened : empty<std::vector<int>>(); }

bool dialog_readonly(plat_window* dialog, int control) {
    if (!plat_window_alive(dialog)) return false;
    const plat_control* c = dialog->control(control);
    return c && c->readonly;
}

bool dialog_visible(plat_window* dialog) {
    if (!plat_window_alive(dialog) || !dialog->dialog) return false;
    auto* d = static_cast<headless_backend::dialog_state*>(dialog->impl);
    return d && d->visible;
}

std::vector<std::string> list_items(plat_window* dialog, int control) {
    if (!plat_window_alive(dialog)) return {};
    const plat_control* c = dialog->control(control);
    // A copy, so it stays usable after the dialog is gone.
    return c ? c->items : std::vector<std::string>();
}

plat_window* focus_window() { return hb() ? hb()->focus : nullptr; }

const std::vector<open_file_record>& open_file_calls() {
    return hb() ? hb()->file_calls : empty<std::vector<open_file_record>>();
}

void queue_open_file_answer(plat_file_result result, const std::string& path) {
    if (auto* h = hb()) h->file_answers.push_back({result, path});
}

void set_counter_frequency(int64_t ticks_per_second) {
    if (auto* h = hb()) h->frequency = ticks_per_second;
}
void advance_ms(uint32_t ms) {
    if (auto* h = hb()) h->now_us += static_cast<uint64_t>(ms) * 1000;
}
uint64_t slept_ms() { return hb() ? hb()->slept : 0; }
const std::vector<unsigned>& message_waits() {
    static const std::vector<unsigned> none;
    return hb() ? hb()->waits : none;
}
void set_executable_path(const std::string& path) {
    if (auto* h = hb()) h->exe_path = path;
}

void set_pixel_format(pixel_kind kind) {
    if (auto* h = hb()) h->kind = kind;
}
void set_display_open_fails(bool fails) {
    if (auto* h = hb()) h->display_fails = fails;
}
const std::vector<blit_record>& blits() { return hb() ? hb()->blit_log : empty<std::vector<blit_record>>(); }
int blit_count() { return hb() ? hb()->blits : 0; }
const std::vector<text_record>& texts() { return hb() ? hb()->text_log : empty<std::vector<text_record>>(); }
void set_surface_create_fails(bool fails, int successes_first) {
    if (auto* h = hb()) h->surfaces_fail = fails, h->surfaces_before_failing = successes_first;
}
void set_locks_busy(bool busy) {
    if (auto* h = hb()) h->locks_busy = busy;
}
void lose_surfaces() {
    headless_backend* h = hb();
    if (!h) return;
    // Every surface is marked lost. The display counts as lost only if it was open.
    for (plat_surface* s : plat_surfaces()) s->lost = true;
    h->display_gone = h->display_is_open;
}
int restore_count() { return hb() ? hb()->restores : 0; }

int add_joystick(const std::string& name) {
    headless_backend* h = hb();
    if (!h) return -1;
    // Returns the new joystick's index, which joystick_info and joystick_open use as its instance.
    h->joysticks.push_back({name, 0, 0, 0});
    return static_cast<int>(h->joysticks.size()) - 1;
}

void set_joystick(int index, int raw_x, int raw_y, uint32_t buttons) {
    headless_backend* h = hb();
    if (!h || index < 0 || index >= static_cast<int>(h->joysticks.size())) return;
    h->joysticks[index].x = raw_x;
    h->joysticks[index].y = raw_y;
    h->joysticks[index].buttons = buttons;
}

const sound_record& sound() {
    static sound_record r;
    headless_backend* h = hb();
    // The same static record is overwritten on each call, so a kept reference shows the latest
    // state. With no backend it is reset to defaults.
    if (!h) return r = sound_record();
    r = h->sound;
    // The playing and muted flags come from the ring itself, since the FSOUND calls change them
    // there directly.
    r.playing = plat_sound_ring().playing;
    r.muted = plat_sound_ring().muted;
    return r;
}
void set_sound_init_fails(bool fails) {
    if (auto* h = hb()) h->sound_fails = fails;
}
void advance_play_cursor(unsigned frames) {
    plat_detail::sound_ring& r = plat_sound_ring();
    // Wraps at the ring's length and does nothing while the ring is empty. For example, with 1000
    // frames and a cursor of 900, advancing 200 gives 100.
    if (r.frames) r.cursor = (r.cursor + frames) % r.frames;
}
void set_play_cursor_step(unsigned frames) {
    if (auto* h = hb()) h->cursor_step = frames;
}
void set_sound_stalled(bool stalled) {
    if (auto* h = hb()) h->stalled = stalled;
}
const int16_t* ring() { return plat_sound_ring().samples.data(); }
unsigned ring_frames() { return plat_sound_ring().frames; }

}  // namespace headless
