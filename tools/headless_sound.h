// The headless host's sound output: every FSOUND_* call of fsound.h over an
// in-memory ring, with a script that tests set (is-playing flag, play cursor,
// failing locks, odd lock lengths) and a record of what the core did (every
// lock and unlock, every block written, in order).
//
// The command-line program opens sound with headless_sound_open(capture) and,
// for its WAV output, calls write_wav after the run. Playback is never started
// there, so the core never waits for the cursor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct headless_sound_call {
    bool unlock = false;  // false: FSOUND_Sample_Lock; true: FSOUND_Sample_Unlock
    bool ok = false;      // the call's result
    int offset = 0;       // lock: byte offset asked; unlock: ring offset of the first range (-1 when outside)
    int length = 0;       // lock: bytes asked; unlock: length1 + length2
    unsigned length1 = 0, length2 = 0;  // lock: the lengths handed out; unlock: the lengths given back
    bool has_part2 = false;
};

struct headless_sound_script {
    // what the calls answer
    bool init_ok = true;   // FSOUND_Init
    bool alloc_ok = true;  // FSOUND_Sample_Alloc
    bool playing = false;  // FSOUND_IsPlaying; PlaySound sets it, StopSound clears it
    bool muted = false;    // the last FSOUND_SetMute
    // FSOUND_GetCurrentPosition (frames) returns the entries of cursor_script one
    // per poll, then cursor_frames for ever.
    std::vector<unsigned> cursor_script;
    std::size_t cursor_script_pos = 0;
    unsigned cursor_frames = 0;
    int fail_locks = 0;  // the next n locks fail; -1: every lock fails
    // When >= 0, a lock reports its first range with this length (kept inside the ring)...
    int lock_length1 = -1;
    // ...and, when >= 0, a second range of this length at ring offset lock_part2_offset.
    int lock_length2 = -1;
    int lock_part2_offset = 0;
    bool capture = false;       // append every unlocked range to `captured`
    bool record_calls = false;  // append every lock and unlock to `calls`

    // what the core did
    unsigned polls = 0;             // GetCurrentPosition calls
    unsigned is_playing_calls = 0;  // IsPlaying calls
    std::vector<headless_sound_call> calls;
    std::vector<std::uint8_t> captured;  // 16-bit signed stereo, little-endian, in unlock order
};

extern headless_sound_script headless_sound;

// Puts the script and the record back to their defaults (the ring stays).
void headless_sound_reset();

// Opens sound the way the program's start-up does: FSOUND_Init(44100, 2, 0) and
// the 7350-frame looping ring into FSbuffer, not playing. capture keeps every
// block written, for write_wav. False (FSbuffer null) when either step fails.
bool headless_sound_open(bool capture);
// Frees the ring and clears FSbuffer.
void headless_sound_close();

// The ring's bytes (null while none is allocated) and its size in bytes.
std::uint8_t* headless_sound_ring();
int headless_sound_ring_bytes();

// Writes the captured blocks as a 44100 Hz, stereo, 16-bit PCM WAV file.
bool write_wav(const char* path);
