// The program's sound output: the ring sample the core streams into, opened at
// start-up on the platform's FSOUND_* layer, and the mute of all channels.
#pragma once

#include <cstdint>

#include "fsound.h"

// The sound ring and its channel (kept by the core's sound unit).
extern FSOUND_SAMPLE* FSbuffer;
extern int channel_n;

// Opens the sound layer on the main window and allocates the ring; plays it when
// the sound setting is on. Without a sound library the setting becomes -1
// (unavailable), after the message "FSOUND_Init failed".
void start_sound();
// FSOUND_SetMute on all channels; the channel keeps playing.
void sound_mute(bool on);
// Microseconds until the output has played past the block of the ring the machine
// writes next: the streaming would wait that long inside the batch before writing
// it. 0 when it would not wait (sound not playing, speed-up, the block not playing).
int64_t sound_block_wait_us();
