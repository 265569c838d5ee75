// The main window's messages: activation and the pause, the menu and move/size
// loops, the picture's place in the client area, dropped files, the hot keys, the
// window commands that wait for a machine call, and the shutdown.
#pragma once

#include "platform.h"

// The main window's procedure.
bool WindowProcedure(plat_window* window, const plat_event& event);

// The hot keys of a key-down message (virtual-key codes); false for any other key.
bool handle_hot_key(const plat_event& event);

// Where the game picture goes after any change of the client area.
void place_picture();

// Nonzero while the machines are in the middle of a call (a batch, a load): window
// commands that would delete, reset or replace a machine then wait until it is over.
extern int machine_busy;
// Keeps a window event that arrived while a machine call was in progress, for
// run_deferred_events (at most 64 wait).
void defer_event(const plat_event& event);
// Runs the window commands that waited for the machines.
void run_deferred_events();
// Forgets the waiting commands (start-up, and a failed one).
void clear_deferred_events();

// True from the end of a successful start-up until the shutdown: only then does the
// window's destruction write the battery files and the settings.
extern bool program_running;
// Releases the machines, the settings record, the display, input and sound.
void cleanup();
