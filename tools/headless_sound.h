// The headless host's sound output: an in-memory ring behind the four sound calls of
// the core's host table (names of its own, so that the host links beside the
// platform's sound layer), with a script that tests set (is-playing flag, play
// cursor, failing locks, odd lock lengths) and a record of what the core did
// (every lock and unlock, every block written, in order).
//
// The command-line program opens sound with headless_sound_open(capture) and,
// for its WAV output, calls write_wav after the run. Playback is never started
// there, so the core never waits for the cursor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct headless_sound_call {
    bool unlock = false;  // false: headless_ring_lock; true: headless_ring_unlock
    bool ok = false;      // the call's result
    int offset = 0;       // lock: byte offset asked; unlock: ring offset of the first range (-1 when outside)
    int length = 0;       // lock: bytes asked; unlock: length1 + length2
    unsigned length1 = 0, length2 = 0;  // lock: the lengths handed out; unlock: the lengths given back
    bool has_part2 = false;
};

struct headless_sound_script {
    // what the calls answer
    bool init_ok = true;   // false: opening the sound output fails
    bool alloc_ok = true;  // false: allocating the ring fails
    bool playing = false;  // headless_ring_is_playing; closing or opening the ring clears it
    // headless_ring_play_position (frames) returns the entries of cursor_script one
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
    unsigned polls = 0;             // headless_ring_play_position calls
    unsigned is_playing_calls = 0;  // headless_ring_is_playing calls
    std::vector<headless_sound_call> calls;
    std::vector<std::uint8_t> captured;  // 16-bit signed stereo, little-endian, in unlock order
};

extern headless_sound_script headless_sound;

// Puts the script and the record back to their defaults (the ring stays).
void headless_sound_reset();

// Opens sound the way the program's start-up does: the 7350-frame looping ring
// (44100 Hz, 16-bit signed stereo) into FSbuffer, not playing. capture keeps every
// block written, for write_wav. False (FSbuffer null) when either step fails.
bool headless_sound_open(bool capture);
// Frees the ring and clears FSbuffer.
void headless_sound_close();

// The ring's bytes (null while none is allocated) and its size in bytes.
std::uint8_t* headless_sound_ring();
int headless_sound_ring_bytes();

// The core's sound calls (host_functions): is the ring playing, its play position in
// frames, and a lock and unlock of a range of its bytes, as the platform's sound layer
// answers them.
struct FSOUND_SAMPLE;
bool headless_ring_is_playing(int channel);
unsigned headless_ring_play_position(int channel);
bool headless_ring_lock(FSOUND_SAMPLE* sample, int offset, int length, void** ptr1, void** ptr2,
                        unsigned* len1, unsigned* len2);
bool headless_ring_unlock(FSOUND_SAMPLE* sample, void* ptr1, void* ptr2, unsigned len1,
                          unsigned len2);

// Writes the captured blocks as a 44100 Hz, stereo, 16-bit PCM WAV file.
bool write_wav(const char* path);
