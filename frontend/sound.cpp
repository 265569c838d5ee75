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

// The same test as the streaming's wait: the cursor inside the block about to be
// overwritten, or at its end; a cursor of 0 is no position.
int64_t sound_block_wait_us() {
    if (speedup || !FSbuffer || !FSOUND_IsPlaying(channel_n)) return 0;
    const unsigned long long cursor = 4ull * FSOUND_GetCurrentPosition(channel_n);
    // The ring is streamed in ten blocks.
    const unsigned long long first = static_cast<unsigned>(sound_next_position);
    const unsigned long long last = first + static_cast<unsigned>(sound_buffer_total_len / 10);
    if (cursor == 0 || cursor < first || cursor > last) return 0;
    return static_cast<int64_t>(((last - cursor) / 4 + 1) * 1000000 / ring_frames_per_second);
}
