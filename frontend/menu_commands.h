// The commands of menu 501, and the check marks of its radio groups and toggles.
#pragma once

#include <cstdint>
#include <span>

#include "colors.h"
#include "config.h"

class gb_system;

// One item of a radio group and the value it stands for.
struct menu_choice {
    int id;
    int value;
};
using menu_group = std::span<const menu_choice>;

extern const menu_group menu_gb1_system;     // GB1's system_type
extern const menu_group menu_gb2_system;     // GB2's system_type
extern const menu_group menu_border_option;  // gbc_sgb_border; none checked for 0
extern const menu_group menu_state_slot;     // state_slot
extern const menu_group menu_device;         // connected_device
extern const menu_group menu_colour_scheme;  // video_gb_palette
extern const menu_group menu_filter;         // video_filter
extern const menu_group menu_border_filter;  // video_border_filter
extern const menu_group menu_frame_skip;     // video_frame_skip
extern const menu_group menu_lowpass;        // sound_lowpass
extern const menu_group menu_volume;         // sound_volume
extern const menu_group menu_joystick;       // joystick_player; none checked for -1

// Checks the item of `value` and unchecks every other item of the group, one call
// per item. When no item has the value, `fallback_id` is checked instead (0: none).
void check_menu_group(const menu_group& group, int value, int fallback_id = 0);

// The settings whose item's check mark follows a bool.
struct menu_toggle {
    int id;
    bool program_configuration::*field;
};
extern const std::span<const menu_toggle> menu_setting_toggles;

// Flips the user pause (IDM_PAUSE, Ctrl+P): menupause and paused together.
void toggle_user_pause();
// The four colour words of each row into background palette 0 and sprite palettes
// 0 and 1 of a machine.
void set_monochrome_colours(gb_system* machine, const gb_scheme_rows& rows);

// The handler of the main window's command messages: the whole 32-bit command
// parameter is compared with the item numbers, so only menu selections act.
void handle_menu_command(uint32_t command_param);
