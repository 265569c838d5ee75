// Test controls of the headless backend: what it recorded, and ways to inject
// events, keys, joystick states, dialog answers and play-cursor moves.
//
// Everything is in memory and deterministic: the clock only moves when a test
// (or plat_sleep_ms) moves it, message boxes are answered at once, and the play
// cursor moves by a fixed step per position query. platform_use_headless()
// switches to this backend and clears all of it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform.h"

namespace headless {

// ---- window and events
// What the frame adds to the client area (borders, caption and menu bar).
constexpr int default_frame_width = 16;
constexpr int default_frame_height = 58;
void set_frame(int width, int height);

const std::vector<std::string>& titles();     // every title the main window got, in order
const std::vector<plat_rect>& outer_rects();  // every outer rectangle it got (create, move, resize)
bool window_shown();
bool drops_accepted();
int to_front_count();

// Queues an event for a window; plat_pump_one delivers it.
void post_event(plat_window* w, const plat_event& e);
void post_command(int id);  // a menu command (notify 0) to the main window
void post_drop(const std::vector<std::string>& files);
// Gives the focus to w (null: to another program). The main window receives
// PLAT_EV_ACTIVATE when its state changes; minimized is part of that state.
void set_active(plat_window* w, bool minimized = false);
// A key press or release: the keyboard state changes, and the active window
// receives KEY_DOWN / KEY_UP with the scan code's virtual-key code. The held
// state that capture readers see changes too; focus moves never clear it.
void key(int scan, bool down, bool repeat = false);
void set_key_state(int scan, bool down);  // the state only, no event
void release_all_keys();

// ---- menu
struct check_record {
    int id;
    bool checked;
};
const std::vector<check_record>& check_log();  // every plat_menu_check call, in order

// ---- message boxes (answered at once)
struct message_box_record {
    std::string caption, text;
    plat_window* owner = nullptr;  // the window the box is modal over
};
const std::vector<message_box_record>& message_boxes();
// Runs inside every message box, as the nested loop would (default: nothing).
void set_message_box_hook(std::function<void(const message_box_record&)> hook);

// ---- dialogs
// Called once a dialog has handled PLAT_EV_INIT_DIALOG (modal: inside its loop).
// The script may set texts, select list entries, fire timers and queue commands
// with dialog_command. A modal dialog that is still open when nothing is left to
// dispatch gets the close box (command 2), so no test can hang in it.
using dialog_script = std::function<void(plat_window* dialog)>;
void set_dialog_script(int resource, dialog_script script);
void dialog_command(plat_window* dialog, int control, int notify = PLAT_NOTIFY_CLICKED);
plat_window* dialog_of(int resource);             // the newest live dialog of a resource
int dialog_resource(plat_window* dialog);         // 0 when not a dialog
const std::vector<int>& dialogs_opened();         // resource numbers, in order
bool dialog_readonly(plat_window* dialog, int control);
bool dialog_visible(plat_window* dialog);
std::vector<std::string> list_items(plat_window* dialog, int control);
plat_window* focus_window();

// ---- open-file dialog
struct open_file_record {
    std::string start_folder, default_extension;
    std::vector<plat_file_filter> filters;  // pointers as given by the caller
    std::vector<std::string> filter_names, filter_patterns;
};
const std::vector<open_file_record>& open_file_calls();
// Answers of the next dialogs, in order; without one the dialog is cancelled.
void queue_open_file_answer(plat_file_result result, const std::string& path = "");

// ---- clock
void set_counter_frequency(int64_t ticks_per_second);  // 0: no high-resolution counter
void advance_ms(uint32_t ms);                          // moves the counter and the ms timer
uint64_t slept_ms();                                   // total of plat_sleep_ms
// The waits for a message the loop asked for (plat_wait_message that reached the
// backend), in microseconds, in order. Such a wait returns at once here: the
// clock does not move.
const std::vector<unsigned>& message_waits();
void set_executable_path(const std::string& path);

// ---- display
// pixels_24 and pixels_8: depths the display set-up must refuse
enum pixel_kind { pixels_555, pixels_565, pixels_32, pixels_24, pixels_8 };
void set_pixel_format(pixel_kind kind);  // default pixels_32; before plat_display_open
void set_display_open_fails(bool fails);
struct blit_record {
    plat_rect dest;
    int width, height, bit_count;
    std::vector<uint32_t> pixels;  // width * height, row by row (16-bit pixels widened)
};
const std::vector<blit_record>& blits();  // the newest 64
int blit_count();                         // all of them
struct text_record {
    int x, y;
    std::string text;
};
const std::vector<text_record>& texts();
// While set, plat_surface_create fails, once the next successes_first creations
// have succeeded (0: the next one fails already).
void set_surface_create_fails(bool fails, int successes_first = 0);
void set_locks_busy(bool busy);  // every lock answers PLAT_BUSY while set
void lose_surfaces();            // every surface (and the display) is lost until restored
int restore_count();

// ---- joysticks
// Adds an attached joystick; returns its index. Raw axes run -32768..32767.
int add_joystick(const std::string& name);
void set_joystick(int index, int raw_x, int raw_y, uint32_t buttons);

// ---- sound
struct sound_record {
    int init_calls = 0;
    int mixrate = 0;
    bool initialized = false;
    bool closed = false;
    int sample_frames = 0;
    unsigned sample_mode = 0;
    int play_calls = 0, stop_calls = 0;
    int lock_calls = 0, unlock_calls = 0;
    int last_lock_offset = -1, last_lock_length = -1;
    bool playing = false;
    bool muted = false;
    int mute_calls = 0;
};
const sound_record& sound();
void set_sound_init_fails(bool fails);
void advance_play_cursor(unsigned frames);
// Frames the cursor moves at each FSOUND_GetCurrentPosition while playing
// (default 147, a fifth of a block), so that every wait ends.
void set_play_cursor_step(unsigned frames);
void set_sound_stalled(bool stalled);  // output stopped: not playing, position 0
const int16_t* ring();                  // the ring's samples, left then right
unsigned ring_frames();

}  // namespace headless
