// Input: the keyboard and one joystick into the joypad lines, the tilt keys, the
// speed-up flag, the soft-reset combination and the Advance view keys.
#pragma once

#include "host.h"
#include "platform.h"

extern plat_keyboard* di_keyboard;  // bound to the main window
extern plat_joystick* di_joystick;  // null when none is attached or it failed
extern plat_joystick_info di_devices[PLAT_MAX_JOYSTICKS];
extern int num_devices;
extern int joystick_device_index;   // the joystick chosen at start-up, -1 none

// Autofire phases per player: the value the next autofire poll writes (1 released).
extern int last_a[4], last_b[4], last_start[4], last_select[4];
extern int old_sound_on;  // the sound setting saved while speed-up holds it off
// A pending soft-reset request: 0 none, 1 the first machine, 2 the second. Taken
// by the next full poll of that machine only.
extern int soft_reset;

// False when the keyboard cannot be set up; a missing or failing joystick is no failure.
bool Init_DI();
void Kill_DI();

// The full poll for a player 0..3 (the second machine always plays as player 1):
// the core's Check_KBInput hook.
void poll_player_input(int player);
// Keyboard only: the speed-up and view-key steps (the core's check_system_keys hook).
void poll_system_keys();
void check_joystick_input(int player);

// Opens and prepares a joystick bound to a window; null on failure (after a message
// for each failing step but the dead zone).
plat_joystick* InitJoystickInput(const plat_joystick_info& info, plat_window* window);
bool EnumDeviceProc(const plat_joystick_info& info, void* context);

// The release half of the speed-up step, for everything that ends speed-up while
// the key may still be held (focus loss): a sound setting the key holds off is put
// back and its channel restarted.
void speedup_release();
