// The program's entry point, main window, main loop and frame pacer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fsound.h"
#include "platform.h"

// ---- window globals ----
extern void* hinst;          // the program instance given to the entry point
extern plat_window* hwnd;    // the main window
extern plat_menu* menu;      // menu 501 of the main window
extern int sizen_w, sizen_h; // what the window frame adds to the client area
extern char title_text[268]; // the window title is composed here (over-long titles are cut)
extern bool paused;          // no batch runs while set (focus loss, user pause)
extern bool menupause;       // the user pause: activation does not resume while set
extern int control_pressed;  // the Ctrl key is down, as seen by the window's key messages
extern const char emu_title[];   // "KIVO"
extern const char szClassName[]; // "KIVOclass"

// ---- the sound ring and its channel (the core's sound unit holds them) ----
extern FSOUND_SAMPLE* FSbuffer;
extern int channel_n;

// ---- the pacer ----
struct frame_pacer {
    bool counter_available = false;
    int64_t counter_frequency = 0;  // ticks per second of the high-resolution counter
    uint32_t frame_period = 0;      // in timer ticks (counter ticks, or milliseconds)
    int64_t next_frame_time = 0;    // the earliest time the next batch may start
    int64_t frame_start_time = 0;   // the time read at the start of the current pass
};
extern frame_pacer pacer;
constexpr double kFramesPerSecond = 59.7275;
// Chooses the timer: the high-resolution counter when there is one (a period of
// its frequency / 59.7275 in whole ticks), else the millisecond timer with 33 ms.
void pacer_init();
// The pacer's timer now: counter ticks, or milliseconds carried across the
// millisecond timer's wrap.
int64_t pacer_now();

// One frame of emulation: steps the machines until the frame ends (one with one
// machine, two while a second machine with a game is linked). Replaceable so
// tests can time the pacer without a running core.
extern void (*batch_runner)();
void run_batch();

// One pass of the main loop. False when the quit message arrived; *quit_code
// then holds its parameter.
bool main_loop_pass(int* quit_code);

// Nonzero while the machines are in the middle of a call (a batch, a load): window
// commands that would delete, reset or replace a machine then wait until it is over.
extern int machine_busy;
// Runs the window commands that waited for the machines.
void run_deferred_events();

// The cartridge image path of a command line: the command line itself, or the text
// after its first double quote less the command line's last character. Empty when
// the command line has at most 4 characters. A relative path is taken from
// `start_directory`. The result is cut to at most `limit` - 1 characters.
std::string command_line_path(const char* command_line, const std::string& start_directory,
                              size_t limit = 600);

// Titles: "KIVO", "KIVO - game", "KIVO - game --- game2", with ", frameskip: n"
// when `with_frame_skip`.
void set_window_title(bool with_frame_skip = false);
// The title "KIVO" alone, whatever the machines hold.
void set_plain_title();

// Where the game picture goes after any change of the client area (window_messages.cpp).
void place_picture();

// The start-up in order: window, settings and first machine, display, pacer,
// directories and settings file, input, sound, drops, the command line's image.
// False (after its message, with everything released) when a step fails.
bool program_startup(void* instance, const char* command_line);
// The entry point. Returns 0 after the quit message, nonzero when the start-up fails.
int WinMain(void* instance, void* previous_instance, const char* command_line, int show_command);
void cleanup();
// The main window's procedure (window_messages.cpp).
bool WindowProcedure(plat_window* window, const plat_event& event);

// True from the end of a successful start-up until the shutdown: only then does the
// window's destruction write the battery files and the settings.
extern bool program_running;
// Keeps a window event that arrived while a machine call was in progress, for
// run_deferred_events (at most 64 wait).
void defer_event(const plat_event& event);
