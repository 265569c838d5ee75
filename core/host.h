// What the core expects of its host (the program's front end, or the headless host).
//
// The core calls these at fixed points; each host defines them once. The core
// itself never includes a window, sound or input header.
#pragma once

#include "types.h"

class program_configuration;
extern program_configuration* options;  // the settings record, owned by the host

// Failures and the cartridge report: a message box captioned "KIVO" with an OK button.
void debug_print(const char* text);

// Presenter hooks, installed by the display set-up.
extern void (*draw_screen)();
extern void (*draw_border)();

// Input polling: once per frame (player 0), or per joypad read in SGB multiplayer mode.
void Check_KBInput(int player);
void check_system_keys();

// Window geometry for the game picture (160x144, 256x224, 240x144).
void resize_window(int width, int height);

// Colour tables: 65536 entries indexed by a colour word, native 16- or 32-bit pixels.
extern u16* gfx_pal16;
extern u32* gfx_pal32;
void mix_gbc_colors();

// On-screen message line, drawn and counted down by the presenter.
extern char dx_message[60];
extern int message_time;

// RAM size code to KB (0, 2, 8, 32, 128, 64, 64, 64, 8).
extern const int ramsize[9];
