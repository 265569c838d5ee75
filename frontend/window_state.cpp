// The main window's handles and state.
#include "window_state.h"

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
