// The main window's handles and state.
#include "window_state.h"

#include "config.h"

// Defines the main window's shared handles, title buffer and pause flags, and turns the stored
// video size into the window's scale.
void* hinst = nullptr;
plat_window* hwnd = nullptr;
plat_menu* menu = nullptr;
int sizen_w = 0;
int sizen_h = 0;
char title_text[268] = {};
bool paused = false;
bool menupause = false;
int control_pressed = 0;
const char emu_title[] = "KIVO";
const char szClassName[] = "KIVOclass";

// For example, a stored 0 or 5 gives 2, and a stored 3 stays 3.
int valid_video_size(int stored) { return stored >= 1 && stored <= 4 ? stored : 2; }

int window_scale() { return valid_video_size(options->video_size); }
