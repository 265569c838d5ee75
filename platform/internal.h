// Inside the platform layer: the objects behind the public handles, the event
// queue shared by both backends, and the interface each backend implements.
// Not for the front end.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform.h"
#include "resources.h"

// ---- objects behind the handles

struct plat_control {
    int id = 0;
    res::control_kind kind = res::CONTROL_STATIC;
    std::string text;
    bool readonly = false;
    std::vector<std::string> items;  // list box entries
    int selection = -1;
    void* widget = nullptr;  // the backend's
};

struct plat_timer {
    int id = 0;
    unsigned period_ms = 0;
    uint32_t next_due_ms = 0;
    plat_timer_proc proc = nullptr;
    bool queued = false;  // a tick is waiting in the queue: ticks do not pile up
};

struct plat_window {
    bool dialog = false;
    int resource = 0;  // dialogs
    plat_window* owner = nullptr;
    plat_window_proc proc = nullptr;
    intptr_t param = 0;
    bool alive = true;
    bool destroying = false;
    bool shown = false;
    bool accept_drops = false;
    // modal dialogs
    bool modal = false;
    bool modal_done = false;
    intptr_t modal_result = 0;
    std::string title;
    plat_rect outer;     // screen coordinates
    int client_width = 0, client_height = 0;
    plat_menu* menu = nullptr;
    std::vector<plat_control> controls;
    std::vector<plat_timer> timers;
    void* impl = nullptr;  // the backend's
    plat_control* control(int id) {
        for (plat_control& c : controls)
            if (c.id == id && id != res::CONTROL_NO_ID) return &c;
        return nullptr;
    }
};

struct plat_menu_item {
    int id = 0;
    res::menu_entry_kind kind = res::MENU_ITEM;
    res::menu_check_kind check = res::CHECK_NONE;
    int radio_group = 0;
    bool checked = false;
    std::string text;
    int parent = -1;  // index of the popup that holds it
    void* widget = nullptr;
};

struct plat_menu {
    int resource = 0;
    std::vector<plat_menu_item> items;  // popups and items in resource order (no END entries)
    plat_window* window = nullptr;
    void* impl = nullptr;
    plat_menu_item* item(int id) {
        for (plat_menu_item& i : items)
            if (i.kind == res::MENU_ITEM && i.id == id) return &i;
        return nullptr;
    }
};

struct plat_surface {
    int width = 0, height = 0, bit_count = 32;
    int pitch_pixels = 0;
    // Rows of pitch_pixels pixels, 16- or 32-bit: in storage, or in memory the
    // backend gave (surface_storage), which it keeps track of in impl.
    uint32_t* pixels = nullptr;
    std::unique_ptr<uint32_t[]> storage;
    bool locked = false;
    bool lost = false;
    void* impl = nullptr;
    // A number no other content of any surface has had: it changes with every
    // write (lock, fill, text), so that a blit can tell a frame it has shown.
    uint64_t content = 0;
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(pixels); }
    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(pixels); }
    int pitch_bytes() const { return pitch_pixels * (bit_count / 8); }
};

struct plat_keyboard {
    plat_window* bound = nullptr;
    bool acquired = false;
    bool capture = false;  // reads the keys as held now (held_key_state)
};

struct plat_joystick {
    plat_joystick_info info;
    plat_window* bound = nullptr;
    bool acquired = false;
    int minimum[2] = {-32768, -32768};
    int maximum[2] = {32767, 32767};
    int deadzone[2] = {0, 0};
    void* impl = nullptr;
};

// ---- portable pieces with their own tests

