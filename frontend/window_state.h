// The main window's handles and the state every layer of the front end reads: the
// lowest module of the front end, above the platform layer only.
#pragma once

#include "platform.h"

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

// The video-size setting as the window uses it: 1 to 4; any other stored value (a hand-edited
// settings file) is 2.
int valid_video_size(int stored);
// The picture's scale in the window: the valid video size of the settings in use.
int window_scale();
