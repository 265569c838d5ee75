// The message box through which every failure is shown.
#include "host.h"
#include "platform.h"

void debug_print(const char* text) {
    plat_message_box("KIVO", text ? text : "");
}
