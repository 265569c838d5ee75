// INTERFACE READY
//
// The platform layer: the window, menu, dialog, clock, display, input and sound
// services the front end stands on. One thread; every call is made from it.
//
// Two backends sit behind this interface, chosen once at start-up:
//   platform_use_real()      GTK 3 window and dialogs, SDL2 sound and joystick
//                            (library kivo_platform_real); false when no display opens
//   platform_use_headless()  in memory and deterministic, for tests (the default);
//                            its test controls are in headless/headless.h
// The FSOUND_* calls of core/fsound.h are implemented by this layer too and go to
// the chosen backend.
//
// Conventions: failures are bool (or enum) results, nothing throws. Texts are
// plain zero-terminated UTF-8 and are never used as format strings. Rectangles
// are (left, top, right, bottom) with right and bottom exclusive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fsound.h"

// ---------------------------------------------------------------------------
// Backend choice
// ---------------------------------------------------------------------------

// GTK 3 + SDL2. False, with the headless backend left in place, when GTK cannot
// open a display (DISPLAY unset, no X server). Defined in kivo_platform_real only.
bool platform_use_real();
// The in-memory backend; also resets all its recorded state.
void platform_use_headless();
// The headless backend with its sound played by the real backend's SDL2 output
// (SDL_AUDIODRIVER chooses the driver): the real sound path without a display.
// Defined in kivo_platform_real only. False when the device cannot be prepared.
bool platform_use_headless_with_real_sound();
bool platform_is_headless();

// ---------------------------------------------------------------------------
// Handles (opaque)
// ---------------------------------------------------------------------------

struct plat_window;    // the main window or a dialog
struct plat_menu;      // a menu bar built from a menu resource
struct plat_surface;   // an off-screen picture surface
struct plat_keyboard;  // a keyboard state reader bound to a window
struct plat_joystick;  // one opened joystick bound to a window