namespace plat_detail {

// Raw axis value (-32768..32767) to the set range with the dead zone.
int32_t scale_axis(int raw, int minimum, int maximum, int deadzone_hundredths_percent);

// The looping ring sample and its play cursor, shared with the audio thread.
struct sound_ring {
    std::vector<int16_t> samples;  // frames * 2, left then right
    unsigned frames = 0;
    std::atomic<unsigned> cursor{0};  // play position in frames
    std::atomic<bool> playing{false};
    std::atomic<bool> muted{false};
    unsigned bytes() const { return frames * 4; }
    // The byte range offset..offset+length as up to two parts, the second from
    // the ring's start where it wraps. Never more than asked; false (and no
    // parts) for a range that does not fit the ring.
    bool lock(int offset, int length, void** part1, void** part2, unsigned* length1,
              unsigned* length2);
};

// Nearest-neighbour stretch of a whole source onto a destination rectangle,
// clipped to the destination's size. Pixels of the given byte width (2 or 4).
void stretch(const uint8_t* src, int src_w, int src_h, int src_pitch_bytes, uint8_t* dst,
             int dst_w, int dst_h, int dst_pitch_bytes, const plat_rect& dest, int pixel_bytes);
// The part `covered` of a 32-bit surface's stretch onto dest, as rows of covered's
// width: what is sent of a frame enlarged on the CPU.
void stretch_part(const plat_surface& s, const plat_rect& dest, const plat_rect& covered, uint32_t* out);

// A window system's nearest-neighbour scaling samples the source at the position
// of each destination pixel's centre, X * scale + offset, and takes the pixel that
// position falls in. For one axis of a source of `source` pixels shown on the
// rectangle edge origin..origin + size, these make it pick the pixels stretch()
// picks: every position lands a margin of half a step inside its pixel, never
// near an edge. False when the ratio's reduced denominator is above 16, where the
// margin nears the error of the window system's fixed-point arithmetic.
struct nearest_mapping {
    double scale = 1, offset = 0;
};
bool exact_nearest_mapping(int source, int origin, int size, nearest_mapping* mapping);

// How long after its time a wait that runs out ends: the time the processor takes
// to wake up and be given to the thread. A wait asks to end early_ns() before its
// time and the caller polls what is left, so that it is woken once and still on
// time. The estimate rises fast after a late end (a late batch loses its time for
// good) and falls slowly after early ones (a wait ended early only costs the
// poll); one lateness counts for at most max_ns, so that a stall of the whole
// machine does not make every wait end a long poll early.
class wake_lateness {
public:
    static constexpr int64_t max_ns = 200000;
    int64_t early_ns() const { return estimate_ns_; }
    // A wait asked to end early_ns() before its time ran out `after_end_ns` after
    // the end it was asked (not before it: a timeout never ends early).
    void ended(int64_t after_end_ns);

private:
    int64_t estimate_ns_ = 0;
};

}  // namespace plat_detail

// ---- the event queue and the loops, shared by both backends

// Queues an event for a window (files are copied).
void plat_queue_event(plat_window* w, const plat_event& e,
                      const std::vector<std::string>* files = nullptr);
bool plat_queue_empty();
// Delivers an event now to a window's procedure, with the default handling.
void plat_deliver(plat_window* w, const plat_event& e);
// Runs the nested loop until *done is set (or a quit is pending, left in place).
void plat_run_loop_until(const bool* done);
// Live windows, newest last; modal dialogs are marked in them.
const std::vector<plat_window*>& plat_windows();
bool plat_window_alive(plat_window* w);
plat_window* plat_innermost_modal();
// The window a message box shown now is modal over (null: none yet).
plat_window* plat_message_box_owner();

// ---- what a backend implements

class platform_backend {
public:
    virtual ~platform_backend() = default;
    virtual bool headless() const = 0;

    // Windows. The common code keeps the plat_window fields; the backend builds
    // and updates what the user sees.
    virtual bool window_create(plat_window* w) = 0;  // main window: title, outer, menu set
    virtual void window_destroy(plat_window* w) = 0;  // main window or dialog
    virtual void window_set_title(plat_window* w) = 0;
    virtual void window_move(plat_window* w, int x, int y, int outer_w, int outer_h) = 0;
    virtual void window_show(plat_window* w) = 0;
    virtual void window_accept_drops(plat_window* w, bool accept) = 0;
    virtual void window_to_front(plat_window* w) = 0;
    virtual bool window_is_active(plat_window* w) = 0;
    virtual void window_focus(plat_window* w) = 0;
    virtual void menu_check_changed(plat_menu* m, plat_menu_item& item) = 0;

    // The loop: window-system work without blocking (may queue events), and a
    // wait of at most max_ms for something to happen.
    virtual void poll_system() = 0;
    virtual void wait_system(unsigned max_ms) = 0;
    // A wait of at most max_us microseconds for window-system work; none by default.
    virtual void wait_system_us(unsigned max_us) { (void)max_us; }
    virtual bool menu_loop_active() { return false; }

    // Modal over owner (null: no window to belong to); returns when closed.
    virtual void message_box(plat_window* owner, const char* caption, const char* text) = 0;

    // Dialogs: controls are in w->controls from the resource.
    virtual bool dialog_create(plat_window* w, const res::dialog_resource& r) = 0;
    virtual void dialog_ready(plat_window* w) { (void)w; }  // after PLAT_EV_INIT_DIALOG
    virtual void control_set_text(plat_window* w, plat_control& c) = 0;
    virtual void control_get_text(plat_window* w, plat_control& c) = 0;  // refreshes c.text
    virtual void control_set_readonly(plat_window* w, plat_control& c) = 0;
    virtual void control_focus(plat_window* w, plat_control& c) = 0;
    virtual void list_changed(plat_window* w, plat_control& c) = 0;  // items or selection
    virtual void list_read_selection(plat_window* w, plat_control& c) = 0;

