// The SDL2 sound device behind the FSOUND calls.
#include "sdl_sound.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <new>

namespace {

using steady = std::chrono::steady_clock;

// A device that has not called back for this long has stalled: the FSOUND
// calls then report it as not playing, so that no wait on its cursor lasts.
constexpr std::chrono::nanoseconds stall_time = std::chrono::milliseconds(250);

constexpr Uint16 callback_frames = 2048;

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(steady::now().time_since_epoch()).count();
}

// What the last callback took from the ring, and when: the play position
// between callbacks follows from it. Written by the device's thread and read by
// the emulation's, always as a whole: a sequence count, odd while the record
// (and the ring's cursor with it) is being changed, lets a reader see whether
// it read one callback's values or parts of two.
struct callback_record {
    std::atomic<uint32_t> sequence{0};
    std::atomic<int64_t> time_ns{0};   // steady clock
    std::atomic<unsigned> from{0};     // the ring's cursor before the callback
    std::atomic<unsigned> taken{0};    // frames read from there (0: nothing played)
    std::atomic<bool> after_play{false};  // the callback before took the frames up to from

    struct values {
        int64_t time_ns;
        unsigned from, taken, cursor;
        bool after_play;
    };

    void publish(int64_t time, unsigned first, unsigned count, plat_detail::sound_ring& r, unsigned cursor) {
        const uint32_t s = sequence.load(std::memory_order_relaxed);
        const bool follows = count > 0 && taken.load(std::memory_order_relaxed) > 0;
        sequence.store(s + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        time_ns.store(time, std::memory_order_relaxed);
        from.store(first, std::memory_order_relaxed);
        taken.store(count, std::memory_order_relaxed);
        after_play.store(follows, std::memory_order_relaxed);
        r.cursor.store(cursor, std::memory_order_relaxed);
        sequence.store(s + 2, std::memory_order_release);
    }

    values read(const plat_detail::sound_ring& r) const {
        for (;;) {
            const uint32_t s = sequence.load(std::memory_order_acquire);
            values v{time_ns.load(std::memory_order_relaxed), from.load(std::memory_order_relaxed),
                     taken.load(std::memory_order_relaxed), r.cursor.load(std::memory_order_relaxed),
                     after_play.load(std::memory_order_relaxed)};
            std::atomic_thread_fence(std::memory_order_acquire);
            if (!(s & 1) && sequence.load(std::memory_order_relaxed) == s) return v;
        }
    }
};

class sdl_sound_device;
sdl_sound_device* g_open = nullptr;

class sdl_sound_device final : public plat_sound_device {
public:
    SDL_AudioDeviceID audio = 0;
    SDL_AudioSpec have{};
    plat_detail::sound_ring* ring = nullptr;
    callback_record last;
    int rate = 0;           // the ring's frames per second
    bool is_open = false;   // from a successful open() to close(), resting or not

    bool start() {
        SDL_AudioSpec want{};
        want.freq = rate;
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        // Each callback wakes the device's thread: 2048 frames (46 ms) wake it about 22
        // times a second, a quarter of what 512 did, and add less latency than the
        // ring already holds (ten blocks, 167 ms).
        want.samples = callback_frames;
        want.callback = callback;
        want.userdata = this;
        // No changes allowed: SDL converts to whatever the hardware takes, so the
        // callback always fills 16-bit stereo at the ring's rate.
        have = SDL_AudioSpec{};
        audio = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (!audio) return false;
        last.publish(now_ns(), ring->cursor.load(), 0, *ring, ring->cursor.load());
        SDL_PauseAudioDevice(audio, 0);
        return true;
    }

    void stop() {
        if (!audio) return;
        SDL_CloseAudioDevice(audio);
        audio = 0;
    }

    ~sdl_sound_device() override { close(); }

