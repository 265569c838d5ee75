// The program's sound output on the platform's FSOUND_* layer.
#include "sound.h"

#include "GB.h"
#include "config.h"
#include "host.h"
#include "strings.h"
#include "window_state.h"

namespace {
constexpr int ring_frames_per_second = 44100;
}  // namespace

void start_sound() {
    FSOUND_SetHWND(hwnd);
    if (!FSOUND_Init(ring_frames_per_second, 2, 0)) {
        debug_print(str_table[STR_FSOUND_INIT_FAILED]);
        options->sound_on = -1;
        return;
    }
    // A -1 stored by an earlier run without sound does not keep a working sound off.
    if (options->sound_on == -1) options->sound_on = 1;
    FSbuffer = FSOUND_Sample_Alloc(FSOUND_FREE, 7350,
                                   FSOUND_LOOP_NORMAL | FSOUND_16BITS | FSOUND_STEREO | FSOUND_SIGNED,
                                   ring_frames_per_second, 200, -1, 1);
    if (!FSbuffer) {
        options->sound_on = -1;
        return;
    }
    if (options->sound_on != 0) channel_n = FSOUND_PlaySound(FSOUND_FREE, FSbuffer);
}

void sound_mute(bool on) { FSOUND_SetMute(FSOUND_ALL, on); }

// The streaming's own rule, at the cursor where the output is now.
int64_t sound_block_wait_us() {
    if (speedup || !FSbuffer || !FSOUND_IsPlaying(channel_n)) return 0;
    return sound_block_wait_for_cursor(4ull * FSOUND_GetCurrentPosition(channel_n));
}
