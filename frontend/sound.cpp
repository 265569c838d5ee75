// The program's sound output on the platform's FSOUND_* layer.
#include "sound.h"

#include "config.h"
#include "host.h"
#include "strings.h"
#include "window_state.h"

void start_sound() {
    FSOUND_SetHWND(hwnd);
    if (!FSOUND_Init(44100, 2, 0)) {
        debug_print(str_table[STR_FSOUND_INIT_FAILED]);
        options->sound_on = -1;
        return;
    }
    // A -1 stored by an earlier run without sound does not keep a working sound off.
    if (options->sound_on == -1) options->sound_on = 1;
    FSbuffer = FSOUND_Sample_Alloc(FSOUND_FREE, 7350,
                                   FSOUND_LOOP_NORMAL | FSOUND_16BITS | FSOUND_STEREO | FSOUND_SIGNED,
                                   44100, 200, -1, 1);
    if (!FSbuffer) {
        options->sound_on = -1;
        return;
    }
    if (options->sound_on != 0) channel_n = FSOUND_PlaySound(FSOUND_FREE, FSbuffer);
}

void sound_mute(bool on) { FSOUND_SetMute(FSOUND_ALL, on); }