    // Plays the ring from the cursor and moves the cursor on; muted, it plays
    // silence and still moves it, so that the stream keeps its pace.
    static void callback(void* data, Uint8* stream, int len) {
        auto* self = static_cast<sdl_sound_device*>(data);
        const int64_t now = now_ns();
        plat_detail::sound_ring* r = self->ring;
        const size_t bytes = len > 0 ? static_cast<size_t>(len) : 0;
        if (!r || !r->playing || r->frames == 0) {
            std::memset(stream, 0, bytes);
            if (r) self->last.publish(now, r->cursor.load(), 0, *r, r->cursor.load());
            return;
        }
        const size_t frames = bytes / 4;
        std::memset(stream + frames * 4, 0, bytes - frames * 4);
        const unsigned from = r->cursor % r->frames;
        unsigned cursor = from;
        const bool muted = r->muted;
        // A run up to the ring's end at a time: two, unless the ring is shorter
        // than a callback.
        for (size_t done = 0; done < frames;) {
            const size_t run = std::min<size_t>(frames - done, r->frames - cursor);
            if (muted) std::memset(stream + 4 * done, 0, 4 * run);
            else std::memcpy(stream + 4 * done, &r->samples[2 * static_cast<size_t>(cursor)], 4 * run);
            done += run;
            cursor = cursor + run == r->frames ? 0 : static_cast<unsigned>(cursor + run);
        }
        self->last.publish(now, from, static_cast<unsigned>(frames), *r, cursor);
    }

    bool open(plat_detail::sound_ring* r, int mixrate) override {
        if (is_open) return true;
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetMainReady();
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
        ring = r;
        rate = mixrate;
        if (!start()) {
            ring = nullptr;
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return false;
        }
        is_open = true;
        g_open = this;
        return true;
    }

    void close() override {
        if (!is_open) return;
        stop();
        is_open = false;
        ring = nullptr;
        if (g_open == this) g_open = nullptr;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    // Resting closes SDL's device, whose thread would otherwise go on waking up to
    // play silence; the subsystem, the ring and the format stay. A device that
    // cannot be opened again stays closed and is not alive; the next start of the
    // ring tries again.
    void rest(bool resting) override {
        if (!is_open) return;
        if (resting) stop();
        else if (!audio) start();
    }

    bool alive() override {
        if (!audio || !ring || SDL_GetAudioDeviceStatus(audio) != SDL_AUDIO_PLAYING) return false;
        // The record is read before the clock, so its time is never the later one;
        // the age is signed all the same.
        const int64_t called = last.read(*ring).time_ns;
        return now_ns() - called < stall_time.count();
    }

    // Between callbacks the position moves on at the device's rate from where the
    // last callback began reading, up to the last frame it read: never past what
    // the device has taken from the ring, and resting on a frame only while a
    // callback is late. A position of 0 means none to the streaming, whose wait
    // it ends: a cursor that has played the ring's last frame passes the first
    // one as the last (a frame late, still never ahead), so that the wait for
    // block 0 never ends as block 0 starts to play.
    unsigned position() override {
        if (!ring) return 0;
        const callback_record::values v = last.read(*ring);
        const unsigned frames = ring->frames;
        if (v.taken == 0 || frames == 0) return v.cursor;
        const int64_t elapsed_ns = std::clamp<int64_t>(now_ns() - v.time_ns, 0, 1000000000);
        const int64_t moved = std::min<int64_t>(elapsed_ns * have.freq / 1000000000, v.taken - 1);
        const auto p = static_cast<unsigned>((v.from + moved) % frames);
        return p == 0 && (v.from != 0 || v.after_play) ? frames - 1 : p;
    }

    // While the device's thread is kept out the ring's cursor may be set anew:
    // the position then stands there until the next callback.
    void exclusive(bool begin) override {
        if (!audio) return;
        if (begin) {
            SDL_LockAudioDevice(audio);
            return;
        }
        if (ring) last.publish(last.read(*ring).time_ns, ring->cursor.load(), 0, *ring, ring->cursor.load());
        SDL_UnlockAudioDevice(audio);
    }
};

}  // namespace

std::unique_ptr<plat_sound_device> sdl_make_sound_device() {
    return std::unique_ptr<plat_sound_device>(new (std::nothrow) sdl_sound_device);
}

bool sdl_sound_obtained(sdl_sound_format* format) {
    if (!g_open || !format) return false;
    format->freq = g_open->have.freq;
    format->channels = g_open->have.channels;
    format->format = g_open->have.format;
    format->samples = g_open->have.samples;
    return true;
}

bool platform_use_headless_with_real_sound() {
    platform_use_headless();
    std::unique_ptr<plat_sound_device> device = sdl_make_sound_device();
    return device && plat_headless_sound_device(std::move(device));
}
