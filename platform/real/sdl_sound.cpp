// The SDL2 sound device behind the FSOUND calls.
#include "sdl_sound.h"

#include <SDL.h>

#include <atomic>
#include <cstring>
#include <new>

namespace {

// A device that has not called back for this long has stalled: the FSOUND
// calls then report it as not playing, so that no wait on its cursor lasts.
constexpr uint32_t stall_ms = 250;

class sdl_sound_device;
sdl_sound_device* g_open = nullptr;

class sdl_sound_device final : public plat_sound_device {
public:
    SDL_AudioDeviceID audio = 0;
    SDL_AudioSpec have{};
    plat_detail::sound_ring* ring = nullptr;
    std::atomic<uint32_t> last_callback_ms{0};

    ~sdl_sound_device() override { close(); }

    // Plays the ring from the cursor and moves the cursor on; muted, it plays
    // silence and still moves it, so that the stream keeps its pace.
    static void callback(void* data, Uint8* stream, int len) {
        auto* self = static_cast<sdl_sound_device*>(data);
        self->last_callback_ms = SDL_GetTicks();
        plat_detail::sound_ring* r = self->ring;
        const size_t bytes = len > 0 ? static_cast<size_t>(len) : 0;
        if (!r || !r->playing || r->frames == 0) {
            std::memset(stream, 0, bytes);
            return;
        }
        const size_t frames = bytes / 4;
        std::memset(stream + frames * 4, 0, bytes - frames * 4);
        unsigned cursor = r->cursor % r->frames;
        const bool muted = r->muted;
        for (size_t i = 0; i < frames; i++) {
            if (muted) std::memset(stream + 4 * i, 0, 4);
            else std::memcpy(stream + 4 * i, &r->samples[2 * static_cast<size_t>(cursor)], 4);
            cursor = cursor + 1 == r->frames ? 0 : cursor + 1;
        }
        r->cursor = cursor;
    }

    bool open(plat_detail::sound_ring* r, int mixrate) override {
        if (audio) return true;
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetMainReady();
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
        SDL_AudioSpec want{};
        want.freq = mixrate;
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        want.samples = 512;
        want.callback = callback;
        want.userdata = this;
        ring = r;
        // No changes allowed: SDL converts to whatever the hardware takes, so the
        // callback always fills 16-bit stereo at the ring's rate.
        have = SDL_AudioSpec{};
        audio = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (!audio) {
            ring = nullptr;
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return false;
        }
        last_callback_ms = SDL_GetTicks();
        g_open = this;
        SDL_PauseAudioDevice(audio, 0);
        return true;
    }

    void close() override {
        if (!audio) return;
        SDL_CloseAudioDevice(audio);
        audio = 0;
        ring = nullptr;
        if (g_open == this) g_open = nullptr;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    bool alive() override {
        if (!audio || SDL_GetAudioDeviceStatus(audio) != SDL_AUDIO_PLAYING) return false;
        return SDL_GetTicks() - last_callback_ms.load() < stall_ms;
    }

    unsigned position() override { return ring ? ring->cursor.load() : 0; }

    void exclusive(bool begin) override {
        if (!audio) return;
        if (begin) SDL_LockAudioDevice(audio);
        else SDL_UnlockAudioDevice(audio);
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
