// The command numbers of the items of menu 501, named after the menu and the
// item. The menu resource, the menu commands, the settings' check marks, the
// hot keys and the tests all use these names.
#pragma once

// ---- File
constexpr int IDM_LOAD_ROM = 200;
constexpr int IDM_ROM_INFO = 201;
constexpr int IDM_CLOSE_ROM = 202;
constexpr int IDM_EXIT = 203;
constexpr int IDM_DIRECTORIES = 204;

// ---- File / GB2
constexpr int IDM_GB2_LOAD_ROM = 1600;
constexpr int IDM_GB2_HARD_RESET = 1601;
constexpr int IDM_GB2_LOAD_SAME_AS_GB1 = 1607;
constexpr int IDM_GB2_CLOSE_ROM = 1611;
constexpr int IDM_GB2_SOFT_RESET = 612;
// File / GB2 / System Type
constexpr int IDM_GB2_SYSTEM_GBA = 1602;
constexpr int IDM_GB2_SYSTEM_COLOR = 1603;
constexpr int IDM_GB2_SYSTEM_ORIGINAL = 1604;
constexpr int IDM_GB2_SYSTEM_POCKET = 1605;
constexpr int IDM_GB2_SYSTEM_AUTOMATIC = 1606;

// ---- System
constexpr int IDM_SOFT_RESET = 610;
constexpr int IDM_HARD_RESET = 210;
constexpr int IDM_PAUSE = 211;
constexpr int IDM_GAME_GENIE = 205;
constexpr int IDM_HALT_ON_UNKNOWN_OPCODE = 236;
constexpr int IDM_REDUCE_CPU_USAGE = 265;
// System / State: the ten slots are consecutive, slot n is IDM_STATE_SLOT_0 + n.
constexpr int IDM_STATE_LOAD = 222;
constexpr int IDM_STATE_SAVE = 223;
constexpr int IDM_STATE_SLOT_0 = 224;
constexpr int IDM_STATE_SLOT_9 = 233;
// System / System Type
constexpr int IDM_SYSTEM_GBA = 212;
constexpr int IDM_SYSTEM_COLOR = 213;
constexpr int IDM_SYSTEM_SUPER_GB = 215;
constexpr int IDM_SYSTEM_SUPER_GB_2 = 216;
constexpr int IDM_SYSTEM_ORIGINAL = 219;
constexpr int IDM_SYSTEM_POCKET = 220;
constexpr int IDM_SYSTEM_AUTOMATIC = 221;
constexpr int IDM_GBC_WITH_SGB_BORDER = 217;
constexpr int IDM_GBC_WITH_INITIAL_SGB_BORDER = 218;
// System / External device
constexpr int IDM_DEVICE_NONE = 1500;
constexpr int IDM_DEVICE_BARCODE_BOY = 1501;
// System / On speedup
constexpr int IDM_SPEEDUP_SKIP_9_FRAMES = 234;
constexpr int IDM_SPEEDUP_SOUND_OFF = 235;

// ---- Video
// Window sizes: n times the picture is IDM_SIZE_1X + n - 1.
constexpr int IDM_SIZE_1X = 240;
constexpr int IDM_SIZE_2X = 241;
constexpr int IDM_SIZE_3X = 242;
constexpr int IDM_SIZE_4X = 243;
constexpr int IDM_MIX_FRAMES = 262;
constexpr int IDM_GBC_REAL_COLORS = 982;
constexpr int IDM_SPRITE_LIMIT = 263;
constexpr int IDM_LCD_OFF_EMPTY_SCREEN = 264;
constexpr int IDM_VISUAL_RUMBLE = 267;
// Video / GB Color
constexpr int IDM_COLOR_BLACK_WHITE = 244;
constexpr int IDM_COLOR_GRAY = 847;
constexpr int IDM_COLOR_LCD_BROWN = 245;
constexpr int IDM_COLOR_LCD_GREEN = 846;
// Video / GB Filter
constexpr int IDM_FILTER_NONE = 946;
constexpr int IDM_FILTER_SOFTWARE_2X = 947;
constexpr int IDM_FILTER_SCALE_2X = 948;
constexpr int IDM_FILTER_BLUR = 949;
constexpr int IDM_FILTER_SCALE_3X = 1999;
constexpr int IDM_FILTER_USE_MMX = 959;
// Video / Border Filter
constexpr int IDM_BORDER_FILTER_NONE = 970;
constexpr int IDM_BORDER_FILTER_SOFTWARE_2X = 971;
constexpr int IDM_BORDER_FILTER_SCALE_2X = 972;
constexpr int IDM_BORDER_FILTER_BLUR = 973;
constexpr int IDM_BORDER_FILTER_SCALE_3X = 1972;
// Video / Frame skip (there is no item 255)
constexpr int IDM_AUTO_FRAMESKIP = 444;
constexpr int IDM_FRAME_SKIP_0 = 248;
constexpr int IDM_FRAME_SKIP_1 = 249;
constexpr int IDM_FRAME_SKIP_2 = 250;
constexpr int IDM_FRAME_SKIP_3 = 251;
constexpr int IDM_FRAME_SKIP_4 = 252;
constexpr int IDM_FRAME_SKIP_5 = 253;
constexpr int IDM_FRAME_SKIP_6 = 254;
constexpr int IDM_FRAME_SKIP_7 = 256;
constexpr int IDM_FRAME_SKIP_8 = 257;
constexpr int IDM_FRAME_SKIP_9 = 258;
// Video / Enable: the layers
constexpr int IDM_ENABLE_BG = 259;
constexpr int IDM_ENABLE_WIN = 260;
constexpr int IDM_ENABLE_SPRITES = 261;

// ---- Sound
constexpr int IDM_SOUND_ON = 270;
constexpr int IDM_REVERSE_STEREO = 278;
// Sound / Enable: channel n is IDM_CHANNEL_1 + n - 1.
constexpr int IDM_CHANNEL_1 = 271;
constexpr int IDM_CHANNEL_2 = 272;
constexpr int IDM_CHANNEL_3 = 273;
constexpr int IDM_CHANNEL_4 = 274;
// Sound / Low pass filter
constexpr int IDM_LOWPASS_NONE = 277;
constexpr int IDM_LOWPASS_LEVEL_1 = 275;
constexpr int IDM_LOWPASS_LEVEL_2 = 276;
// Sound / Volume
constexpr int IDM_VOLUME_100 = 279;
constexpr int IDM_VOLUME_200 = 280;
constexpr int IDM_VOLUME_300 = 281;
constexpr int IDM_VOLUME_400 = 282;

// ---- Controls: player n's keys are IDM_CONTROLS_1 + n - 1.
constexpr int IDM_CONTROLS_1 = 291;
constexpr int IDM_CONTROLS_2 = 292;
constexpr int IDM_CONTROLS_3 = 293;
constexpr int IDM_CONTROLS_4 = 294;
constexpr int IDM_SENSOR = 295;
constexpr int IDM_JOYSTICK_BUTTONS = 2222;
constexpr int IDM_ALLOW_OPPOSITE_DIRECTIONS = 266;
// Controls / Use Joystick for: player n is IDM_JOYSTICK_PLAYER_1 + n - 1.
constexpr int IDM_JOYSTICK_PLAYER_1 = 396;
constexpr int IDM_JOYSTICK_PLAYER_2 = 397;
constexpr int IDM_JOYSTICK_PLAYER_3 = 398;
constexpr int IDM_JOYSTICK_PLAYER_4 = 399;

// ---- Help
constexpr int IDM_ABOUT = 400;
