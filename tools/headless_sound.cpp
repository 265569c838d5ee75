// The headless host's sound output: an in-memory ring in place of the sound device.
#include "headless_sound.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "GB.h"

// The script and the record that every call below reads and updates; headless_sound_reset replaces
// the whole struct, while the ring itself lives apart in `ring` and survives the reset.
headless_sound_script headless_sound;

namespace {

// The ring, handed to the core as its opaque FSOUND_SAMPLE.
struct sound_ring {
    // Owned array of ring.bytes bytes, allocated by headless_sound_open and freed only by
    // free_ring; bytes is 0 whenever data is null.
    std::uint8_t* data = nullptr;
    int bytes = 0;
};
sound_ring ring;

// The handle handed to the core is the address of this file's ring record, not a real sample;
// is_ring accepts only that address and only while bytes are allocated, so after a close or failed
// open every lock and unlock fails.
FSOUND_SAMPLE* ring_handle() { return reinterpret_cast<FSOUND_SAMPLE*>(&ring); }
bool is_ring(const FSOUND_SAMPLE* sample) { return sample == ring_handle() && ring.data; }

// Clearing playing here gives the rule that opening or closing the ring stops playback.
void free_ring() {
    delete[] ring.data;
    ring.data = nullptr;
    ring.bytes = 0;
    headless_sound.playing = false;
}

// Maps a pointer to its byte offset in the ring, or -1 when there is no ring, the pointer is null
// or lies outside it; with a 100-byte ring, data+99 gives 99 and data+100 gives -1.
int ring_offset(const void* p) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    if (!ring.data || !b || b < ring.data || b >= ring.data + ring.bytes) return -1;
    return static_cast<int>(b - ring.data);
}

// Appends no more than the ring holds from `at` on: unlocking 40 bytes at offset 90 of a 100-byte
// ring appends 10. Empty or outside ranges append nothing.
void append_captured(const void* p, unsigned length) {
    const int at = ring_offset(p);
    if (at < 0 || length == 0) return;
    const unsigned n = std::min<unsigned>(length, static_cast<unsigned>(ring.bytes - at));
    headless_sound.captured.insert(headless_sound.captured.end(), ring.data + at, ring.data + at + n);
}

void put_u16(std::uint8_t* p, unsigned v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::uint8_t* p, unsigned long v) {
    put_u16(p, static_cast<unsigned>(v & 0xFFFF));
    put_u16(p + 2, static_cast<unsigned>((v >> 16) & 0xFFFF));
}

}  // namespace

void headless_sound_reset() { headless_sound = headless_sound_script{}; }

// FSbuffer is cleared and the old ring freed before the script's checks, so any failure leaves
// FSbuffer null and no ring. The trailing () zero-fills the ring, which is silence for signed
// 16-bit samples.
bool headless_sound_open(bool capture) {
    headless_sound.capture = capture;
    FSbuffer = nullptr;
    free_ring();
    if (!headless_sound.init_ok || !headless_sound.alloc_ok) return false;
    ring.data = new (std::nothrow) std::uint8_t[static_cast<std::size_t>(sound_buffer_total_len)]();
    if (!ring.data) return false;
    ring.bytes = sound_buffer_total_len;
    FSbuffer = ring_handle();
    return true;
}

void headless_sound_close() {
    free_ring();
    FSbuffer = nullptr;
}

std::uint8_t* headless_sound_ring() { return ring.data; }
int headless_sound_ring_bytes() { return ring.data ? ring.bytes : 0; }

bool write_wav(const char* path) {
    if (!path || !*path) return false;
    // Whole stereo frames only, and within what the format's 32-bit sizes hold.
    const std::size_t limit = 0xFFFFFFFFul - 36;
    // Caps the data so 36 + data_bytes still fits the 32-bit RIFF size, then drops a partial
    // stereo frame: 10 captured bytes give 8 written.
    std::size_t data_bytes = std::min(headless_sound.captured.size(), limit);
    data_bytes -= data_bytes % 4;

    std::uint8_t header[44];
    std::memcpy(header, "RIFF", 4);
    // The RIFF size counts every byte after its own 8: "WAVE" (4) + the fmt chunk (8 + 16) + the
    // data header (8) + the data, hence 36 + data_bytes.
    put_u32(header + 4, static_cast<unsigned long>(36 + data_bytes));
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put_u32(header + 16, 16);
    put_u16(header + 20, 1);  // PCM
    put_u16(header + 22, 2);  // channels
    put_u32(header + 24, 44100);
    put_u32(header + 28, 44100 * 4);  // bytes per second
    put_u16(header + 32, 4);          // bytes per frame
    put_u16(header + 34, 16);         // bits per sample
    std::memcpy(header + 36, "data", 4);
    put_u32(header + 40, static_cast<unsigned long>(data_bytes));

    // Writes to path + ".tmp" and renames only when the header, the data and fclose all succeeded,
    // so a failed write never leaves a partial file at path; on any failure the temporary file is
    // removed.
    const std::string temp = std::string(path) + ".tmp";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header;
    if (ok && data_bytes) ok = std::fwrite(headless_sound.captured.data(), 1, data_bytes, f) == data_bytes;
    ok = (std::fclose(f) == 0) && ok;
    if (ok) ok = std::rename(temp.c_str(), path) == 0;
    if (!ok) std::remove(temp.c_str());
    return ok;
}

