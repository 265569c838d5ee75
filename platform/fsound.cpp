// The FSOUND calls: one looping ring sample on one channel (0), played by the
// chosen backend's output. Channel arguments other than 0 and FSOUND_ALL name
// no channel.
#include <new>

#include "internal.h"

// The one ring's handle: only its address is used.
struct FSOUND_SAMPLE {
    int unused;
};

namespace {

// Never destroyed: the device's thread may read the ring until the layer's
// teardown at exit closes it, when other files' objects may be gone already.
plat_detail::sound_ring& the_ring() {
    alignas(plat_detail::sound_ring) static unsigned char storage[sizeof(plat_detail::sound_ring)];
    static plat_detail::sound_ring* ring = new (storage) plat_detail::sound_ring;
    return *ring;
}

FSOUND_SAMPLE g_sample{0};
bool g_initialized = false;
bool g_allocated = false;
constexpr int the_channel = 0;
constexpr int max_frames = 1 << 20;

bool channel_ok(int channel) { return channel == the_channel || channel == FSOUND_ALL; }
bool sample_ok(const FSOUND_SAMPLE* s) { return g_initialized && g_allocated && s == &g_sample; }

void record(platform_backend::sound_call call, int a = 0, int b = 0) {
    plat_backend()->sound_event(call, a, b);
}

}  // namespace

plat_detail::sound_ring& plat_sound_ring() { return the_ring(); }

bool FSOUND_SetHWND(void*) { return true; }

bool FSOUND_Init(int mixrate, int, unsigned) {
    record(platform_backend::SOUND_INIT, mixrate);
    if (g_initialized) return true;
    if (mixrate <= 0 || !plat_backend()->sound_open(&the_ring(), mixrate)) return false;
    g_initialized = true;
    // Opened to know that there is an output; it runs once the ring plays.
    plat_backend()->sound_rest(true);
    return true;
}

FSOUND_SAMPLE* FSOUND_Sample_Alloc(int, int length, unsigned mode, int, int, int, int) {
    record(platform_backend::SOUND_ALLOC, length, static_cast<int>(mode));
    if (!g_initialized || length <= 0 || length > max_frames) return nullptr;
    // Only what the program uses: 16-bit signed stereo.
    if ((mode & (FSOUND_16BITS | FSOUND_STEREO)) != (FSOUND_16BITS | FSOUND_STEREO)) return nullptr;
    plat_backend()->sound_exclusive(true);
    the_ring().playing = false;
    the_ring().cursor = 0;
    the_ring().samples.assign(static_cast<size_t>(length) * 2, 0);
    the_ring().frames = static_cast<unsigned>(length);
    plat_backend()->sound_exclusive(false);
    g_allocated = true;
    return &g_sample;
}

int FSOUND_PlaySound(int, FSOUND_SAMPLE* sample) {
    record(platform_backend::SOUND_PLAY);
    if (!sample_ok(sample)) return -1;
    plat_backend()->sound_rest(false);
    plat_backend()->sound_exclusive(true);
    the_ring().cursor = 0;
    the_ring().playing = true;
    plat_backend()->sound_exclusive(false);
    return the_channel;
}

bool FSOUND_StopSound(int channel) {
    record(platform_backend::SOUND_STOP, channel);
    if (!g_initialized || !channel_ok(channel)) return false;
    the_ring().playing = false;
    // A stopped output's thread would wake up some ninety times a second for nothing.
    plat_backend()->sound_rest(true);
    return true;
}

bool FSOUND_SetMute(int channel, bool mute) {
    record(platform_backend::SOUND_MUTE, channel, mute);
    if (!g_initialized || !channel_ok(channel)) return false;
    the_ring().muted = mute;
    return true;
}

void FSOUND_Close() {
    if (!g_initialized) return;
    record(platform_backend::SOUND_CLOSE);
    the_ring().playing = false;
    plat_backend()->sound_close();
    the_ring().muted = false;
    the_ring().cursor = 0;
    std::vector<int16_t>().swap(the_ring().samples);
    the_ring().frames = 0;
    g_initialized = false;
    g_allocated = false;
}

// Output that has stopped or stalled counts as not playing, and its position as
// 0, so that a wait on the cursor always ends.
bool FSOUND_IsPlaying(int channel) {
    return g_initialized && g_allocated && channel == the_channel && the_ring().playing &&
           plat_backend()->sound_alive();
}

unsigned FSOUND_GetCurrentPosition(int channel) {
    if (!g_initialized || !g_allocated || channel != the_channel) return 0;
    if (the_ring().playing && !plat_backend()->sound_alive()) return 0;
    return plat_backend()->sound_position();
}

bool FSOUND_Sample_Lock(FSOUND_SAMPLE* sample, int offset, int length, void** ptr1, void** ptr2,
                        unsigned* len1, unsigned* len2) {
    record(platform_backend::SOUND_LOCK, offset, length);
    if (!sample_ok(sample)) {
        if (ptr1) *ptr1 = nullptr;
        if (ptr2) *ptr2 = nullptr;
        if (len1) *len1 = 0;
        if (len2) *len2 = 0;
        return false;
    }
    return the_ring().lock(offset, length, ptr1, ptr2, len1, len2);
}

bool FSOUND_Sample_Unlock(FSOUND_SAMPLE* sample, void* ptr1, void*, unsigned, unsigned) {
    record(platform_backend::SOUND_UNLOCK);
    return sample_ok(sample) && ptr1 != nullptr;
}