struct plat_rect {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// ---------------------------------------------------------------------------
// Events: every message for a window reaches its one procedure
// ---------------------------------------------------------------------------

enum plat_event_type {
    PLAT_EV_NONE = 0,
    PLAT_EV_ACTIVATE,         // active: 0 deactivated, 1 activated, 2 activated by a click; minimized
    PLAT_EV_SIZE,             // width, height: the new client size
    PLAT_EV_ENTER_SIZEMOVE,   // an interactive move or resize begins
    PLAT_EV_EXIT_SIZEMOVE,    // ... and ends
    PLAT_EV_INIT_MENU,        // the menu bar is opened
    PLAT_EV_EXIT_MENU,        // the menu is closed again (after the command, if one was chosen)
    PLAT_EV_KEY_DOWN,         // vk (Windows virtual-key code), scan (keyboard scan code), repeat
    PLAT_EV_KEY_UP,           // vk, scan
    PLAT_EV_DROP_FILES,       // files, file_count: valid only during the call
    PLAT_EV_COMMAND,          // command: item or control id; notify: PLAT_NOTIFY_*
    PLAT_EV_CLOSE,            // close request (close box, plat_window_close); default: destroy
    PLAT_EV_DESTROY,          // the window is being destroyed; its last event
    PLAT_EV_INIT_DIALOG,      // a dialog's controls exist; param: the opener's value
    PLAT_EV_TIMER,            // timer: id of a timer started without a timer procedure
};

// Notification codes of PLAT_EV_COMMAND. A menu item or a button click is 0, so
// (notify << 16) | command equals the bare id only for those.
constexpr int PLAT_NOTIFY_CLICKED = 0;
constexpr int PLAT_NOTIFY_SETFOCUS = 0x100;  // an edit field or list box gained the input focus

struct plat_event {
    plat_event_type type = PLAT_EV_NONE;
    int active = 0;          // ACTIVATE
    bool minimized = false;  // ACTIVATE: the window is minimised
    int width = 0;           // SIZE
    int height = 0;          // SIZE
    int vk = 0;              // KEY_*: Windows virtual-key code (0x11 Ctrl, 0x1B Esc, 0x70 F1, ...)
    int scan = 0;            // KEY_*: the keyboard scan code the keyboard state is indexed by
    bool repeat = false;     // KEY_DOWN from auto-repeat
    int command = 0;         // COMMAND: menu item id, control id, 1 OK, 2 Cancel or close box
    int notify = 0;          // COMMAND: PLAT_NOTIFY_*
    int timer = 0;           // TIMER
    intptr_t param = 0;      // INIT_DIALOG
    const char* const* files = nullptr;  // DROP_FILES: full paths, in drop order
    int file_count = 0;                  // DROP_FILES
};

// The 32-bit command parameter of a Windows-style command message.
inline uint32_t plat_command_param(const plat_event& e) {
    return (static_cast<uint32_t>(e.notify) << 16) | (static_cast<uint32_t>(e.command) & 0xFFFF);
}

// Returns true when it handled the event. Unhandled events get the default
// handling: PLAT_EV_CLOSE destroys the window; everything else is dropped.
using plat_window_proc = bool (*)(plat_window* window, const plat_event& event);
// A timer procedure, called from the message loop (also inside modal loops).
using plat_timer_proc = void (*)(plat_window* window, int timer_id);

// ---------------------------------------------------------------------------
// Main window and message loop
// ---------------------------------------------------------------------------

// Builds the menu bar of a menu resource (501) with every item, id and initial
// check mark. Null for an unknown resource. It belongs to the window it is given to.
plat_menu* plat_menu_load(int resource);

// The main window, not yet shown: title, position and outer size in screen pixels,
// its menu bar (may be null), its procedure, its icon resource (601, or 0).
// Null on failure. Only one main window exists.
plat_window* plat_window_create(const char* title, int x, int y, int outer_width,
                                int outer_height, plat_menu* menu, plat_window_proc proc,
                                int icon_resource);
plat_window* plat_main_window();  // null before creation and after destruction

void plat_window_set_title(plat_window* w, const char* title);
std::string plat_window_title(plat_window* w);
// Outer rectangle (position and outer size) in screen coordinates.
bool plat_window_rect(plat_window* w, plat_rect* outer);
// Client rectangle: (0, 0) to the client size. The display's blits use these
// client coordinates, so the front end's picture rectangle is kept in them.
bool plat_window_client_rect(plat_window* w, plat_rect* client);
// Moves and sizes the window (outer size) and has it repainted.
void plat_window_move(plat_window* w, int x, int y, int outer_width, int outer_height);
// Sets the outer size keeping the top-left corner; repaints.
void plat_window_resize(plat_window* w, int outer_width, int outer_height);
void plat_window_show(plat_window* w);
void plat_window_accept_drops(plat_window* w, bool accept);
void plat_window_to_front(plat_window* w);
bool plat_window_is_active(plat_window* w);  // has the input focus and is not minimised
// Gives the window (or a dialog) the input focus.
void plat_window_focus(plat_window* w);
// A close request, delivered at once to the procedure (PLAT_EV_CLOSE); unhandled,
// it destroys the window.
void plat_window_close(plat_window* w);
// Destroys the window: PLAT_EV_DESTROY reaches its procedure first. For a
// modeless dialog this is its end; a modal dialog ends with plat_dialog_end.
void plat_window_destroy(plat_window* w);

// Posts the quit message: the next pass that reaches it returns PLAT_PUMP_QUIT.
void plat_post_quit(int code);

enum plat_pump_result {
    PLAT_PUMP_IDLE,        // nothing was pending; returned at once
    PLAT_PUMP_DISPATCHED,  // one event was taken and handed to its window's procedure
    PLAT_PUMP_QUIT,        // the quit message; *quit_code receives its parameter
};
// One pass of the message loop: takes one pending event if there is one, else
// returns at once. Window-system work (painting, menus) is done along the way.
plat_pump_result plat_pump_one(int* quit_code);
// Gives the processor back until an event is pending or at most max_us
// microseconds have passed (less when a window timer falls due first), without
// taking the event: the next plat_pump_one does. The headless backend returns
// at once.
void plat_wait_message(unsigned max_us);

// ---------------------------------------------------------------------------
// Menu check marks
// ---------------------------------------------------------------------------

// One explicit call per item. Setting a mark never sends a command and never
// touches other items, radio group members included.
bool plat_menu_check(plat_menu* m, int id, bool checked);  // false: no such item
bool plat_menu_checked(plat_menu* m, int id);
bool plat_menu_has_item(plat_menu* m, int id);
// The radio group an item is drawn in (nonzero), or 0 for a plain or toggle item.
int plat_menu_radio_group(plat_menu* m, int id);

// ---------------------------------------------------------------------------
// Message box
// ---------------------------------------------------------------------------

// A modal box with the caption, the text and one OK button. It stands over the
// innermost modal dialog, or else over the main window once that is shown, and
// takes the user's input while it is open. Returns when it is closed; meanwhile a
// nested loop keeps dispatching every window's events. Works before the main
// window exists.
void plat_message_box(const char* caption, const char* text);

// ---------------------------------------------------------------------------
// Dialogs built from dialog resources (701, 711, 720, 745, 750, 790)
// ---------------------------------------------------------------------------

// Modal: runs a nested loop (every window's events keep being dispatched, timers
// fire) until plat_dialog_end; returns the value given there, or -1 when the
// resource is unknown. PLAT_EV_INIT_DIALOG reaches proc first.
intptr_t plat_dialog_modal(int resource, plat_window* owner, plat_window_proc proc,
                           intptr_t param);
// Modeless, owned by the main window, hidden until plat_window_show. Its events
// come through plat_pump_one. Null when the resource is unknown.
plat_window* plat_dialog_create(int resource, plat_window* owner, plat_window_proc proc,
                                intptr_t param);
// Ends a modal dialog with a result (after the handler returns), or destroys a
// modeless one.
void plat_dialog_end(plat_window* dialog, intptr_t result);

// Control texts. get copies at most size-1 bytes and a terminator; returns the length copied.
bool plat_dialog_set_text(plat_window* dialog, int control, const char* text);
size_t plat_dialog_get_text(plat_window* dialog, int control, char* buffer, size_t size);
bool plat_dialog_set_readonly(plat_window* dialog, int control, bool readonly);
bool plat_dialog_focus_control(plat_window* dialog, int control);  // brings PLAT_NOTIFY_SETFOCUS

// The unsorted list box: entries keep the order they were added in.
int plat_list_add(plat_window* dialog, int control, const char* text);  // index, or -1
int plat_list_selection(plat_window* dialog, int control);              // -1: none
bool plat_list_select(plat_window* dialog, int control, int index);     // -1 clears
bool plat_list_delete(plat_window* dialog, int control, int index);
int plat_list_count(plat_window* dialog, int control);

// A periodic timer of a window (e.g. 100 ms per key dialog). With a procedure it
// calls that, else it sends PLAT_EV_TIMER. Ticks are dispatched from the message
// loop, so they also arrive while a modal loop or a message box runs. Starting an
// id again replaces it. Destroying the window stops its timers.
bool plat_timer_start(plat_window* w, int id, unsigned period_ms, plat_timer_proc proc);
void plat_timer_stop(plat_window* w, int id);

// ---------------------------------------------------------------------------
// Open-file dialog
// ---------------------------------------------------------------------------

struct plat_file_filter {
    const char* name;      // shown, e.g. "GB roms (*.gb,*.gbc,*.sgb,*.zip)"
    const char* patterns;  // ';'-separated, matched without regard to case, e.g. "*.gb;*.gbc"
};
enum plat_file_result { PLAT_FILE_CHOSEN, PLAT_FILE_CANCELLED, PLAT_FILE_FAILED };
// Modal; only existing files can be chosen. start_folder may be empty. On
// PLAT_FILE_CHOSEN *path holds the full path. The current directory is not changed.
plat_file_result plat_open_file_dialog(plat_window* owner, const plat_file_filter* filters,
                                       int filter_count, const char* start_folder,
                                       const char* default_extension, std::string* path);

// ---------------------------------------------------------------------------
// Clock, files
// ---------------------------------------------------------------------------

// False when there is no high-resolution counter.
bool plat_counter_frequency(int64_t* ticks_per_second);
int64_t plat_counter();  // monotonic
uint32_t plat_time_ms();  // monotonic milliseconds, wraps after about 49.7 days
void plat_sleep_ms(unsigned ms);
std::string plat_executable_path();  // full path of the running program; empty if unknown
std::string plat_current_directory();
extern const char plat_path_separator;  // '/' on this system

// ---------------------------------------------------------------------------
// Display surfaces (the picture's path into the main window's client area)
// ---------------------------------------------------------------------------

struct plat_pixel_format {
    int bit_count = 0;  // 16 or 32
    uint32_t red_mask = 0, green_mask = 0, blue_mask = 0;
};

enum plat_result {
    PLAT_OK = 0,
    PLAT_BUSY,    // cannot be had at once: the caller drops this frame
    PLAT_LOST,    // the surface's memory is gone: restore it (and the display), draw next time
    PLAT_FAILED,
};

// Binds the display to a window (the blit target). False on failure.
bool plat_display_open(plat_window* w);
void plat_display_close();  // destroys every surface too
bool plat_display_format(plat_pixel_format* format);
bool plat_display_restore();  // the display's own part of a restore after PLAT_LOST

// An off-screen surface of width x height pixels in the display's format. Null on failure.
plat_surface* plat_surface_create(int width, int height);
void plat_surface_destroy(plat_surface* s);
// Write-only lock of the whole surface; never waits. The pitch counts pixels.
plat_result plat_surface_lock(plat_surface* s, void** pixels, int* pitch_pixels);
void plat_surface_unlock(plat_surface* s);
// Fills the whole surface with a native pixel value.
plat_result plat_surface_fill(plat_surface* s, uint32_t pixel);
// Stretches the whole surface onto dest of the display window's client area
// (clipped to it). Never waits.
plat_result plat_surface_blit(plat_surface* s, const plat_rect& dest);
// Draws a short line of red text (bold, about 12 pixels high) with its top-left
// corner at (x, y) of the surface, transparent background. False: no text drawn.
bool plat_surface_text(plat_surface* s, int x, int y, const char* text);
bool plat_surface_restore(plat_surface* s);

// ---------------------------------------------------------------------------
// Input: keyboard state and joysticks
// ---------------------------------------------------------------------------

// A keyboard reader bound to a window (the main window or a key dialog): readable
// only while that window is active.
plat_keyboard* plat_keyboard_create(plat_window* bound);
void plat_keyboard_destroy(plat_keyboard* k);
// The capture reader of a key-assignment dialog: like the one above, readable only
// while the dialog is active, but it reads each key as it is held now, also one
// pressed before the dialog became active (the key that chose the menu item reads
// held until it is let go), so that such a key can be told from a fresh press.
plat_keyboard* plat_capture_keyboard_create(plat_window* dialog);
bool plat_keyboard_acquire(plat_keyboard* k);  // false while the bound window is not active
// 256 bytes indexed by keyboard scan code, bit 7 set while held. False when the
// reader is not acquired or its window is not active: acquire again.
bool plat_keyboard_read(plat_keyboard* k, uint8_t state[256]);

constexpr int PLAT_MAX_JOYSTICKS = 10;
constexpr int PLAT_DEVICE_JOYSTICK = 4;  // device_type's class in the low byte
struct plat_joystick_info {
    int instance = -1;     // identifies the device for plat_joystick_open
    int device_type = 0;   // PLAT_DEVICE_JOYSTICK in the low byte for a joystick
    char name[128] = {};
};
// Calls back once per attached joystick until the callback returns false.
// Returns the number of callbacks made.
int plat_joystick_enumerate(bool (*callback)(const plat_joystick_info& info, void* context),
                            void* context);
// Null when the device cannot be opened.
plat_joystick* plat_joystick_open(const plat_joystick_info& info, plat_window* bound);
void plat_joystick_close(plat_joystick* j);
constexpr int PLAT_AXIS_X = 0;
constexpr int PLAT_AXIS_Y = 1;
// The reported range of an axis (default -32768..32767).
bool plat_joystick_set_range(plat_joystick* j, int axis, int minimum, int maximum);
// The dead zone in hundredths of a percent of the travel (2500 = 25 %): inside it
// the axis reads the centre of its range; outside, the rest of the travel is
// spread over the whole range.
bool plat_joystick_set_deadzone(plat_joystick* j, int axis, int hundredths_percent);
bool plat_joystick_acquire(plat_joystick* j);  // false while the bound window is not active
bool plat_joystick_poll(plat_joystick* j);
struct plat_joystick_state {
    int32_t x = 0, y = 0;     // in the set range; negative is left and up
    uint8_t buttons[32] = {};  // bit 7 set while held
};
// False when not acquired or its window is not active: acquire again.
bool plat_joystick_read(plat_joystick* j, plat_joystick_state* state);

// ---------------------------------------------------------------------------
// Key codes (also used by the backends; exposed for the front end and tests)
// ---------------------------------------------------------------------------

// X11 hardware key code (evdev code + 8) to keyboard scan code; 0 when unmapped.
int plat_scan_from_x11_keycode(int keycode);
// Keyboard scan code to Windows virtual-key code (US layout); 0 when none.
int plat_vk_from_scan(int scan);