// ---- the calls of the core (its host table) ----

bool headless_ring_is_playing(int) {
    ++headless_sound.is_playing_calls;
    return headless_sound.playing;
}

unsigned headless_ring_play_position(int) {
    ++headless_sound.polls;
    auto& s = headless_sound;
    // Each poll consumes one scripted cursor value in order; once they run out, every poll returns
    // cursor_frames.
    if (s.cursor_script_pos < s.cursor_script.size()) return s.cursor_script[s.cursor_script_pos++];
    return s.cursor_frames;
}

bool headless_ring_lock(FSOUND_SAMPLE* sample, int offset, int length, void** ptr1, void** ptr2, unsigned* len1,
                        unsigned* len2) {
    auto& s = headless_sound;
    headless_sound_call call;
    call.offset = offset;
    call.length = length;

    // Rejects a foreign handle, any null out-pointer, an offset outside the ring or a non-positive
    // length; the out-pointers are left untouched on failure.
    bool ok = is_ring(sample) && ptr1 && ptr2 && len1 && len2 && offset >= 0 && offset < ring.bytes && length > 0;
    // A positive fail_locks counts down one per otherwise valid lock; a negative value is never
    // changed, so every later lock fails.
    if (ok && s.fail_locks != 0) {
        if (s.fail_locks > 0) --s.fail_locks;
        ok = false;
    }
    if (ok) {
        const int room = ring.bytes - offset;
        unsigned l1, l2 = 0;
        std::uint8_t* p2 = nullptr;
        // Scripted lengths override the real split: the first range is clamped to the room before
        // the ring's end, the second is placed at lock_part2_offset and clamped inside the ring.
        if (s.lock_length1 >= 0 || s.lock_length2 >= 0) {
            l1 = static_cast<unsigned>(std::clamp(s.lock_length1 >= 0 ? s.lock_length1 : length, 0, room));
            if (s.lock_length2 >= 0) {
                const int at = std::clamp(s.lock_part2_offset, 0, ring.bytes);
                p2 = ring.data + at;
                l2 = static_cast<unsigned>(std::clamp(s.lock_length2, 0, ring.bytes - at));
            }
        } else {
            // A range past the ring's end continues at its start.
            l1 = static_cast<unsigned>(std::min(length, room));
            // Wrap-around: ring 100, offset 90, length 30 gives 10 bytes at 90 and then min(20,
            // 90) = 20 bytes at 0; limiting the second part to offset keeps it from overlapping
            // the first.
            if (length > room) {
                p2 = ring.data;
                l2 = static_cast<unsigned>(std::min(length - room, offset));
            }
        }
        *ptr1 = ring.data + offset;
        *ptr2 = p2;
        *len1 = l1;
        *len2 = l2;
        call.length1 = l1;
        call.length2 = l2;
        call.has_part2 = p2 != nullptr;
    }
    call.ok = ok;
    if (s.record_calls) s.calls.push_back(call);
    return ok;
}

bool headless_ring_unlock(FSOUND_SAMPLE* sample, void* ptr1, void* ptr2, unsigned len1, unsigned len2) {
    auto& s = headless_sound;
    const bool ok = is_ring(sample);
    // Capture happens at unlock, after the core has written the locked bytes, so `captured` holds
    // the blocks in unlock order.
    if (ok && s.capture) {
        append_captured(ptr1, len1);
        append_captured(ptr2, len2);
    }
    if (s.record_calls) {
        headless_sound_call call;
        call.unlock = true;
        call.ok = ok;
        call.offset = ring_offset(ptr1);
        call.length = static_cast<int>(len1 + len2);
        call.length1 = len1;
        call.length2 = len2;
        call.has_part2 = ptr2 != nullptr;
        s.calls.push_back(call);
    }
    return ok;
}
