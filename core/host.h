// What the core needs of its host (the program's front end, or the headless host).
//
// One registration point: the host fills a `host_functions` table with its own
// functions and installs it at start-up. The core calls the hooks by the names
// below; each call goes to the installed function, and does nothing (the sound
// calls report "not playing" and "no lock") while none is installed. The core
// itself links no window, sound or input library, and no symbol of its host.
#pragma once

#include "types.h"

struct FSOUND_SAMPLE;  // the host's looping sound ring, opaque to the core

struct host_functions {
    // Failures and the cartridge report: a message box captioned "KIVO" with an OK button.
    void (*debug_print)(const char* text) = nullptr;
    // Input polling: once per frame (player 0), or per joypad read in SGB multiplayer mode.
    void (*Check_KBInput)(int player) = nullptr;
    void (*check_system_keys)() = nullptr;
    // Window geometry for the game picture (160x144, 256x224, 240x144).
    void (*resize_window)(int width, int height) = nullptr;
    // Refills the colour tables of the display's depth (Color mode's mixing, or plain).
    void (*mix_gbc_colors)() = nullptr;
    // The four calls through which the core streams its sound blocks into the ring
    // (the host's FSOUND_* sound layer; see host_sound.h).
    bool (*FSOUND_IsPlaying)(int channel) = nullptr;
    unsigned (*FSOUND_GetCurrentPosition)(int channel) = nullptr;
    bool (*FSOUND_Sample_Lock)(FSOUND_SAMPLE* sample, int offset, int length, void** ptr1, void** ptr2,
                               unsigned* len1, unsigned* len2) = nullptr;
    bool (*FSOUND_Sample_Unlock)(FSOUND_SAMPLE* sample, void* ptr1, void* ptr2, unsigned len1,
                                 unsigned len2) = nullptr;
};

// Copies the host's table; a later call replaces it whole.
void install_host(const host_functions& functions);
const host_functions& installed_host();

// ---- the hooks, as the core calls them
//
// Most are called from within a step of a batch (gb_system::run_until_frame_end), whose
// processor registers and clock budget live in the batch's locals then: such a hook may change
// the buttons, the speed-up and what the display and the sound show, never the machine's
// registers, memory or countdowns. debug_print's message box runs the window's loop, whose hot
// keys save, load and reset the machine: it is called with the machine stored and settled.

void debug_print(const char* text);
void Check_KBInput(int player);
void check_system_keys();
void resize_window(int width, int height);
void mix_gbc_colors();

// Presenter slots: the host's display puts its presenters here as its depth and
// mixing option choose them; null draws nothing.
extern void (*draw_screen)();
extern void (*draw_border)();

// ---- tables the core reads, kept here and filled by the host

// Colour tables: 65536 entries indexed by a colour word, native 16- or 32-bit pixels;
// the host's display allocates the one of its depth (null otherwise).
extern u16* gfx_pal16;
extern u32* gfx_pal32;

class program_configuration;
extern program_configuration* options;  // the settings record, created by the host

// RAM size code to KB (0, 2, 8, 32, 128, 64, 64, 64, 8).
extern const int ramsize[9];

// On-screen message line: up to 59 characters that the display draws and counts down once per
// present while message_time is above 0. The hot keys and the save states write it.
extern char dx_message[60];
extern int message_time;
