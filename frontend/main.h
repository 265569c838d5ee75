// The program's entry point, start-up, main loop and frame pacer: the top of the
// front end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform.h"
// The layers below, which the program's entry point sets up and drives.
#include "game_session.h"
#include "sound.h"
#include "window_messages.h"
#include "window_state.h"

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

// The cartridge image path of a command line: the command line itself, or the text
// after its first double quote less the command line's last character. Empty when
// that leaves no text. A relative path is taken from
// `start_directory`. The result is cut to at most `limit` - 1 characters.
std::string command_line_path(const char* command_line, const std::string& start_directory,
                              size_t limit = 600);

// The start-up in order: window, settings and first machine, display, pacer,
// directories and settings file, input, sound, drops, the command line's image.
// False (after its message, with everything released) when a step fails.
bool program_startup(void* instance, const char* command_line);
// The entry point. Returns 0 after the quit message, nonzero when the start-up fails.
int WinMain(void* instance, void* previous_instance, const char* command_line, int show_command);
