// The settings record: one instance, created by the program's entry point and
// reached everywhere through `options`. The core only reads it; the front end
// reads, writes, stores and loads it ("kivo.cfg", portable/config.cpp, in the format of
// portable/config_format.h).
#pragma once

#include <string>

class program_configuration {
public:
    program_configuration();
    program_configuration(const program_configuration&) = delete;
    program_configuration& operator=(const program_configuration&) = delete;

    std::string program_directory;  // the executable's folder, no trailing separator; never stored
    std::string save_directory;     // battery files
    std::string state_directory;    // save states
    std::string rom_directory;      // where the open-file dialog starts

    bool halt_on_unknown_opcode = true;
    bool reduce_cpu_usage = true;
    bool speedup_skip_9_frames = false;
    bool speedup_sound_off = false;
    int gbc_sgb_border = 0;  // 0 off, 1 Color with SGB border, 2 Color with initial SGB border

    int video_size = 2;  // 1 to 4
    bool video_mix_frames = true;
    int video_gb_palette = 0;  // 0 black and white, 1 gray, 2 LCD brown, 3 LCD green
    bool video_gbc_real_colors = true;
    bool video_auto_frameskip = false;
    int video_frame_skip = 0;  // 0 to 9
    bool video_sprite_limit = true;
    bool video_lcd_off_clear = true;
    int video_filter = 0;         // 0 none, 1 Software 2x, 2 Scale2x, 3 Blur, 4 Scale3x
    int video_border_filter = 0;  // the same five values
    bool video_filter_mmx = true;
    bool video_visual_rumble = true;

    int sound_on = 1;  // 1 on, 0 off, -1 unavailable
    bool sound_reverse_stereo = false;
    int sound_lowpass = 0;  // 0 none, 1, 2
    int sound_volume = 1;   // 1 to 4: 100 % to 400 %

    bool opposite_directions_allowed = false;
    int joystick_player = -1;  // 0 to 3, -1 none

    // Key codes (keyboard scan codes 0-255, 0 unassigned) by player and button:
    // 0 A, 1 B, 2 START, 3 SELECT, 4-7 autofire A/B/START/SELECT, 8 UP, 9 DOWN, 10 LEFT, 11 RIGHT.
    int player_keys[4][12] = {
        {0x2C, 0x2D, 0x1C, 0x0E, 0x1E, 0x1F, 0, 0, 0xC8, 0xD0, 0xCB, 0xCD},
        {},
        {},
        {},
    };
    int key_l = 0x10;             // Q
    int key_r = 0x11;             // W
    int key_speedup = 0x39;       // Space
    int key_sensor_left = 0x4B;   // Numpad 4
    int key_sensor_right = 0x4D;  // Numpad 6
    int key_sensor_up = 0x48;     // Numpad 8
    int key_sensor_down = 0x50;   // Numpad 2
    int joy_buttons[6] = {0, 1, 2, 3, 4, 5};  // A, B, START, SELECT, Autofire A, Autofire B
};

inline program_configuration::program_configuration() = default;

extern program_configuration* options;
