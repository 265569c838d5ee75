// The headless host's hooks: what the front end supplies to the core, without a window. (stub)
#include <cstdio>

#include "GB.h"
#include "host.h"

void debug_print(const char* text) { std::fprintf(stderr, "%s\n", text); }
static void no_screen() {}
void (*draw_screen)() = no_screen;
void (*draw_border)() = no_screen;
void Check_KBInput(int) {}
void check_system_keys() {}
void resize_window(int, int) {}
char dx_message[60] = {};
int message_time = 0;

