// The program's functions behind the core's hooks.
#include "core_host.h"

#include "colors.h"
#include "directdraw.h"
#include "directinput.h"
#include "fsound.h"
#include "host.h"
#include "platform.h"

namespace {

// Every failure is shown in a message box captioned "KIVO" with an OK button.
void message_box_print(const char* text) { plat_message_box("KIVO", text ? text : ""); }

}  // namespace

void install_front_end_host() {
    host_functions h;
    h.debug_print = message_box_print;
    h.Check_KBInput = poll_player_input;
    h.check_system_keys = poll_system_keys;
    h.resize_window = resize_main_window;
    h.mix_gbc_colors = refill_color_tables;
    h.FSOUND_IsPlaying = FSOUND_IsPlaying;
    h.FSOUND_GetCurrentPosition = FSOUND_GetCurrentPosition;
    h.FSOUND_Sample_Lock = FSOUND_Sample_Lock;
    h.FSOUND_Sample_Unlock = FSOUND_Sample_Unlock;
    install_host(h);
}
