// The real sound output (SDL2) under SDL's disk audio driver, which needs no
// display and writes what reaches the device to a file: the ring plays, the
// blocks streamed into it arrive in order with nothing between them, the wait
// on the play cursor paces the writer (and a running machine) to real time,
// the play position moves on between callbacks without passing what the device
// took, a machine's tune is heard block by block for 45 s, and output that
// stops or stalls never holds a wait.
#include <gtest/gtest.h>

#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "GB.h"
#include "config.h"
#include "core_host.h"
#include "fsound.h"
#include "internal.h"
#include "platform.h"
#include "real/sdl_sound.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

constexpr int ring_frames = 7350;
constexpr int block_frames = 735;
constexpr int block_bytes = block_frames * 4;  // 2940
constexpr int ring_bytes = ring_frames * 4;    // 29400
// The streaming wait gives up after this long, as the core's does.
constexpr auto wait_limit = std::chrono::milliseconds(67);

double seconds_since(steady::time_point t) {
    return std::chrono::duration<double>(steady::now() - t).count();
}

template <class F>
bool wait_until(F done, int ms) {
    const auto end = steady::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (steady::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The core's block write: wait while the cursor is inside the block about to be
// overwritten (a cursor of 0 ends it), then lock, copy at most the block, unlock.
struct block_writer {
    FSOUND_SAMPLE* sample = nullptr;
    int channel = -1;
    int next = 0;
    int gave_up = 0;      // waits ended by the time limit: the device did not keep up
    int not_playing = 0;  // blocks written without a wait: the device was not playing

    bool write(const int16_t* block) {
        if (FSOUND_IsPlaying(channel)) {
            const unsigned long long first = static_cast<unsigned>(next), last = first + block_bytes;
            const auto start = steady::now();
            for (;;) {
                const unsigned long long c = 4ull * FSOUND_GetCurrentPosition(channel);
                if (c == 0 || c < first || c > last) break;
                if (steady::now() - start > wait_limit) {
                    gave_up++;
                    break;
                }
            }
        } else {
            not_playing++;
        }
        void *p1 = nullptr, *p2 = nullptr;
        unsigned l1 = 0, l2 = 0;
        if (!FSOUND_Sample_Lock(sample, next, block_bytes, &p1, &p2, &l1, &l2)) return false;
        next = (next + block_bytes) % ring_bytes;
        if (l1 + l2 > static_cast<unsigned>(block_bytes)) return false;
        const unsigned copy1 = p1 ? l1 : 0;
        if (copy1) std::memcpy(p1, block, copy1);
        if (p2 && l2) std::memcpy(p2, reinterpret_cast<const uint8_t*>(block) + copy1, l2);
        return FSOUND_Sample_Unlock(sample, p1, p2, l1, l2);
    }
};

// Frame f of block n: left 1000 + n, right -(f + 1); never a silent frame.
void numbered_block(int n, int16_t* out) {
    for (int f = 0; f < block_frames; f++) {
        out[2 * f] = static_cast<int16_t>(1000 + n);
        out[2 * f + 1] = static_cast<int16_t>(-(f + 1));
    }
}

class DiskSound : public ::testing::Test {
protected:
    fs::path folder;
    fs::path output;
    FSOUND_SAMPLE* sample = nullptr;
    int channel = -1;
    int opened = 0;

    void SetUp() override {
        char pattern[] = "/tmp/kivo_real_sound_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        setenv("SDL_AUDIODRIVER", "disk", 1);
        unsetenv("SDL_DISKAUDIODELAY");  // the driver's own: one callback's worth of real time
    }

    void TearDown() override {
        FSOUND_Close();
        platform_use_headless();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // The front end's start-up calls, on a device writing to a new file.
    void start(int frames = ring_frames) {
        output = folder / ("out" + std::to_string(opened++) + ".raw");
        setenv("SDL_DISKAUDIOFILE", output.c_str(), 1);
        ASSERT_TRUE(platform_use_headless_with_real_sound());
        ASSERT_TRUE(FSOUND_SetHWND(nullptr));
        ASSERT_TRUE(FSOUND_Init(44100, 2, 0)) << SDL_GetError();
        sample = FSOUND_Sample_Alloc(FSOUND_FREE, frames, 0x152, 44100, 200, -1, 1);
        ASSERT_NE(sample, nullptr);
        channel = FSOUND_PlaySound(FSOUND_FREE, sample);
        ASSERT_GE(channel, 0);
        sdl_sound_format f;
        ASSERT_TRUE(sdl_sound_obtained(&f));
        // Asked with no changes allowed: the device takes the ring's format, so
        // the file holds its frames as they are.
        EXPECT_EQ(f.freq, 44100);
        EXPECT_EQ(f.channels, 2);
        EXPECT_EQ(f.format, static_cast<unsigned>(AUDIO_S16SYS));
        // Each callback wakes the device's thread: a callback of at least 40 ms
        // keeps that to some 25 times a second.
        EXPECT_GE(f.samples * 1000 / f.freq, 40);
        // A cursor of 0 ends every wait, so until the device has played its
        // first frames a writer would lap the ring unheard: start once it has.
        ASSERT_TRUE(wait_until([&] { return FSOUND_GetCurrentPosition(channel) != 0; }, 3000));
    }

    // Closes the device, which closes its file, and reads the frames it received.
    std::vector<int16_t> received() {
        FSOUND_Close();
        std::ifstream in(output, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<int16_t> values(bytes.size() / 2);
        std::memcpy(values.data(), bytes.data(), values.size() * 2);
        return values;
    }
};

struct stream_check {
    size_t leading_silence = 0;  // frames before the first block
    int blocks_in_order = 0;     // whole blocks 0, 1, 2, ... from the first frame of block 0
    std::string first_fault;
};

stream_check check_stream(const std::vector<int16_t>& v) {
    stream_check r;
    const size_t frames = v.size() / 2;
    size_t i = 0;
    while (i < frames && v[2 * i] == 0 && v[2 * i + 1] == 0) i++;
    r.leading_silence = i;
    for (size_t k = 0; i + k < frames; k++) {
        const int n = static_cast<int>(k / block_frames), f = static_cast<int>(k % block_frames);
        const int16_t left = v[2 * (i + k)], right = v[2 * (i + k) + 1];
        if (left != 1000 + n || right != -(f + 1)) {
            r.first_fault = "frame " + std::to_string(f) + " of block " + std::to_string(n) +
                            " is (" + std::to_string(left) + ", " + std::to_string(right) + ")";
            break;
        }
        if (f == block_frames - 1) r.blocks_in_order = n + 1;
    }
    return r;
}

TEST_F(DiskSound, WrittenBlocksReachTheDeviceInOrderAtThePlaybackPace) {
    constexpr int timed_blocks = 40;
    // Ten more, so that the timed ones have all been played before the stop.
    constexpr int total_blocks = timed_blocks + 10;
    std::vector<int16_t> block(block_frames * 2);
    // A loaded machine may hold the device's thread past a wait's limit, and then
    // the writer overtakes it by design.
    for (int attempt = 1;; attempt++) {
        ASSERT_NO_FATAL_FAILURE(start());
        block_writer w{sample, channel};
        const auto t0 = steady::now();
        double timed = 0;
        for (int n = 0; n < total_blocks; n++) {
            numbered_block(n, block.data());
            ASSERT_TRUE(w.write(block.data())) << "block " << n;
            if (n == timed_blocks - 1) timed = seconds_since(t0);
        }
        EXPECT_TRUE(FSOUND_StopSound(channel));
        const stream_check s = check_stream(received());
        // A device thread held back by a loaded machine can also fall a lap behind the
        // writer without any wait giving up: any disorder is tried again, twice.
        if (s.blocks_in_order < timed_blocks && attempt < 3) continue;

        // Nothing reached the device ahead of block 0 but silence, and from its
        // first frame on every frame of the timed blocks came in order.
        EXPECT_GE(s.blocks_in_order, timed_blocks) << s.first_fault << " (waits given up: " << w.gave_up
                                                   << ", blocks written while not playing: " << w.not_playing << ")";
        EXPECT_LE(s.blocks_in_order, total_blocks);
        // Before block 0: the device's silence and the ring's first, silent lap.
        EXPECT_LT(s.leading_silence, static_cast<size_t>(44100));
        // 40 blocks are 0.67 s of sound; loose bounds for a busy machine.
        EXPECT_GT(timed, 0.4);
        EXPECT_LT(timed, 3.0);
        break;
    }
}

TEST_F(DiskSound, StoppedOrStalledOutputIsNotPlaying) {
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(FSOUND_IsPlaying(channel));

    // Muted, the channel plays on and its cursor keeps moving.
    ASSERT_TRUE(FSOUND_SetMute(FSOUND_ALL, true));
    EXPECT_TRUE(FSOUND_IsPlaying(channel));
    const unsigned muted_at = FSOUND_GetCurrentPosition(channel);
    EXPECT_TRUE(wait_until([&] { return FSOUND_GetCurrentPosition(channel) != muted_at; }, 3000));
    ASSERT_TRUE(FSOUND_SetMute(FSOUND_ALL, false));

    // Stalled: the device's thread cannot run its callback.
    plat_backend()->sound_exclusive(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_FALSE(FSOUND_IsPlaying(channel));
    EXPECT_EQ(FSOUND_GetCurrentPosition(channel), 0u);
    // The streaming wait does not hold on it.
    block_writer w{sample, channel};
    std::vector<int16_t> block(block_frames * 2);
    numbered_block(0, block.data());
    const auto t0 = steady::now();
    for (int n = 0; n < 20; n++) ASSERT_TRUE(w.write(block.data()));
    EXPECT_LT(seconds_since(t0), 0.2);
    EXPECT_EQ(w.not_playing, 20);
    plat_backend()->sound_exclusive(false);
    EXPECT_TRUE(wait_until([&] { return FSOUND_IsPlaying(channel); }, 3000));

    // Stopped: not playing, and no wait.
    ASSERT_TRUE(FSOUND_StopSound(channel));
    EXPECT_FALSE(FSOUND_IsPlaying(channel));
    EXPECT_TRUE(w.write(block.data()));
    EXPECT_EQ(w.not_playing, 21);
    EXPECT_GE(FSOUND_PlaySound(FSOUND_FREE, sample), 0);
    EXPECT_TRUE(FSOUND_IsPlaying(channel));

    // Closed: the old handle is refused.
    FSOUND_Close();
    EXPECT_FALSE(FSOUND_IsPlaying(channel));
    EXPECT_EQ(FSOUND_GetCurrentPosition(channel), 0u);
    void *p1 = nullptr, *p2 = nullptr;
    unsigned l1 = 1, l2 = 1;
    EXPECT_FALSE(FSOUND_Sample_Lock(sample, 0, block_bytes, &p1, &p2, &l1, &l2));
    EXPECT_EQ(p1, nullptr);
    EXPECT_EQ(l1 + l2, 0u);
    EXPECT_EQ(FSOUND_PlaySound(FSOUND_FREE, sample), -1);
    sdl_sound_format f;
    EXPECT_FALSE(sdl_sound_obtained(&f));
}

// A callback takes its frames from the ring a run at a time; a ring shorter than
// one callback is played round and round within it, in order.
TEST_F(DiskSound, ARingShorterThanACallbackPlaysRoundInOrder) {
    constexpr int short_frames = 1001;
    ASSERT_NO_FATAL_FAILURE(start(short_frames));
    void *p1 = nullptr, *p2 = nullptr;
    unsigned l1 = 0, l2 = 0;
    ASSERT_TRUE(FSOUND_Sample_Lock(sample, 0, short_frames * 4, &p1, &p2, &l1, &l2));
    ASSERT_EQ(l1, static_cast<unsigned>(short_frames * 4));
    auto* values = static_cast<int16_t*>(p1);
    // Kept out of the callbacks while the ring is filled: each plays it all or none of it.
    plat_backend()->sound_exclusive(true);
    for (int f = 0; f < short_frames; f++) {
        values[2 * f] = static_cast<int16_t>(f + 1);
        values[2 * f + 1] = static_cast<int16_t>(-(f + 1));
    }
    plat_backend()->sound_exclusive(false);
    ASSERT_TRUE(FSOUND_Sample_Unlock(sample, p1, p2, l1, l2));
    // Some callbacks of 2048 frames, each two laps of the ring and more.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));

    const std::vector<int16_t> v = received();
    const size_t frames = v.size() / 2;
    size_t first = 0;
    while (first < frames && v[2 * first] == 0) first++;
    ASSERT_LT(first + 4 * short_frames, frames) << "the ring was not heard for four laps";
    for (size_t i = first + 1; i < frames; i++) {
        const int expected = v[2 * (i - 1)] % short_frames + 1;
        ASSERT_EQ(v[2 * i], expected) << "frame " << i - first << " of the ring's sound";
        ASSERT_EQ(v[2 * i + 1], -expected) << "frame " << i - first << " of the ring's sound";
    }
}

// The threads of this process that SDL runs its sound devices on (a new one has
// its name once it runs; a closed device's has ended).
int sound_device_threads() {
    int count = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name.rfind("SDLAudio", 0) == 0) count++;
    }
    return count;
}

// While nothing plays, no device thread wakes up to play silence: the output rests
// from the start-up until the ring plays, and again from each stop.
TEST_F(DiskSound, AStoppedOutputRestsUntilItPlaysAgain) {
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(sound_device_threads(), 1);

    ASSERT_TRUE(FSOUND_StopSound(channel));
    EXPECT_EQ(sound_device_threads(), 0);
    EXPECT_FALSE(FSOUND_IsPlaying(channel));
    // The ring stays: blocks are written and no wait holds them.
    block_writer w{sample, channel};
    std::vector<int16_t> block(block_frames * 2);
    numbered_block(0, block.data());
    EXPECT_TRUE(w.write(block.data()));
    EXPECT_EQ(w.not_playing, 1);

    ASSERT_GE(FSOUND_PlaySound(FSOUND_FREE, sample), 0);
    EXPECT_TRUE(wait_until([] { return sound_device_threads() == 1; }, 3000));
    EXPECT_TRUE(FSOUND_IsPlaying(channel));
    EXPECT_TRUE(wait_until([&] { return FSOUND_GetCurrentPosition(channel) != 0; }, 3000));

    // Opened with nothing playing, as with the sound off at start-up.
    FSOUND_Close();
    ASSERT_TRUE(FSOUND_Init(44100, 2, 0)) << SDL_GetError();
    EXPECT_EQ(sound_device_threads(), 0);
    sample = FSOUND_Sample_Alloc(FSOUND_FREE, ring_frames, 0x152, 44100, 200, -1, 1);
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sound_device_threads(), 0);
    ASSERT_GE(FSOUND_PlaySound(FSOUND_FREE, sample), 0);
    EXPECT_TRUE(wait_until([] { return sound_device_threads() == 1; }, 3000));
}

TEST_F(DiskSound, ThePositionMovesOnBetweenCallbacksButNeverPastWhatWasTaken) {
    ASSERT_NO_FATAL_FAILURE(start());
    sdl_sound_format format;
    ASSERT_TRUE(sdl_sound_obtained(&format));
    const unsigned callback_frames = static_cast<unsigned>(format.samples);
    const plat_detail::sound_ring& ring = plat_sound_ring();
    long samples = 0, ahead = 0, zeros = 0, callbacks = 0, distinct = 0;
    unsigned last_cursor = ring.cursor, last_position = ring_frames;
    unsigned worst_ahead = 0;
    // Forty callbacks, about two seconds; longer when a loaded machine holds
    // this thread or the device's.
    const auto t0 = steady::now();
    while (callbacks < 40 && seconds_since(t0) < 5) {
        const unsigned before = ring.cursor;
        const unsigned p = FSOUND_GetCurrentPosition(channel);
        if (ring.cursor != before) continue;  // a callback came in between
        samples++;
        zeros += p == 0;
        // The device has taken the frames before its cursor; the position is
        // one of the last callback's, at most a callback's frames back.
        const unsigned behind = (before + ring_frames - p) % ring_frames;
        if (behind < 1 || behind > callback_frames) {
            ahead++;
            worst_ahead = std::max(worst_ahead, behind);
        }
        if (before != last_cursor) callbacks++, last_cursor = before;
        if (p != last_position) distinct++, last_position = p;
    }
    ASSERT_GT(callbacks, 10);
    EXPECT_EQ(ahead, 0) << "of " << samples << " positions (" << worst_ahead << " frames behind the cursor)";
    EXPECT_EQ(zeros, 0) << "a position of 0 ends the streaming's wait";
    // A hardware cursor moves frame by frame; between two callbacks of 2048
    // frames this one takes many steps, even on a loaded machine.
    EXPECT_GT(distinct, 5 * callbacks);
}

// A ROM-only image running the given code from 0x150.
std::vector<unsigned char> cartridge(const std::vector<unsigned char>& code) {
    return kivo_test::cartridge_image(code, "TONE");
}

// Sounds channel 2 as a steady 50 % square wave of 131072 / (2048 - 1798) =
// 524.288 Hz, switches the LCD on and loops.
std::vector<unsigned char> steady_tone() {
    return cartridge({
        0x3E, 0x80, 0xE0, 0x26,  // NR52: sound on
        0x3E, 0x77, 0xE0, 0x24,  // NR50: both outputs at full level
        0x3E, 0xFF, 0xE0, 0x25,  // NR51: every channel to both
        0x3E, 0x80, 0xE0, 0x16,  // NR21: 50 % duty
        0x3E, 0xF0, 0xE0, 0x17,  // NR22: volume 15, no envelope
        0x3E, 0x06, 0xE0, 0x18,  // NR23: frequency 0x706 ...
        0x3E, 0x87, 0xE0, 0x19,  // NR24: ... and trigger, no length
        0x3E, 0x91, 0xE0, 0x40,  // LCDC: LCD on
        0x18, 0xFE,              // JR -2
    });
}

// Sounds a steady tone on channel 1 and, on channel 2, one that rises by a
// frequency step every frame (at line 144) through all 2048, both from the
// first samples on, so that hardly two blocks of their sound are alike.
std::vector<unsigned char> rising_tone() {
    return cartridge({
        0x3E, 0x80, 0xE0, 0x26,  // NR52: sound on
        0x3E, 0x77, 0xE0, 0x24,  // NR50: both outputs at full level
        0x3E, 0x33, 0xE0, 0x25,  // NR51: channels 1 and 2 to both
        0x3E, 0x00, 0xE0, 0x10,  // NR10: no sweep
        0x3E, 0x40, 0xE0, 0x11,  // NR11: 25 % duty
        0x3E, 0xA0, 0xE0, 0x12,  // NR12: volume 10, no envelope
        0x3E, 0xA3, 0xE0, 0x13,  // NR13: frequency 0x6A3 ...
        0x3E, 0x86, 0xE0, 0x14,  // NR14: ... and trigger, no length
        0x3E, 0x80, 0xE0, 0x16,  // NR21: 50 % duty
        0x3E, 0xF0, 0xE0, 0x17,  // NR22: volume 15, no envelope
        0x3E, 0x00, 0xE0, 0x18,  // NR23: frequency 0 ...
        0x3E, 0x80, 0xE0, 0x19,  // NR24: ... and trigger, no length
        0x3E, 0x91, 0xE0, 0x40,  // LCDC: LCD on
        0x21, 0x00, 0x00,        // LD HL, 0
        // each frame:
        0xF0, 0x44, 0xFE, 0x90, 0x20, 0xFA,  // wait for LY = 144
        0x23,                                // INC HL
        0x7D, 0xE0, 0x18,                    // NR23 = L
        0x7C, 0xE6, 0x07, 0xE0, 0x19,        // NR24 = H & 7: the new frequency, no trigger
        0xF0, 0x44, 0xFE, 0x90, 0x28, 0xFA,  // wait for LY to move on
        0x18, 0xE9,                          // JR back to the frame's start
    });
}

// A machine running an image on the device opened by start(), as the program
// runs one: the sound paces it, nothing else does.
class SoundMachine : public DiskSound {
protected:
    program_configuration settings;
    program_configuration* saved_options = nullptr;
    gb_system* saved_machine = nullptr;
    bool installed = false;  // the globals above point at this test's objects
    std::unique_ptr<gb_system> machine;

    void run_image(const std::vector<unsigned char>& rom) {
        const fs::path image = folder / "image.gb";
        kivo_test::write_file(image, rom);
        if (!installed) {
            saved_options = options;
            saved_machine = GB;
            installed = true;
        }
        options = &settings;
        ASSERT_EQ(settings.sound_on, 1);
        ASSERT_NO_FATAL_FAILURE(start());
        install_front_end_host();  // the core streams into the ring through the program's hooks
        FSbuffer = sample;
        channel_n = channel;
        speedup = 0;
        GB = saved_machine;
        machine = std::make_unique<gb_system>();
        ASSERT_TRUE(machine->init());
        ASSERT_TRUE(machine->load_rom(image.c_str()));
        GB = machine.get();
        current_gb = 1;
        ASSERT_TRUE(machine->init_gfx());
        machine->reset(true);
    }

    void TearDown() override {
        FSbuffer = nullptr;
        if (installed) {
            GB = saved_machine;
            options = saved_options;
        }
        machine.reset();
        DiskSound::TearDown();
    }
};

TEST_F(SoundMachine, RunsAtThePaceOfItsSound) {
    ASSERT_NO_FATAL_FAILURE(run_image(steady_tone()));

    // 60 frames are about a second of sound; loose bounds for a busy machine.
    constexpr int run_frames = 60;
    frames = 0;
    const auto t0 = steady::now();
    for (long steps = 0; frames < run_frames && steps < 50000000; steps++) machine->mainloop();
    const double took = seconds_since(t0);
    EXPECT_EQ(frames, run_frames);
    EXPECT_GT(took, 0.6);
    EXPECT_LT(took, 5.0);
    // Ten more frames' worth of play, so that the last blocks are heard.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    // The tone reached the device: in what was played after the first frames,
    // the left output crosses its middle twice per period.
    const std::vector<int16_t> v = received();
    const size_t frames_received = v.size() / 2;
    size_t first = 0;
    while (first < frames_received && v[2 * first] == 0) first++;
    ASSERT_LT(first + 22050, frames_received) << "no sound reached the device";
    const size_t from = first + 2205, to = first + 22050;  // half a second, past the start
    int lowest = 32767, highest = -32768;
    for (size_t i = from; i < to; i++) lowest = std::min<int>(lowest, v[2 * i]), highest = std::max<int>(highest, v[2 * i]);
    ASSERT_GT(highest - lowest, 1000);
    const int middle = (lowest + highest) / 2;
    int crossings = 0;
    for (size_t i = from + 1; i < to; i++) crossings += (v[2 * i - 2] < middle) != (v[2 * i] < middle);
    const double seconds = static_cast<double>(to - from) / 44100.0;
    // The sound unit makes 4194304 / 94 samples per emulated second, and they
    // are played at 44100: the tone sounds that much higher.
    const double expected = 2 * 524.288 * (4194304.0 / 94) / 44100;
    EXPECT_NEAR(crossings / seconds, expected, expected * 0.03);
}

// The block heard at a place in the stream where block n is due: n itself if
// it matches, or else the nearest that does; -1 when it is no whole block (torn).
long block_heard(const std::vector<int16_t>& played, size_t at, const std::vector<std::vector<int16_t>>& blocks,
                 size_t n) {
    const auto heard = [&](size_t m) {
        return m < blocks.size() &&
               std::equal(blocks[m].begin(), blocks[m].end(), played.begin() + static_cast<std::ptrdiff_t>(at));
    };
    for (size_t d = 0; d <= 30; d++) {
        if (heard(n + d)) return static_cast<long>(n + d);
        if (d <= n && heard(n - d)) return static_cast<long>(n - d);
    }
    return -1;
}

// The moments a loaded machine held the device's thread past the wait's limit,
// or the machine's longer than the ring lasts: the stream then breaks by
// design. Each is noted as the number of the block the machine was making; a
// thread watches the device's cursor.
class hold_record {
public:
    hold_record() : thread_([this] { watch(); }) {}
    ~hold_record() {
        done_ = true;
        thread_.join();
    }
    void making(size_t block) { making_ = block; }
    void machine_held() { note(making_); }
    // Whether a hold could have broken the stream at block position p: the
    // blocks heard are ten behind the one being made, and a late machine
    // leaves its mark up to a lap and more after it.
    bool near(size_t p) const {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t h : holds_)
            if (p + 12 >= h && p <= h + 20) return true;
        return false;
    }
    size_t count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return holds_.size();
    }

private:
    void note(size_t block) {
        std::lock_guard<std::mutex> lock(mutex_);
        holds_.push_back(block);
    }
    void watch() {
        unsigned seen = plat_sound_ring().cursor;
        auto since = steady::now();
        bool noted = false;
        while (!done_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const unsigned now_at = plat_sound_ring().cursor;
            const auto now = steady::now();
            if (now_at != seen || !plat_sound_ring().playing) {
                seen = now_at;
                since = now;
                noted = false;
            } else if (!noted && now - since > wait_limit - std::chrono::milliseconds(10)) {
                note(making_);
                noted = true;
            }
        }
    }
    mutable std::mutex mutex_;
    std::vector<size_t> holds_;
    std::atomic<size_t> making_{0};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// rising_tone for 45 s: the stream the device received compared, block after
// block, with the blocks the machine synthesised. Each block must be heard where
// the one before it ended, whole; a fault is a torn block, or a block heard in
// place of the next one (blocks skipped, or repeated), and the check goes on
// from there. Faults where a loaded machine held a thread too long are counted
// apart.
TEST_F(SoundMachine, EveryBlockOfThreeQuartersOfAMinutePlaysOnceAndInOrder) {
    // One 2048-frame callback every 46 ms and a little: about the real rate.
    setenv("SDL_DISKAUDIODELAY", "46", 1);
    constexpr size_t run_blocks = 45 * 44100 / block_frames;
    ASSERT_NO_FATAL_FAILURE(run_image(rising_tone()));
    hold_record holds;
    // Each block as the machine finished it.
    std::vector<std::vector<int16_t>> blocks;
    blocks.reserve(run_blocks);
    int index_before = machine->sound_sample_index;
    auto block_time = steady::now();
    for (long steps = 0; blocks.size() < run_blocks && steps < 2000000000L; steps++) {
        const int written_at = sound_next_position;
        machine->mainloop();
        const int index = machine->sound_sample_index;
        if (index == 0 && index_before != 0) {
            blocks.emplace_back(machine->sound_buffer, machine->sound_buffer + 2 * block_frames);
            const auto now = steady::now();
            // Held at once, or fallen behind a little at a time: the cursor had
            // gone half a ring past the block the machine has just written.
            const unsigned past_block = (FSOUND_GetCurrentPosition(channel) + 2 * ring_frames -
                                         static_cast<unsigned>(written_at / 4 + block_frames)) % ring_frames;
            if (now - block_time > std::chrono::milliseconds(100) ||
                (sound_next_position != written_at && past_block > ring_frames / 2 && past_block < ring_frames - block_frames))
                holds.machine_held();
            block_time = now;
            holds.making(blocks.size());
        }
        index_before = index;
    }
    ASSERT_EQ(blocks.size(), run_blocks);
    // A lap and more of play, so that the last block is heard.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::vector<int16_t> played = received();

    // Before the first block the device played the silent ring: the first sound
    // heard is the first sound synthesised.
    const auto sounding = [](const std::vector<int16_t>& v) {
        size_t i = 0;
        while (i + 1 < v.size() && v[i] == 0 && v[i + 1] == 0) i += 2;
        return i;
    };
    const size_t first_synthesised = sounding(blocks[0]);
    ASSERT_LT(first_synthesised, blocks[0].size()) << "the first block is silent";
    const size_t first_heard = sounding(played);
    ASSERT_GE(first_heard, first_synthesised) << "nothing was heard";
    const size_t start = first_heard - first_synthesised;

    int faults = 0, held_faults = 0;
    std::string report;
    size_t next = 0;
    for (size_t at = start; next < blocks.size() && at + 2 * block_frames <= played.size(); at += 2 * block_frames) {
        const long heard = block_heard(played, at, blocks, next);
        if (heard == static_cast<long>(next)) {
            next++;
            continue;
        }
        std::string fault = "torn";
        if (heard > static_cast<long>(next)) fault = std::to_string(heard - static_cast<long>(next)) + " skipped";
        else if (heard >= 0) fault = std::to_string(static_cast<long>(next) - heard) + " repeated";
        if (holds.near((at - start) / (2 * block_frames))) held_faults++;
        else if (faults++ < 10) report += " block " + std::to_string(next) + ": " + fault + ";";
        next = heard >= 0 ? static_cast<size_t>(heard) + 1 : next + 1;
    }
    // Repeats after a hold can push the last blocks past the end of what was played.
    if (next < blocks.size() && holds.count() == 0) {
        faults++;
        report += " the last " + std::to_string(blocks.size() - next) + " not heard;";
    }
    EXPECT_EQ(faults, 0) << "of " << run_blocks << " blocks:" << report << " (besides " << held_faults
                         << " where one of " << holds.count() << " holds of a loaded machine broke the stream)";
}

}  // namespace