    virtual plat_file_result open_file(plat_window* owner, const plat_file_filter* filters,
                                       int count, const char* start_folder,
                                       const char* default_extension, std::string* path) = 0;

    virtual bool counter_frequency(int64_t* f) = 0;
    virtual int64_t counter() = 0;
    virtual uint32_t time_ms() = 0;
    virtual void sleep_ms(unsigned ms) = 0;
    virtual std::string executable_path() = 0;

    virtual bool display_open(plat_window* w) = 0;
    virtual void display_close() = 0;
    virtual bool display_format(plat_pixel_format* f) = 0;
    virtual bool display_lost() = 0;
    virtual bool display_restore() = 0;
    virtual int surface_pitch_pixels(int width, int bit_count) = 0;
    virtual bool surface_lock_busy(plat_surface* s) = 0;
    // Memory of the backend's for a new surface's bytes, zeroed (null: ordinary
    // memory). surface_release hands it back before the surface goes.
    virtual uint32_t* surface_storage(plat_surface* s, size_t bytes) {
        (void)s, (void)bytes;
        return nullptr;
    }
    virtual void surface_release(plat_surface* s) { (void)s; }
    // Called before the layer writes a surface's pixels or hands them out for
    // writing: returns once no earlier blit still reads them.
    virtual void surface_before_write(plat_surface* s) { (void)s; }
    virtual bool surface_lost(plat_surface* s) = 0;
    virtual bool surface_restore(plat_surface* s) = 0;
    virtual plat_result blit(plat_surface* s, const plat_rect& dest) = 0;
    virtual bool text(plat_surface* s, int x, int y, const char* text) = 0;

    virtual void key_state(uint8_t state[256]) = 0;
    // Every key as it is held now, whichever window had the focus when it went
    // down; the capture readers of the key dialogs read this.
    virtual void held_key_state(uint8_t state[256]) { key_state(state); }
    virtual int joystick_count() = 0;
    virtual bool joystick_info(int index, plat_joystick_info* info) = 0;
    virtual bool joystick_open(plat_joystick* j) = 0;
    virtual void joystick_close(plat_joystick* j) = 0;
    virtual bool joystick_raw(plat_joystick* j, int* x, int* y, uint8_t buttons[32]) = 0;

    // Sound: the device plays the ring; alive is false when output has stopped or stalled.
    virtual bool sound_open(plat_detail::sound_ring* ring, int mixrate) = 0;
    virtual void sound_close() = 0;
    virtual bool sound_alive() = 0;
    virtual unsigned sound_position() = 0;  // frames; the backend may move the cursor
    virtual void sound_exclusive(bool begin) { (void)begin; }  // keeps the audio thread out
    // While the ring does not play, the output may stop, and start again when it does.
    virtual void sound_rest(bool rest) { (void)rest; }
    enum sound_call { SOUND_INIT, SOUND_ALLOC, SOUND_PLAY, SOUND_STOP, SOUND_MUTE, SOUND_LOCK,
                      SOUND_UNLOCK, SOUND_CLOSE };
    virtual void sound_event(sound_call call, int a, int b) { (void)call, (void)a, (void)b; }

    // Surfaces: false refuses a new surface (the display cannot make one now).
    virtual bool surface_create_allowed() { return true; }
};

// A device that plays the ring: the real backend's SDL2 output. The same object
// can serve the headless backend, so that the real output is tested without a
// display. position() is in frames; alive() is false once output has stopped
// or stalled; exclusive() keeps the device's thread out of the ring.
class plat_sound_device {
public:
    virtual ~plat_sound_device() = default;
    virtual bool open(plat_detail::sound_ring* ring, int mixrate) = 0;
    virtual void close() = 0;
    virtual bool alive() = 0;
    virtual unsigned position() = 0;
    virtual void exclusive(bool begin) = 0;
    // Stops the output while nothing plays (rest true) and starts it again (false);
    // alive() is false while it rests, or when it cannot start again.
    virtual void rest(bool rest) = 0;
};

// Has the headless backend (selected now if it is not yet) play the ring through
// a device in place of its scripted cursor; null returns to the scripted cursor.
// Closes the sound first. False when another backend is chosen.
bool plat_headless_sound_device(std::unique_ptr<plat_sound_device> device);

// The chosen backend (headless until another is chosen). Replacing it closes
// every window, surface and device of the old one first.
platform_backend* plat_backend();
void plat_set_backend(std::unique_ptr<platform_backend> b);
std::unique_ptr<platform_backend> plat_make_headless_backend();
const std::vector<plat_surface*>& plat_surfaces();
// The sound ring (for the backends' tests and the headless controls).
plat_detail::sound_ring& plat_sound_ring();
