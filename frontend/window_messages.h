// The main window's messages: activation and the pause, the menu and move/size
// loops, the picture's place in the client area, dropped files, the hot keys and
// the shutdown; and the steps the menu commands share with them.
#pragma once

#include "colors.h"
#include "platform.h"

class gb_system;

// The hot keys of a key-down message (virtual-key codes); false for any other key.
bool handle_hot_key(const plat_event& event);

// ---- steps shared with the menu commands

bool has_game(const gb_system* machine);
// The picture sits inside the Super Game Boy frame: sgb_mode, or a border option
// with the game's border received.
bool border_condition();
// FSOUND_SetMute on all channels; the channel keeps playing.
void sound_mute(bool on);
// Unmutes when GB1 holds a game and the emulation is not paused.
void unmute_if_running();
// Battery files: a failure shows its message and the operation goes on.
void save_battery(gb_system* machine);
void read_battery(gb_system* machine);
// Flips the user pause (menu item 211, Ctrl+P): menupause and paused together.
void toggle_user_pause();
// Battery file saved, reset(true) (also without a game), battery file read.
void hard_reset_gb1();
// The four colour words of each row into background palette 0 and sprite palettes
// 0 and 1 of a machine.
void set_monochrome_colours(gb_system* machine, const gb_scheme_rows& rows);
