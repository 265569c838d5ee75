// The headless host: the hooks the core expects of a front end (core/host.h), with
// no window, and a small API that drives the first machine the way the program's
// main loop does. Tests, the benchmark and kivo-headless use it.
//
// One session at a time: headless_start creates the settings record `options` and
// the machine `GB1` (= `GB`), headless_stop deletes them again.
#pragma once

#include <string>
#include <vector>

#include "types.h"

// Installs the headless host's functions as the core's hooks (and its presenters in
// draw_screen and draw_border). Done once as the program starts, and again by
// headless_start; calling it again changes nothing.
void install_headless_host();

// ---- the hooks' record ----

// Every text shown through debug_print since the last clear, oldest first. Each is
// also echoed to standard error unless the echo is off.
const std::vector<std::string>& headless_messages();
void headless_clear_messages();
void headless_set_message_echo(bool on);

// Joypad state that Check_KBInput writes into the machine being stepped: a mask of
// pressed buttons per player 0-3 (bit set = held).
enum headless_button : unsigned {
    HEADLESS_A = 1,
    HEADLESS_B = 2,
    HEADLESS_SELECT = 4,
    HEADLESS_START = 8,
    HEADLESS_RIGHT = 16,
    HEADLESS_LEFT = 32,
    HEADLESS_UP = 64,
    HEADLESS_DOWN = 128,
};
void headless_set_buttons(int player, unsigned pressed);
int headless_input_polls();  // Check_KBInput and check_system_keys calls

// The last picture presented, as 32-bit native pixels (8-8-8, red in bits 16-23,
// each component in the top five bits of its channel): 160x144, or 256x224 with the
// game inside the border while the first machine runs in Super Game Boy mode (or runs a
// Color game that switched to Color mode with the border it uploaded), or 320x144 with
// both pictures side by side, the first machine on the left, while two machines run linked.
struct headless_picture {
    int width = 0;
    int height = 0;
    const u32* pixels = nullptr;
};
headless_picture headless_last_picture();
int headless_frames_presented();  // draw_screen calls
int headless_borders_presented(); // draw_border calls

// The last resize_window request and how many there were.
struct headless_resize {
    int width = 0;
    int height = 0;
    int count = 0;
};
headless_resize headless_last_resize();

// ---- driving one machine ----

// Creates `options` (save directory as given, the sound on) and `GB1`: init, the
// 32-bit colour table, init_gfx, cleared frame buffers, the Super Game Boy buffers.
// system_type is the hardware choice (0 Automatic ... 6 Super Game Boy 2). With
// sound_capture the sound ring keeps every block written, for headless_write_wav.
// False after its own message when an allocation fails.
bool headless_start(int system_type, const char* save_directory, bool sound_capture = false);
void headless_stop();

// load_rom; on success reset(true) and the battery file read (its failure is shown
// as "Reading save file failed!" and the game runs all the same). False when the
// image could not be loaded.
bool headless_load(const char* path);

// Links a second machine (init_gb2) and loads the image into it as the program's GB2 > Load rom
// does: load_rom, reset(true), its ".sv2" battery file read. The second machine runs on the same
// hardware choice as the first (linked machines never run as Super Game Boys). False, after the
// message, when it cannot be made ready or the image could not be loaded; `save_not_written`
// then tells whether a first machine running as a Super Game Boy could not write its battery
// file before its restart for the link (it runs on as it was).
bool headless_link(const char* path, bool* save_not_written = nullptr);

// Writes the battery file of each machine that holds a game; shows "Writing save file failed!"
// and returns false when one fails.
bool headless_write_save();

// Saves or loads the first machine's state in slot 0 of state_directory, as F2 and F4 do, and
// prints the slot's message ("Save to slot 0 OK!" ...) on standard error. False on failure.
bool headless_save_state(const char* state_directory);
bool headless_load_state(const char* state_directory);

struct headless_run_result {
    int frames = 0;              // batches completed
    bool halted = false;         // the core cleared `emulating` (unknown opcode)
    bool stalled = false;        // a batch reached no frame end within its step limit
    bool serial_found = false;   // the awaited serial text has appeared
};

// Serial output: every byte the game sends, taken when its transfer completes. During
// a run the port's device is wrapped: the core asks it for the incoming byte while
// SB (FF01) still holds the byte sent, so the capture costs nothing per step. A
// transfer that never completes (external clock, nothing on the port) sends nothing.
const std::string& headless_serial_output();
using headless_serial_sink = void (*)(u8 byte);

// Runs up to `frames` batches as the program's main loop does: the first machine until its
// frame end, or the linked pair step by step (step_linked_pair) until two frame ends, and clears
// the frame count after each. Stops early once `until_serial` (when not null) has appeared in the
// serial output, or when the machine halts. Each serial byte of the first machine is also handed
// to `sink` when one is given. With two machines linked, a byte of the first machine counts as sent
// when its transfer ends (SC bit 7 goes from 1 to 0 in a step of the pair).
headless_run_result headless_run_frames(int frames, const char* until_serial = nullptr,
                                        headless_serial_sink sink = nullptr);

// The machine's sound since headless_start, as a 44100 Hz stereo 16-bit WAV file
// (needs sound_capture). False when the file cannot be written.
bool headless_write_wav(const char* path);

// Writes the last picture as an 8-bit RGB PNG file. False when it cannot.
bool headless_write_png(const char* path);
