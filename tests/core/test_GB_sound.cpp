// Sound synthesis from register writes, and the streaming of blocks into the ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "GB.h"
#include "config.h"
#include "headless_sound.h"

namespace {

// One block is 735 stereo pairs of 16-bit values, so 735 × 2 × 2 = 2940 bytes; the ring of 29400
// bytes checked at the end of the file holds ten such blocks.
constexpr int block_pairs = 735;
constexpr int block_bytes = 2940;

// Fixture that wires one machine into the globals the sound code reads (options, GB, current_gb,
// speedup, sound_enable) and opens the headless sound layer, so each test starts from a fresh ring
// and a reset sound state.
struct Sound : ::testing::Test {
    gb_system m;

    // options is allocated before init runs, and sound_reset comes last, after the ring is open,
    // so its power-on writes and cleared positions apply to this ring; sound_enable 0x0F keeps all
    // four channels audible, one bit per channel (the mix rows show 0x0E dropping channel 1).
    void SetUp() override {
        options = new program_configuration;
        ASSERT_TRUE(m.init());
        GB = &m;
        current_gb = 1;
        speedup = 0;
        sound_enable = 0x0F;
        headless_sound_reset();
        ASSERT_TRUE(headless_sound_open(false));
        m.sound_reset();
    }
    // Undoes SetUp in reverse: closes the layer, frees the configuration and clears GB so that no
    // later test reaches into a destroyed fixture.
    void TearDown() override {
        headless_sound_close();
        headless_sound_reset();
        delete options;
        options = nullptr;
        GB = nullptr;
    }

    // Goes through sound_register, which both stores the byte and applies its effect, rather than
    // through the memory bus.
    void write(u16 address, u8 value) { m.sound_register(address, value); }

    // One sample of channel ch (1-4), computed at index 0 of the block.
    int sample(int ch) {
        // Forcing the index to 0 makes every call write the same slot, while phase, length,
        // envelope and sweep still advance, so repeated calls give successive samples of one
        // channel.
        m.sound_sample_index = 0;
        switch (ch) {
        case 1: m.channel1(); break;
        case 2: m.channel2(); break;
        case 3: m.channel3(); break;
        default: m.channel4(); break;
        }
        return m.channel_samples[ch - 1][0];
    }
    // n successive samples of channel ch, each computed through sample().
    std::vector<int> samples(int ch, int n) {
        std::vector<int> out;
        for (int i = 0; i < n; ++i) out.push_back(sample(ch));
        return out;
    }

    // Triggers a square channel (1 or 2) with frequency f, envelope byte env and
    // length byte nrx1 (duty in bits 6-7).
    void square(int ch, int f, u8 env, u8 nrx1 = 0x00, bool length_enable = false) {
        // For channel 2, base is one below NR21, so base + 1..4 lands on NR21..NR24 just as it
        // lands on NR11..NR14 for channel 1; NR10 = 0 keeps the sweep out of channel 1's tests.
        const u16 base = ch == 1 ? REG_NR10 : REG_NR21 - 1;
        if (ch == 1) write(REG_NR10, 0x00);
        write(base + 1, nrx1);
        write(base + 2, env);
        write(base + 3, static_cast<u8>(f & 0xFF));
        // Bit 7 triggers, bit 6 enables the length, bits 0-2 carry the frequency's top bits; f =
        // 1000 (0x3E8) writes 0xE8 to NRx3 and 0x83 to NRx4.
        write(base + 4, static_cast<u8>(0x80 | (length_enable ? 0x40 : 0) | (f >> 8)));
    }
    // NR52 as stored: bit 7 is the master switch, bits 0-3 the per-channel on flags.
    int status() const { return m.memory[REG_NR52]; }

    // The pair a mix of the given channel samples gives.
    std::pair<int, int> mix(int s1, int s2, int s3, int s4) {
        // Both the index and the buffer position are set to 0, so sound_mix reads the four given
        // samples from slot 0 and writes its pair into sound_buffer[0] and [1].
        m.sound_sample_index = 0;
        m.sound_buffer_pos = 0;
        m.channel_samples[0][0] = static_cast<s8>(s1);
        m.channel_samples[1][0] = static_cast<s8>(s2);
        m.channel_samples[2][0] = static_cast<s8>(s3);
        m.channel_samples[3][0] = static_cast<s8>(s4);
        m.sound_mix();
        return {m.sound_buffer[0], m.sound_buffer[1]};
    }

    // Each sound_event produces one pair; after n calls the sample index has moved by n unless a
    // block was streamed in between.
    void events(int n) {
        for (int i = 0; i < n; ++i) m.sound_event();
    }
};

// ---------------- power-on state ----------------

TEST(SoundConstruction, SquareChannelsStartOnDutyPatternTwo) {
    // Built without init or sound_reset: the constructor alone already selects duty pattern 2 for
    // both square channels.
    gb_system fresh;
    EXPECT_EQ(fresh.ch1_duty, sound_wave_pattern[2]);
    EXPECT_EQ(fresh.ch2_duty, sound_wave_pattern[2]);
}

TEST(SoundTables, DutyPatternsStartWithTheirRunOfHighEntries) {
    // Each of the four 32-entry patterns is high for its first 4, 8, 16 or 24 entries and low for
    // the rest, so a 64-sample period holds 8, 16, 32 or 48 high samples, as the duty rows below
    // expect.
    const int runs[4] = {4, 8, 16, 24};
    for (int d = 0; d < 4; ++d) {
        for (int i = 0; i < 32; ++i) EXPECT_EQ(sound_wave_pattern[d][i], i < runs[d] ? 1 : -1) << d << " " << i;
    }
}

TEST_F(Sound, ResetLeavesThePowerOnState) {
    // The cycle counter starts at CYCLES_SOUND, the master is on and no channel is running yet.
    EXPECT_EQ(CYCLES_SOUND, 94);
    EXPECT_EQ(m.sound_counter, 94);
    EXPECT_EQ(m.sound_master_on, 0x80);
    EXPECT_EQ(status(), 0x80);
    EXPECT_EQ(m.ch1_on | m.ch2_on | m.ch3_on | m.ch4_on, 0);
    EXPECT_EQ(m.so1_volume, 7);
    EXPECT_EQ(m.so2_volume, 7);
    EXPECT_EQ(m.sound_nr51, 0xF3);
    EXPECT_EQ(m.sound_sample_index, 0);
    EXPECT_EQ(m.sound_buffer_pos, 0);
    EXPECT_EQ(sound_next_position, 0);
    // The NR14 trigger loaded channel 1's envelope from NR12 = 0xF3.
    EXPECT_EQ(m.ch1_volume, 15);
    // NR12 = 0xF3 has period 3 in its low bits, and one envelope period is 689 samples, hence 3 ×
    // 689.
    EXPECT_EQ(m.ch1_env_period, 3 * 689);
    EXPECT_EQ(m.ch1_duty, sound_wave_pattern[2]);  // NR11 0xBF
    EXPECT_EQ(m.ch2_duty, sound_wave_pattern[0]);  // NR21 0x3F
    EXPECT_EQ(m.ch4_lfsr, 0x7F);
    const std::pair<u16, u8> stored[] = {
        {REG_NR10, 0x80}, {REG_NR11, 0xBF}, {REG_NR12, 0xF3}, {REG_NR14, 0xBF}, {REG_NR21, 0x3F}, {REG_NR22, 0x00},
        {REG_NR24, 0xBF}, {REG_NR30, 0x7F}, {REG_NR31, 0xFF}, {REG_NR32, 0x9F}, {REG_NR34, 0xBF}, {REG_NR41, 0xFF},
        {REG_NR42, 0x00}, {REG_NR43, 0x00}, {REG_NR44, 0xBF}, {REG_NR50, 0x77}, {REG_NR51, 0xF3}};
    for (const auto& [address, value] : stored) EXPECT_EQ(m.memory[address], value) << std::hex << address;
    const u8 wave_dmg[16] = {0x06, 0xFE, 0x0E, 0x7F, 0x00, 0xFF, 0x58, 0xDF,
                             0x00, 0xEC, 0x00, 0xBF, 0x0C, 0xED, 0x03, 0xF7};
    EXPECT_EQ(std::memcmp(m.memory + 0xFF30, wave_dmg, 16), 0);
    // 1470 values are the whole block of 735 pairs, all cleared by the reset.
    for (int i = 0; i < 1470; ++i) ASSERT_EQ(m.sound_buffer[i], 0);
}

// In color mode the reset writes a different wave RAM pattern: 0x00 at even offsets and 0xFF at
// odd ones.
TEST_F(Sound, ResetInColorModeFillsWaveRamWithAlternatingBytes) {
    m.gbc_mode = 1;
    m.sound_reset();
    for (int k = 0; k < 16; ++k) EXPECT_EQ(m.memory[0xFF30 + k], (k & 1) ? 0xFF : 0x00) << k;
}

// The reset clears the block buffer and the ring position but leaves the wave channel's held
// value, the filter history and the per-channel samples as they were.
TEST_F(Sound, ResetKeepsWhatItDoesNotOwn) {
    m.ch3_last_sample = 5;
    m.lowpass_history_first[0] = 123;
    m.channel_samples[1][7] = 9;
    m.sound_buffer[100] = 77;
    sound_next_position = 2940 * 3;
    m.sound_reset();
    EXPECT_EQ(m.ch3_last_sample, 5);
    EXPECT_EQ(m.lowpass_history_first[0], 123);
    EXPECT_EQ(m.channel_samples[1][7], 9);
    EXPECT_EQ(m.sound_buffer[100], 0);
    EXPECT_EQ(sound_next_position, 0);
}

// ---------------- square channels ----------------

TEST_F(Sound, SquareDutyAndFrequency) {
    // Envelope 0xF0 is volume 15 with no stepping, so every sample is ±15; the high count is the
    // duty's run times period / 32, e.g. duty 3 over 128 samples gives 96.
    struct Row {
        int ch, duty, f, period_samples, high_samples;
    };
    // f = 2047 - 3p gives a period of p samples.
    const Row rows[] = {
        {1, 0, 2047 - 3 * 64, 64, 8},    {1, 1, 2047 - 3 * 64, 64, 16},   {1, 2, 2047 - 3 * 64, 64, 32},
        {1, 3, 2047 - 3 * 64, 64, 48},   {2, 0, 2047 - 3 * 128, 128, 16}, {2, 1, 2047 - 3 * 32, 32, 8},
        {2, 2, 2047 - 3 * 256, 256, 128}, {2, 3, 2047 - 3 * 128, 128, 96},
    };
    for (const Row& r : rows) {
        square(r.ch, r.f, 0xF0, static_cast<u8>(r.duty << 6));
        const std::vector<int> s = samples(r.ch, 3 * r.period_samples);
        int high = 0;
        for (int i = 0; i < r.period_samples; ++i) {
            ASSERT_TRUE(s[i] == 15 || s[i] == -15) << r.ch << " " << r.duty << " " << s[i];
            high += s[i] == 15;
        }
        EXPECT_EQ(high, r.high_samples) << "channel " << r.ch << " duty " << r.duty;
        // Checks that the waveform repeats exactly every period across all three periods sampled.
        for (int i = 0; i + r.period_samples < static_cast<int>(s.size()); ++i)
            ASSERT_EQ(s[i], s[i + r.period_samples]) << "channel " << r.ch << " f " << r.f << " at " << i;
    }
}

// At f = 2047 the step is 0, so the phase never moves and the output stays on the pattern's first
// entry: volume 10 (0xA0) on a high entry, 500 times over.
TEST_F(Sound, FrequencyTwoThousandFortySevenHoldsAConstantLevel) {
    for (int ch : {1, 2}) {
        square(ch, 2047, 0xA0, 0x80);
        EXPECT_EQ(ch == 1 ? m.ch1_step : m.ch2_step, 0);
        for (int v : samples(ch, 500)) ASSERT_EQ(v, 10) << ch;
    }
}

TEST_F(Sound, EnvelopeStepsTheVolumeEveryPeriod) {
    struct Row {
        int ch;
        u8 env;
        int samples, volume;
    };
    // The envelope byte is initial volume in bits 4-7, bit 3 up, period in bits 0-2 counted in
    // 689-sample units: 0x51 starts at 5 going down once per 689 samples (still 5 after 688, 4
    // after 689, 0 after five periods and held there); 0xD9 rises from 13 and stops at 15; 0x32
    // falls every 1378 samples; 0x09 climbs from 0 and holds 15; period 0 (0xF0) never steps.
    const Row rows[] = {
        {1, 0x51, 688, 5},      {1, 0x51, 689, 4},     {1, 0x51, 689 * 5, 0}, {1, 0x51, 689 * 7, 0},
        {1, 0xD9, 689 * 2, 15}, {1, 0x19, 689 * 3, 4}, {2, 0x32, 1377, 3},    {2, 0x32, 1378, 2},
        {2, 0xF0, 9000, 15},    {2, 0x09, 689 * 20, 15}, {4, 0x51, 689, 4},   {4, 0x2B, 689 * 3 * 2, 4},
        {4, 0x00, 3000, 0},
    };
    for (const Row& r : rows) {
        if (r.ch == 4) {
            write(REG_NR41, 0x00);
            write(REG_NR42, r.env);
            write(REG_NR43, 0x00);
            write(REG_NR44, 0x80);
        } else {
            square(r.ch, 1000, r.env);
        }
        samples(r.ch, r.samples);
        const int volume = r.ch == 1 ? m.ch1_volume : r.ch == 2 ? m.ch2_volume : m.ch4_volume;
        EXPECT_EQ(volume, r.volume) << "channel " << r.ch << " env " << std::hex << int(r.env) << std::dec << " after "
                                    << r.samples;
        // The next output must be the current volume with the pattern's sign, so the envelope
        // drives the amplitude directly.
        const int next = sample(r.ch);
        EXPECT_TRUE(next == volume || next == -volume) << r.ch << " " << next;
    }
}

TEST_F(Sound, LengthCountersStopTheChannelAndClearItsStatusBit) {
    struct Row {
        int ch;
        u8 length_byte;
        int samples;
        int bit;
    };
    // Length is counted in 172-sample units: channels 1, 2 and 4 use 64 minus the low six bits
    // (0x3F is 1 unit, 0x30 is 16, 0x00 is 64), the wave channel uses 256 minus the whole byte
    // (0xFF is 1 unit, 0xFD is 3, so 516 samples).
    const Row rows[] = {
        {1, 0x3F, 172, 0x01}, {1, 0x3E, 344, 0x01}, {2, 0x3F, 172, 0x02}, {2, 0x30, 16 * 172, 0x02},
        {3, 0xFF, 172, 0x04}, {3, 0xFD, 516, 0x04}, {4, 0x3F, 172, 0x08}, {4, 0x00, 64 * 172, 0x08},
    };
    for (const Row& r : rows) {
        int* on = r.ch == 1 ? &m.ch1_on : r.ch == 2 ? &m.ch2_on : r.ch == 3 ? &m.ch3_on : &m.ch4_on;
        switch (r.ch) {
        case 1:
        // f = 0x7FF - 3 is a one-sample period by the 2047 - 3p rule above.
        case 2: square(r.ch, 0x7FF - 3, 0xF0, r.length_byte, true); break;
        case 3:
            write(REG_NR30, 0x80);
            write(REG_NR31, r.length_byte);
            write(REG_NR32, 0x20);
            write(REG_NR34, 0xC7);
            break;
        default:
            write(REG_NR41, r.length_byte);
            write(REG_NR42, 0xF0);
            write(REG_NR43, 0x00);
            write(REG_NR44, 0xC0);
            break;
        }
        // The channel must still be on after all but the last sample and off right after it, so
        // the stop lands on the exact sample.
        for (int i = 0; i < r.samples - 1; ++i) sample(r.ch);
        EXPECT_TRUE(*on) << "channel " << r.ch << " stopped early";
        EXPECT_TRUE(status() & r.bit) << r.ch;
        sample(r.ch);
        EXPECT_FALSE(*on) << "channel " << r.ch << " still on after " << r.samples;
        EXPECT_FALSE(status() & r.bit) << r.ch;
        // The wave channel is left out because it keeps sending its last value after stopping, as
        // a later test shows.
        if (r.ch != 3) {
            EXPECT_EQ(sample(r.ch), 0) << r.ch;
        }
    }
}

// NR14 = 0xC7 triggers with length enabled without NR13 ever being written; the channel plays at
// NR12's volume 15 for NR11's single 172-sample unit and then stops.
TEST_F(Sound, TriggerWithLengthPlaysAtFullVolumeUntilTheLengthRunsOut) {
    write(REG_NR11, 0x3F);
    write(REG_NR12, 0xF0);
    write(REG_NR14, 0xC7);
    for (int i = 0; i < 172; ++i) {
        const int s = sample(1);
        ASSERT_TRUE(s == 15 || s == -15) << i;
    }
    EXPECT_FALSE(m.ch1_on);
    EXPECT_EQ(status() & 1, 0);
}

TEST_F(Sound, LengthWithoutItsEnableBitNeverStopsTheChannel) {
    // Length 0x3F without the enable bit: the counter runs down to 0 after 172 samples, yet the
    // channel stays on and keeps sounding long past 64 units.
    square(2, 1500, 0xF0, 0x3F, false);
    samples(2, 64 * 172 + 10);
    EXPECT_TRUE(m.ch2_on);
    EXPECT_EQ(m.ch2_length, 0);
    EXPECT_NE(sample(2), 0);
}

TEST_F(Sound, FrequencyWritesReloadTheLengthEveryTime) {
    square(1, 1000, 0xF0, 0x3F, true);
    samples(1, 100);
    // ch1_length counts samples: 172 loaded by the trigger, 100 played, 72 left.
    EXPECT_EQ(m.ch1_length, 72);
    // Any NR13 write reloads the length from NR11, back to 172.
    write(REG_NR13, 0x10);
    EXPECT_EQ(m.ch1_length, 172);
    samples(1, 100);
    // An NR14 write without bit 7 still reloads the length (172 again after 100 more samples) and
    // recomputes the step from the new frequency 0x310 (NR14 low bits 3, NR13 0x10).
    write(REG_NR14, 0x43);  // no trigger
    EXPECT_EQ(m.ch1_length, 172);
    EXPECT_EQ(m.ch1_step, 0x60000000 / (2047 - 0x310));

    // NR31 = 0 loads 256 units by itself; the later NR33 write leaves that count alone.
    write(REG_NR31, 0x00);
    write(REG_NR33, 0x20);  // the wave channel's length stays
    EXPECT_EQ(m.ch3_length, 256 * 172);
}

TEST_F(Sound, EnvelopeWriteWithZeroVolume) {
    // Channel 1 at volume 15 with length left: the old-volume rule stops it, status bit kept.
    square(1, 1000, 0xF0, 0x00);
    write(REG_NR12, 0x00);
    EXPECT_FALSE(m.ch1_on);
    EXPECT_TRUE(status() & 1);
    // Channel 2 has no such rule: it stays on at volume 0.
    square(2, 1000, 0xF0, 0x00);
    write(REG_NR22, 0x00);
    EXPECT_TRUE(m.ch2_on);
    EXPECT_EQ(m.ch2_volume, 0);
    EXPECT_EQ(sample(2), 0);
    // With its length run out (not enabled), a zero write stops it and clears the status bit.
    square(2, 1000, 0xF0, 0x3F);
    samples(2, 172);
    ASSERT_TRUE(m.ch2_on);
    write(REG_NR22, 0x00);
    EXPECT_FALSE(m.ch2_on);
    EXPECT_FALSE(status() & 2);
    // Channel 1 at a middle volume takes the new envelope and keeps playing.
    square(1, 1000, 0x70, 0x00);
    // 0x0A is volume 0, bit 3 set (kept as 8 in ch1_env_up) and period 2, so the envelope period
    // becomes 2 × 689 samples.
    write(REG_NR12, 0x0A);
    EXPECT_TRUE(m.ch1_on);
    EXPECT_EQ(m.ch1_volume, 0);
    EXPECT_EQ(m.ch1_env_up, 8);
    EXPECT_EQ(m.ch1_env_period, 2 * 689);
}

// ---------------- channel 1 sweep ----------------

TEST_F(Sound, SweepSteps) {
    struct Row {
        u8 nr10;
        int f, period_samples;
        bool on_after;
        bool status_after;
        int f_after;
    };
    // NR10 holds the sweep period in bits 4-6 (units of 344 samples), bit 3 for down and the shift
    // in bits 0-2: 0x11 on 1024 adds 1024 >> 1 to give 1536, 0x1A subtracts 1024 >> 2 to give 768,
    // and 0x21 on 600 waits two periods (688 samples) before reaching 900.
    const Row rows[] = {
        {0x11, 1024, 344, true, true, 1536},   // up by f/2
        {0x1A, 1024, 344, true, true, 768},    // down by f/4
        {0x21, 600, 688, true, true, 900},     // period 2
        {0x13, 5, 344, true, true, 0},         // f/8 = 0: the frequency becomes 0
        {0x1B, 5, 344, true, true, 0},         // likewise going down
        {0x10, 1000, 344, false, true, 1000},  // shift 0 stops the channel, status bit kept
        {0x11, 2000, 344, false, false, 2000}, // past 2047 stops it and clears the bit
    };
    for (const Row& r : rows) {
        write(REG_NR11, 0x00);
        write(REG_NR12, 0xF0);
        write(REG_NR10, r.nr10);
        write(REG_NR13, static_cast<u8>(r.f & 0xFF));
        write(REG_NR14, static_cast<u8>(0x80 | (r.f >> 8)));
        // Up to the sample before the period ends, the frequency in NR13/NR14 must be unchanged.
        samples(1, r.period_samples - 1);
        ASSERT_TRUE(m.ch1_on) << std::hex << int(r.nr10);
        ASSERT_EQ((m.memory[REG_NR14] & 7) << 8 | m.memory[REG_NR13], r.f);
        sample(1);
        // The sweep writes its new frequency back into NR13 and NR14's low three bits, which is
        // where the row's result is read from.
        const int f = (m.memory[REG_NR14] & 7) << 8 | m.memory[REG_NR13];
        EXPECT_EQ(bool(m.ch1_on), r.on_after) << std::hex << int(r.nr10) << std::dec << " f " << r.f;
        EXPECT_EQ(bool(status() & 1), r.status_after) << std::hex << int(r.nr10) << std::dec << " f " << r.f;
        EXPECT_EQ(f, r.f_after) << std::hex << int(r.nr10) << std::dec << " f " << r.f;
        EXPECT_EQ(m.memory[REG_NR14] & 0xF8, 0x80) << "NR14's other bits are kept";
        // When the sweep changes the frequency, the channel's step is recomputed from the new
        // value.
        if (r.f_after != r.f) {
            EXPECT_EQ(m.ch1_step, 0x60000000 / (2048 - r.f_after)) << std::hex << int(r.nr10);
        }
        // Where the sweep clears the status bit, its counter is also left at 0.
        if (!r.status_after) {
            EXPECT_EQ(m.ch1_sweep_counter, 0);
        }
    }
}

TEST_F(Sound, SweepKeepsSteppingEveryPeriod) {
    write(REG_NR11, 0x00);
    write(REG_NR12, 0xF0);
    write(REG_NR10, 0x12);  // period 1, up, shift 2
    write(REG_NR13, 0x00);
    write(REG_NR14, 0x81);  // f = 256
    // Each period adds f >> 2: 256 + 64 = 320, 320 + 80 = 400, 400 + 100 = 500, and so on with
    // truncation, 1525 + 381 = 1906.
    const int expected[] = {320, 400, 500, 625, 781, 976, 1220, 1525, 1906};
    for (int f : expected) {
        samples(1, 344);
        EXPECT_EQ((m.memory[REG_NR14] & 7) << 8 | m.memory[REG_NR13], f);
    }
    samples(1, 344);  // 1906 + 476 > 2047
    EXPECT_FALSE(m.ch1_on);
    EXPECT_FALSE(status() & 1);
}

// ---------------- wave channel ----------------

TEST_F(Sound, WaveChannelPlaysNibblesAtItsLevel) {
    // Byte i holds nibbles 2i and 2i + 1 (mod 16), so the 32 nibbles read 0..15 twice and a sample
    // of nibble n is n - 8.
    for (int i = 0; i < 16; ++i) m.memory[0xFF30 + i] = static_cast<u8>(((2 * i) & 15) << 4 | ((2 * i + 1) & 15));
    struct Row {
        u8 nr32;
        int (*expected)(int s);
    };
    // NR32 bits 5-6 pick the level: 0 mutes, 1 doubles, 2 plays as is, 3 halves by an arithmetic
    // shift; other bits of the byte are ignored.
    const Row rows[] = {
        {0x00, [](int) { return 0; }},
        {0x20, [](int s) { return 2 * s; }},  // doubled: -16..14
        {0x40, [](int s) { return s; }},
        {0x60, [](int s) { return s >> 1; }},
        {0xDF, [](int s) { return s; }},  // only bits 5-6 count
        {0x9F, [](int) { return 0; }},
    };
    for (const Row& r : rows) {
        write(REG_NR30, 0x80);
        write(REG_NR32, r.nr32);
        // f = 1999: one nibble per sample.
        write(REG_NR33, 1999 & 0xFF);
        write(REG_NR34, 0x80 | (1999 >> 8));
        // With one nibble per sample and the phase starting one nibble in, sample k reads nibble k
        // mod 16: the first is 1 - 8 = -7.
        for (int k = 1; k <= 40; ++k) {
            const int s = (k % 16) - 8;
            ASSERT_EQ(sample(3), r.expected(s)) << "NR32 " << std::hex << int(r.nr32) << std::dec << " sample " << k;
        }
    }
}

TEST_F(Sound, WaveChannelStopsOnNr30AndHoldsItsLastValue) {
    std::memset(m.memory + 0xFF30, 0xC3, 16);
    write(REG_NR30, 0x80);
    write(REG_NR32, 0x40);
    write(REG_NR33, 1999 & 0xFF);
    write(REG_NR34, 0x80 | (1999 >> 8));
    // 0xC3 gives 3 - 8 = -5 from the low nibble, then 0xC - 8 = 4 from the high one.
    EXPECT_EQ(sample(3), 3 - 8);  // low nibble of 0xC3 first (phase one nibble in)
    EXPECT_EQ(sample(3), 0xC - 8);
    // Clearing NR30 bit 7 stops the channel and clears its status bit, but its output stays on the
    // last value, 4, for as long as it is sampled.
    write(REG_NR30, 0x00);
    EXPECT_FALSE(m.ch3_on);
    EXPECT_FALSE(status() & 4);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(sample(3), 0xC - 8);
    // A trigger with NR30 bit 7 clear only stores the byte.
    write(REG_NR34, 0x87);
    EXPECT_FALSE(m.ch3_on);
    EXPECT_FALSE(status() & 4);
    EXPECT_EQ(m.memory[REG_NR34], 0x87);
}

// ---------------- noise channel ----------------

unsigned reference_lfsr(unsigned x, long long steps, bool seven) {
    for (long long i = 0; i < steps; ++i) x = (x >> 1) | (((x ^ (x >> 1)) & 1u) << (seven ? 6 : 14));
    return x;
}

TEST_F(Sound, NoiseRatesAndBothWidths) {
    struct Row {
        u8 nr43;
        int samples;
    };
    const Row rows[] = {{0x00, 300}, {0x08, 300}, {0x37, 2000}, {0x3F, 2000}, {0x21, 500},
                        {0x29, 500}, {0xC0, 9000}, {0x5A, 4000}};
    // The divisor code picks the rate: 1048576 for code 0, otherwise 524288 divided by the code
    // and rounded (524288 / 3 gives 174763).
    const int ratio[8] = {1048576, 524288, 262144, 174763, 131072, 104858, 87381, 74898};
    for (const Row& r : rows) {
        write(REG_NR42, 0xA0);
        write(REG_NR43, r.nr43);
        write(REG_NR44, 0x80);
        const bool seven = r.nr43 & 8;
        // The shift in NR43 bits 4-7 divides the rate by 2 << shift; NR43 = 0x00 gives 524288 ×
        // 256 / 5 = 26843545, and after k samples the register has made (k × step_b) >> 21 steps,
        // so about 12.8 steps per sample and 12 after the first.
        const int step_b = ((ratio[r.nr43 & 7] / (2 << (r.nr43 >> 4))) * 256) / 5;
        EXPECT_EQ(m.ch4_step_a, (ratio[r.nr43 & 7] * 256) / 5);
        EXPECT_EQ(m.ch4_step_b, step_b);
        // A trigger seeds the register to all ones of the width NR43 bit 3 selects: 0x7FFF with
        // the bit set, 0x7F without it.
        EXPECT_EQ(m.ch4_lfsr, seven ? 0x7FFF : 0x7F) << "trigger seed";
        for (int k = 1; k <= r.samples; ++k) {
            const int s = sample(4);
            const long long steps = (static_cast<long long>(k) * step_b) >> 21;
            const unsigned x = reference_lfsr(seven ? 0x7FFF : 0x7F, steps, seven);
            ASSERT_EQ(static_cast<unsigned>(m.ch4_lfsr), x) << std::hex << int(r.nr43) << std::dec << " sample " << k;
            // The output is the envelope's volume 10 (0xA0), positive when bit 0 of the register
            // is 1.
            ASSERT_EQ(s, (x & 1) ? 10 : -10) << std::hex << int(r.nr43) << std::dec << " sample " << k;
        }
    }
}

TEST_F(Sound, NoiseShiftClockAboveTwelveSilencesWithoutStopping) {
    // Shift clocks 13, 14 and 15 (NR43 0xD0, 0xE3, 0xF8) silence the output while the channel and
    // its status bit stay on and neither the register nor its phase moves.
    for (u8 nr43 : {0xD0, 0xE3, 0xF8}) {
        write(REG_NR41, 0x00);
        write(REG_NR42, 0xF0);
        write(REG_NR43, nr43);
        write(REG_NR44, 0x80);
        const int lfsr = m.ch4_lfsr;
        for (int i = 0; i < 200; ++i) ASSERT_EQ(sample(4), 0) << std::hex << int(nr43);
        EXPECT_TRUE(m.ch4_on);
        EXPECT_TRUE(status() & 8);
        EXPECT_EQ(m.ch4_lfsr, lfsr);
        EXPECT_EQ(m.ch4_phase_b, 0);
    }
}

// Unlike channel 1's old-volume rule, writing 0 to NR42 while playing only zeroes the output.
TEST_F(Sound, NoiseEnvelopeWriteNeverStopsTheChannel) {
    write(REG_NR42, 0xF0);
    write(REG_NR43, 0x00);
    write(REG_NR44, 0x80);
    write(REG_NR42, 0x00);
    EXPECT_TRUE(m.ch4_on);
    EXPECT_EQ(sample(4), 0);
}

// ---------------- mix ----------------

TEST_F(Sound, RoutingAndMasterVolumes) {
    struct Row {
        u8 nr50, nr51;
        int enable;
        int s[4];
        int first, second;
    };
    // First value = sum of channels routed by NR51 bits 4-7 × NR50 bits 0-2 × 60, second value
    // likewise with bits 0-3 and NR50 bits 4-6; e.g. 0x31/0x12 sends channel 1 to the first at
    // volume 1 (5 × 60) and channel 2 to the second at volume 3 (-3 × 3 × 60), and sound_enable
    // 0x05 keeps only channels 1 and 3 (5 + 7 = 12).
    const Row rows[] = {
        {0x07, 0xF0, 0x0F, {15, 15, 15, 15}, 60 * 7 * 60, 0},  // bits 4-7 go with NR50 bits 0-2
        {0x70, 0x0F, 0x0F, {15, 15, 15, 15}, 0, 60 * 7 * 60},
        {0x70, 0xF0, 0x0F, {15, 15, 15, 15}, 0, 0},
        {0x31, 0x12, 0x0F, {5, -3, 7, 2}, 5 * 60, -3 * 3 * 60},
        {0x77, 0xFF, 0x0F, {5, -3, 7, 2}, 11 * 7 * 60, 11 * 7 * 60},
        {0x77, 0xFF, 0x0E, {5, -3, 7, 2}, 6 * 7 * 60, 6 * 7 * 60},  // channel 1 switched off by the user
        {0x77, 0xFF, 0x05, {5, -3, 7, 2}, 12 * 7 * 60, 12 * 7 * 60},
        {0x22, 0x84, 0x0F, {5, -3, 7, 2}, 2 * 2 * 60, 7 * 2 * 60},
        {0x77, 0xFF, 0x0F, {-15, -15, -16, -15}, -61 * 420, -61 * 420},
    };
    for (const Row& r : rows) {
        write(REG_NR50, r.nr50);
        write(REG_NR51, r.nr51);
        sound_enable = r.enable;
        const auto [a, b] = mix(r.s[0], r.s[1], r.s[2], r.s[3]);
        EXPECT_EQ(a, r.first) << std::hex << int(r.nr50) << " " << int(r.nr51) << " " << r.enable;
        EXPECT_EQ(b, r.second) << std::hex << int(r.nr50) << " " << int(r.nr51) << " " << r.enable;
        // Each mix advances the buffer position by one pair.
        EXPECT_EQ(m.sound_buffer_pos, 2);
    }
}

TEST_F(Sound, LowPassLevels) {
    struct Row {
        int level;
        int out[7];
    };
    // An impulse of 60 (channel 1 at 1, master volume 1) through each filter.
    const Row rows[] = {
        {0, {60, 0, 0, 0, 0, 0, 0}},
        {1, {60 / 14, 120 / 14, 480 / 14, 120 / 14, 60 / 14, 0, 0}},
        {2, {10, 10, 20, 10, 10, 0, 0}},
        {3, {60, 0, 0, 0, 0, 0, 0}},
    };
    for (const Row& r : rows) {
        // The history outlives each mix, so it is zeroed per row to give every filter the same
        // clean impulse.
        std::memset(m.lowpass_history_first, 0, sizeof m.lowpass_history_first);
        std::memset(m.lowpass_history_second, 0, sizeof m.lowpass_history_second);
        options->sound_lowpass = r.level;
        write(REG_NR50, 0x11);
        write(REG_NR51, 0x11);
        for (int i = 0; i < 7; ++i) {
            const auto [a, b] = mix(i == 0 ? 1 : 0, 0, 0, 0);
            EXPECT_EQ(a, r.out[i]) << "level " << r.level << " sample " << i;
            EXPECT_EQ(b, r.out[i]) << "level " << r.level << " sample " << i;
        }
    }
}

TEST_F(Sound, LowPassOffLeavesTheHistoryAlone) {
    write(REG_NR50, 0x11);
    write(REG_NR51, 0x11);
    // With the filter off, the mixed value is not pushed into the history.
    options->sound_lowpass = 0;
    mix(1, 0, 0, 0);
    EXPECT_EQ(m.lowpass_history_first[0], 0);
    options->sound_lowpass = 1;
    EXPECT_EQ(mix(0, 0, 0, 0).first, 0);
    // The newest input has weight 1 of 14, so 14 × 60 = 840 gives 60; the history stores
    // unfiltered values, newest at index 0, with the earlier silent mix at index 1.
    EXPECT_EQ(mix(14, 0, 0, 0).first, 60);  // 840 / 14
    EXPECT_EQ(m.lowpass_history_first[0], 840);
    EXPECT_EQ(m.lowpass_history_first[1], 0);
}

// A streamed pair with no channel on still carries what the channels hold: the wave channel's last
// value, and the filter's history after the last sound.
TEST_F(Sound, StreamedPairsWithNoChannelOnCarryTheHeldWaveAndTheFilterTail) {
    // The pair just written sits in the two values before sound_buffer_pos.
    const auto last_pair = [this]() {
        const int at = m.sound_buffer_pos - 2;
        return std::pair<int, int>{m.sound_buffer[at], m.sound_buffer[at + 1]};
    };
    write(REG_NR50, 0x11);
    options->sound_lowpass = 1;
    write(REG_NR51, 0x11);
    // Channel 1 at volume 15 on a constant level (f = 2047), silenced after one sample by zeroing
    // its volume: the impulse of 900 goes through the filter.
    write(REG_NR11, 0x00);
    write(REG_NR12, 0xF0);
    write(REG_NR13, 0xFF);
    write(REG_NR14, 0x87);
    // f = 0x7FF keeps a constant +15, and at master volume 1 that is 15 × 60 = 900 entering the
    // level-1 filter with weight 1 of 14.
    events(1);
    EXPECT_EQ(last_pair().first, 900 / 14);
    // Channel 1 at volume 15 is stopped by a zero envelope write, so from here on only the
    // filter's history feeds the output: the weights 2, 8, 2, 1 of 14 and then 0.
    write(REG_NR12, 0x00);
    ASSERT_FALSE(m.ch1_on || m.ch2_on || m.ch3_on || m.ch4_on);
    for (const int expected : {1800 / 14, 7200 / 14, 1800 / 14, 900 / 14, 0}) {
        events(1);
        EXPECT_EQ(last_pair(), std::make_pair(expected, expected));
    }

    // The wave channel stopped by NR30 keeps sending its last value, unfiltered here.
    options->sound_lowpass = 0;
    // NR51 0x44 routes only channel 3, to both sides.
    write(REG_NR51, 0x44);
    std::memset(m.memory + 0xFF30, 0xC3, 16);
    write(REG_NR30, 0x80);
    write(REG_NR32, 0x40);
    write(REG_NR33, 1999 & 0xFF);
    write(REG_NR34, 0x80 | (1999 >> 8));
    events(2);
    write(REG_NR30, 0x00);
    ASSERT_FALSE(m.ch1_on || m.ch2_on || m.ch3_on || m.ch4_on);
    for (int i = 0; i < 3; ++i) {
        events(1);
        // The held nibble value 4 at master volume 1 is 240 on each side, and the held value is
        // also written into the channel's sample slot.
        EXPECT_EQ(last_pair(), std::make_pair(4 * 60, 4 * 60));
        EXPECT_EQ(m.channel_samples[2][m.sound_sample_index - 1], 4);
    }

    // Nothing held and no filter: silent pairs, and silent channel samples.
    m.ch3_last_sample = 0;
    // A stale 5 in channel 1's next slot shows the event writes a silent sample over it.
    m.channel_samples[0][m.sound_sample_index] = 5;
    events(1);
    EXPECT_EQ(last_pair(), std::make_pair(0, 0));
    for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(m.channel_samples[ch][m.sound_sample_index - 1], 0) << ch;
}

TEST_F(Sound, VolumeOptionScalesAndClamps) {
    struct Row {
        int volume, s, expected;
    };
    // The mix is scaled by the volume option and clamped to the 16-bit range: four channels at 15
    // give 60 × 7 × 60 = 25200 at volume 1, while 2 × 25200 clamps to 32767 and -4 × 25200 to
    // -32768.
    const Row rows[] = {
        {1, 15, 25200}, {1, -15, -25200}, {2, 5, 2 * 20 * 420}, {2, 15, 32767},
        {4, 15, 32767}, {4, -15, -32768}, {3, -5, -3 * 20 * 420}, {4, 1, 4 * 4 * 420},
    };
    write(REG_NR50, 0x77);
    write(REG_NR51, 0xFF);
    for (const Row& r : rows) {
        options->sound_volume = r.volume;
        const auto [a, b] = mix(r.s, r.s, r.s, r.s);
        EXPECT_EQ(a, r.expected) << r.volume << " " << r.s;
        EXPECT_EQ(b, r.expected) << r.volume << " " << r.s;
    }
}

TEST_F(Sound, ReverseStereoSwapsThePair) {
    write(REG_NR50, 0x77);
    // At master volume 7 each channel unit is 7 × 60 = 420.
    write(REG_NR51, 0x12);  // channel 1 to the first value, channel 2 to the second
    EXPECT_EQ(mix(3, -2, 0, 0), std::make_pair(3 * 420, -2 * 420));
    options->sound_reverse_stereo = true;
    EXPECT_EQ(mix(3, -2, 0, 0), std::make_pair(-2 * 420, 3 * 420));
}

// ---------------- NR52 and the status of writes ----------------

TEST_F(Sound, MasterOffStopsEveryChannelAndProducesSilentPairs) {
    square(1, 1500, 0xF0);
    square(2, 1500, 0xF0);
    write(REG_NR30, 0x80);
    write(REG_NR34, 0x80);
    write(REG_NR44, 0x80);
    m.ch3_last_sample = 6;
    // Writing 0 to NR52 stops every channel and clears the whole status byte.
    write(REG_NR52, 0x00);
    EXPECT_EQ(m.sound_master_on, 0);
    EXPECT_EQ(status(), 0x00);
    EXPECT_EQ(m.ch1_on | m.ch2_on | m.ch3_on | m.ch4_on, 0);

    // Writes still take effect while the master is off.
    write(REG_NR50, 0x33);
    EXPECT_EQ(m.so1_volume, 3);
    square(1, 1500, 0xF0);
    ASSERT_TRUE(m.ch1_on);
    const int phase = m.ch1_phase, length = m.ch1_length;

    // Painting the buffer first proves that the silent pairs are actually written as zeros.
    std::memset(m.sound_buffer, 0x55, sizeof m.sound_buffer);
    // While the master is off each event still moves the sample index on, but the triggered
    // channel's phase and length stay frozen.
    events(10);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(m.sound_buffer[i], 0) << i;
    EXPECT_EQ(m.ch1_phase, phase) << "channels do not advance while the master is off";
    EXPECT_EQ(m.ch1_length, length);
    EXPECT_EQ(m.sound_sample_index, 10);
}

TEST_F(Sound, MasterOnWriteClearsTheStatusBitsButKeepsTheChannels) {
    square(1, 1500, 0xF0);
    write(REG_NR44, 0x80);
    ASSERT_EQ(status() & 0x0F, 0x09);
    // Afterwards NR52 reads 0x80, yet channels 1 and 4 are still on.
    write(REG_NR52, 0xFF);
    EXPECT_EQ(status(), 0x80);
    EXPECT_TRUE(m.ch1_on);
    EXPECT_TRUE(m.ch4_on);
}

TEST_F(Sound, WritesAreStoredAndSilenceIsRecomputed) {
    // sound_silent is recomputed on every write: 1 with nothing audible, 0 once channel 2 plays at
    // volume 8, 1 again when a zero envelope leaves it on at volume 0, and 0 when the wave channel
    // starts at level 0x20.
    write(0xFF15, 0x5A);  // unused address: stored only
    EXPECT_EQ(m.memory[0xFF15], 0x5A);
    EXPECT_EQ(m.sound_silent, 1);
    square(2, 1500, 0x80);
    EXPECT_EQ(m.sound_silent, 0);
    EXPECT_EQ(m.memory[REG_NR22], 0x80);
    write(REG_NR22, 0x00);  // channel 2 on at volume 0
    EXPECT_EQ(m.sound_silent, 1);
    write(REG_NR30, 0x80);
    write(REG_NR32, 0x20);
    write(REG_NR34, 0x80);
    EXPECT_EQ(m.sound_silent, 0);
}

// ---------------- streaming ----------------

struct Streaming : Sound {
    void SetUp() override {
        Sound::SetUp();
        headless_sound.record_calls = true;
        headless_sound.capture = true;
        // A tone, so that blocks carry data.
        square(1, 1800, 0xF0);
        write(REG_NR50, 0x77);
        write(REG_NR51, 0xFF);
    }
    // Only the lock calls, in order; their count equals the number of blocks the code tried to
    // write.
    std::vector<headless_sound_call> locks() const {
        std::vector<headless_sound_call> out;
        for (const auto& c : headless_sound.calls)
            if (!c.unlock) out.push_back(c);
        return out;
    }
    // Fills the whole ring with a marker so that any byte the code did not write can be told
    // apart.
    void fill_ring(u8 value) { std::memset(headless_sound_ring(), value, headless_sound_ring_bytes()); }
};

TEST_F(Streaming, BlocksGoToConsecutiveRingBlocks) {
    std::vector<std::vector<u8>> blocks;
    for (int b = 0; b < 12; ++b) {
        // Nothing is locked until the 735th pair completes a block; that pair streams it and sets
        // both the index and the position back to 0.
        events(block_pairs - 1);
        EXPECT_EQ(m.sound_sample_index, block_pairs - 1);
        EXPECT_EQ(locks().size(), static_cast<size_t>(b)) << "no write before the 735th pair";
        events(1);
        EXPECT_EQ(m.sound_sample_index, 0);
        EXPECT_EQ(m.sound_buffer_pos, 0);
        ASSERT_EQ(locks().size(), static_cast<size_t>(b + 1));
        // The block buffer still holds the block just streamed, so it can be compared with the
        // ring.
        const u8* raw = reinterpret_cast<const u8*>(m.sound_buffer);
        blocks.emplace_back(raw, raw + block_bytes);
        // Blocks cycle through the ten ring slots: block 9 goes to 9 × 2940 and moves the next
        // position back to 0, and blocks 10 and 11 reuse slots 0 and 1.
        const int offset = (b % 10) * block_bytes;
        EXPECT_EQ(locks().back().offset, offset);
        EXPECT_EQ(locks().back().length, block_bytes);
        EXPECT_EQ(std::memcmp(headless_sound_ring() + offset, raw, block_bytes), 0) << "block " << b;
        EXPECT_EQ(sound_next_position, ((b + 1) % 10) * block_bytes);
    }
    ASSERT_EQ(headless_sound.captured.size(), 12u * block_bytes);
    for (int b = 0; b < 12; ++b)
        EXPECT_EQ(std::memcmp(headless_sound.captured.data() + b * block_bytes, blocks[b].data(), block_bytes), 0);
    // Every lock is followed by its unlock with the same range.
    ASSERT_EQ(headless_sound.calls.size(), 24u);
    for (size_t i = 0; i < headless_sound.calls.size(); i += 2) {
        EXPECT_FALSE(headless_sound.calls[i].unlock);
        EXPECT_TRUE(headless_sound.calls[i + 1].unlock);
        EXPECT_EQ(headless_sound.calls[i + 1].offset, headless_sound.calls[i].offset);
        EXPECT_EQ(headless_sound.calls[i + 1].length, block_bytes);
    }
    bool any_sound = false;
    for (u8 v : blocks[0]) any_sound |= v != 0;
    EXPECT_TRUE(any_sound);
}

TEST_F(Streaming, WaitHoldsWhileTheCursorIsInsideTheNextBlock) {
    struct Row {
        int block;  // where the block goes
        std::vector<unsigned> cursor;  // frames, one per poll
        unsigned polls;
    };
    // The cursor is in frames of 4 bytes; block n spans frames n × 735 to (n + 1) × 735 with both
    // ends included, and the wait polls until a reading falls outside, so polls counts the
    // readings taken.
    const Row rows[] = {
        {0, {100, 200, 500, 0}, 4},       // inside block 0 until the cursor reads 0
        {0, {1000}, 1},                   // beyond it
        {1, {735, 1000, 1470, 1471}, 4},  // both ends of the block count as inside
        {1, {734}, 1},                    // before it
        {9, {6615, 7000, 7349, 5}, 4},    // the last block, then the cursor wraps
    };
    for (const Row& r : rows) {
        sound_next_position = r.block * block_bytes;
        m.sound_sample_index = 0;
        m.sound_buffer_pos = 0;
        headless_sound.playing = true;
        headless_sound.cursor_script = r.cursor;
        headless_sound.cursor_script_pos = 0;
        headless_sound.cursor_frames = 0;
        headless_sound.polls = 0;
        const size_t before = locks().size();
        // Whatever the wait did, exactly one block is written, at the row's position.
        events(block_pairs);
        EXPECT_EQ(headless_sound.polls, r.polls) << "block " << r.block << " cursor " << r.cursor[0];
        EXPECT_EQ(locks().size(), before + 1);
        EXPECT_EQ(locks().back().offset, r.block * block_bytes);
    }
}

TEST_F(Streaming, NoWaitWhenNotPlayingOrSpeededUp) {
    // Without playing, the layer is asked once whether it plays and the cursor is never polled,
    // even though it sits inside the next block.
    headless_sound.cursor_frames = 100;  // inside block 0, for ever
    events(block_pairs);
    EXPECT_EQ(headless_sound.polls, 0u);
    EXPECT_EQ(headless_sound.is_playing_calls, 1u);
    EXPECT_EQ(locks().size(), 1u);

    sound_next_position = 0;
    headless_sound.playing = true;
    // With speed-up on, neither the playing question nor the cursor poll happens, and blocks go to
    // slots 0, 1 and 2 even while slot 0 is under the cursor.
    speedup = 1;
    events(3 * block_pairs);
    EXPECT_EQ(headless_sound.polls, 0u);
    EXPECT_EQ(headless_sound.is_playing_calls, 1u) << "speed-up skips the playing test too";
    ASSERT_EQ(locks().size(), 4u);
    EXPECT_EQ(locks()[1].offset, 0);  // overwriting the block under the cursor
    EXPECT_EQ(locks()[3].offset, 2 * block_bytes);
}

// A cursor stuck inside the next block is polled more than once, but the block is still written
// and the position still advances.
TEST_F(Streaming, WaitGivesUpWhenTheCursorNeverMoves) {
    headless_sound.playing = true;
    headless_sound.cursor_frames = 100;
    events(block_pairs);
    EXPECT_GT(headless_sound.polls, 1u);
    ASSERT_EQ(locks().size(), 1u);
    EXPECT_EQ(sound_next_position, block_bytes);
}

TEST_F(Streaming, FailedLockDropsTheBlock) {
    // The first lock fails: no unlock follows, nothing is captured, the ring keeps its marker, the
    // position stays at slot 0 and the block index still starts again.
    headless_sound.fail_locks = 1;
    fill_ring(0xA5);
    events(block_pairs);
    EXPECT_EQ(sound_next_position, 0);
    EXPECT_EQ(m.sound_sample_index, 0);
    ASSERT_EQ(headless_sound.calls.size(), 1u);
    EXPECT_FALSE(headless_sound.calls[0].ok);
    EXPECT_TRUE(headless_sound.captured.empty());
    EXPECT_EQ(headless_sound_ring()[0], 0xA5);

    // The next block goes to slot 0, the one the failed block would have used.
    events(block_pairs);
    ASSERT_EQ(locks().size(), 2u);
    EXPECT_TRUE(locks()[1].ok);
    EXPECT_EQ(locks()[1].offset, 0);
    EXPECT_EQ(sound_next_position, block_bytes);
}

TEST_F(Streaming, CopyNeverExceedsTheBlockWhateverTheLockReports) {
    fill_ring(0xA5);
    // The lock reports 4000 bytes, but only 2940 are copied; the bytes past the block keep the
    // marker.
    headless_sound.lock_length1 = 4000;  // more than a block
    events(block_pairs);
    const u8* raw = reinterpret_cast<const u8*>(m.sound_buffer);
    u8* ring = headless_sound_ring();
    EXPECT_EQ(std::memcmp(ring, raw, block_bytes), 0);
    for (int i = block_bytes; i < 4000; ++i) ASSERT_EQ(ring[i], 0xA5) << i;

    // Two parts: the block continues in part 2, and stops at the block's end.
    fill_ring(0xA5);
    // A split lock: 2000 bytes at offset 0, and part 2 at 10000 takes the remaining 940 bytes and
    // nothing more.
    headless_sound.lock_length1 = 2000;
    headless_sound.lock_length2 = 2000;
    headless_sound.lock_part2_offset = 10000;
    sound_next_position = 0;
    events(block_pairs);
    EXPECT_EQ(std::memcmp(ring, raw, 2000), 0);
    for (int i = 2000; i < block_bytes; ++i) ASSERT_EQ(ring[i], 0xA5) << i;
    EXPECT_EQ(std::memcmp(ring + 10000, raw + 2000, block_bytes - 2000), 0);
    for (int i = 10000 + block_bytes - 2000; i < 12000; ++i) ASSERT_EQ(ring[i], 0xA5) << i;
}

// With the master off, a full block of zeros still goes to the ring.
TEST_F(Streaming, MasterOffStillWritesSilentBlocks) {
    fill_ring(0xA5);
    write(REG_NR52, 0x00);
    events(block_pairs);
    ASSERT_EQ(locks().size(), 1u);
    for (int i = 0; i < block_bytes; ++i) ASSERT_EQ(headless_sound_ring()[i], 0) << i;
}

TEST_F(Streaming, NothingHappensWithoutSoundOrOnTheSecondMachine) {
    struct Row {
        const char* name;
        int sound_on;
        int gb;
        bool sample;
    };
    // Sound off (0), sound unavailable (-1), the second machine, or no ring each make sound_event
    // do nothing at all: no channel advance, no pair, no layer call, no position change.
    const Row rows[] = {
        {"sound off", 0, 1, true},
        {"sound unavailable", -1, 1, true},
        {"second machine", 1, 2, true},
        {"no ring sample", 1, 1, false},
    };
    for (const Row& r : rows) {
        options->sound_on = r.sound_on;
        current_gb = r.gb;
        FSOUND_SAMPLE* const ring = FSbuffer;
        if (!r.sample) FSbuffer = nullptr;
        headless_sound.playing = true;
        headless_sound.is_playing_calls = 0;
        const int phase = m.ch1_phase, length = m.ch1_length;
        events(3 * block_pairs);
        EXPECT_EQ(m.ch1_phase, phase) << r.name;
        EXPECT_EQ(m.ch1_length, length) << r.name;
        EXPECT_EQ(m.sound_sample_index, 0) << r.name;
        EXPECT_EQ(m.sound_buffer_pos, 0) << r.name;
        EXPECT_TRUE(headless_sound.calls.empty()) << r.name;
        EXPECT_EQ(headless_sound.is_playing_calls, 0u) << r.name;
        EXPECT_EQ(sound_next_position, 0) << r.name;
        // The globals are put back after each row so the next row changes only its one condition.
        FSbuffer = ring;
        options->sound_on = 1;
        current_gb = 1;
    }
    events(1);
    EXPECT_EQ(m.sound_sample_index, 1) << "sound comes back on the first machine";
}

TEST_F(Streaming, RestoredBlockPositionsOutsideTheBlockStartAgain) {
    // Each position or index the block cannot hold (past the 1470 values, negative, 1469 which
    // leaves no room for a pair, an index beyond 735 or negative) makes the event start the block
    // again from 0, so one event leaves one pair.
    const std::pair<int, int> rows[] = {{100000, 0}, {-4, 0}, {1469, 734}, {0, 5000}, {0, -1}};
    for (const auto& [pos, index] : rows) {
        m.sound_buffer_pos = pos;
        m.sound_sample_index = index;
        m.sound_event();
        EXPECT_EQ(m.sound_buffer_pos, 2) << pos << " " << index;
        EXPECT_EQ(m.sound_sample_index, 1) << pos << " " << index;
    }
}

TEST_F(Streaming, WavFileHoldsTheCapturedBlocks) {
    events(2 * block_pairs);
    ASSERT_EQ(headless_sound.captured.size(), 2u * block_bytes);
    const std::string path = ::testing::TempDir() + "kivo_sound_test.wav";
    ASSERT_TRUE(write_wav(path.c_str()));
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Reading 16 bytes more than expected proves the file has nothing after its data.
    std::vector<u8> file(44 + 2 * block_bytes + 16);
    const size_t n = std::fread(file.data(), 1, file.size(), f);
    std::fclose(f);
    std::remove(path.c_str());
    ASSERT_EQ(n, 44u + 2 * block_bytes);
    // Little-endian readers; the top byte is cast to unsigned so the shift by 24 cannot reach an
    // int's sign bit.
    auto u32_at = [&](int i) { return file[i] | file[i + 1] << 8 | file[i + 2] << 16 | unsigned(file[i + 3]) << 24; };
    auto u16_at = [&](int i) { return file[i] | file[i + 1] << 8; };
    EXPECT_EQ(std::memcmp(file.data(), "RIFF", 4), 0);
    // The RIFF size is the 36 header bytes after it plus the data; the byte rate 176400 is 44100
    // pairs × 4 bytes, and each frame is 4 bytes of two 16-bit values.
    EXPECT_EQ(u32_at(4), 36u + 2 * block_bytes);
    EXPECT_EQ(std::memcmp(file.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(u16_at(20), 1);      // PCM
    EXPECT_EQ(u16_at(22), 2);      // stereo
    EXPECT_EQ(u32_at(24), 44100u);
    EXPECT_EQ(u32_at(28), 176400u);
    EXPECT_EQ(u16_at(32), 4);
    EXPECT_EQ(u16_at(34), 16);
    EXPECT_EQ(std::memcmp(file.data() + 36, "data", 4), 0);
    EXPECT_EQ(u32_at(40), 2u * block_bytes);
    EXPECT_EQ(std::memcmp(file.data() + 44, headless_sound.captured.data(), 2 * block_bytes), 0);

    // A path in a missing directory makes write_wav report failure.
    EXPECT_FALSE(write_wav("/nonexistent-dir/x.wav"));
}

// The samples owed at a charge come in one call. A call of n samples must leave exactly what n calls
// of one leave: the same blocks in the ring, the same block, channel samples, filter history and
// channel state, whether the run is silent, sounding, stops sounding inside, or crosses blocks.
TEST(SoundRuns, ARunOfSamplesEqualsTheSameSamplesOneByOne) {
    using writes = std::vector<std::pair<u16, u8>>;
    struct Row {
        const char* name;
        writes setup;
        int played;    // samples played after the setup, before the writes that follow it
        writes later;  // then these
        int pos, index;  // the block positions the calls start from (a restored snapshot's, say)
        int lowpass;
        std::vector<long long> counts;  // the calls, in order
        bool audible;
    };
    // tone: NR11 0x80 is duty 2 with no length, and NR14 0x87 triggers f = 0x700; short_tone plays
    // NR11 0x3F's one unit of 172 samples with the length enabled by 0xC6; wave and noise route
    // only their own channel.
    const writes tone = {{REG_NR51, 0xFF}, {REG_NR11, 0x80}, {REG_NR12, 0xF0}, {REG_NR13, 0x00}, {REG_NR14, 0x87}};
    const writes short_tone = {{REG_NR51, 0xFF}, {REG_NR11, 0x3F}, {REG_NR12, 0xF0}, {REG_NR14, 0xC6}};  // 172 samples
    const writes wave = {{REG_NR51, 0x44}, {REG_NR30, 0x80}, {REG_NR32, 0x20}, {REG_NR34, 0x87}};
    const writes noise = {{REG_NR51, 0x88}, {REG_NR42, 0xF0}, {REG_NR43, 0x21}, {REG_NR44, 0x80}};
    // The counts add up to more than a block and cut runs at and across the 735-pair boundary,
    // e.g. 733 then 2 overruns the first block by one, and 1 then 732 then 1 ends a block exactly.
    const Row rows[] = {
        {"nothing on", {}, 0, {}, 0, 0, 0, {1, 2, 3, 1, 734, 735, 1000, 2, 1}, false},
        {"one and two pairs that end a block", {}, 0, {}, 0, 0, 0, {733, 2, 1, 732, 1, 1, 2, 734, 1}, false},
        {"master off", {{REG_NR52, 0x00}}, 0, {}, 0, 0, 0, {1, 2, 733, 2, 1500, 1}, false},
        {"tone", tone, 0, {}, 0, 0, 0, {1, 2, 5, 730, 3, 800, 1}, true},
        {"tone filtered", tone, 0, {}, 0, 0, 1, {2, 1, 900, 7}, true},
        {"tone whose length ends inside a run, then the filter's tail", short_tone, 0, {}, 0, 0, 2,
         {100, 100, 2, 1, 600, 2}, true},
        {"wave held after NR30 stops it", wave, 3, {{REG_NR30, 0x00}}, 6, 3, 0, {1, 2, 740, 1}, true},
        {"noise", noise, 0, {}, 0, 0, 0, {2, 1, 1469, 3}, true},
        {"restored odd position", {}, 0, {}, 1465, 3, 0, {1, 2, 3, 740}, false},
        {"restored index at the block's end", {}, 0, {}, 0, 733, 0, {2, 1, 2, 736}, false},
    };

    // Everything a run can leave behind: the block buffer, both filter histories, all channel
    // samples, the channel and position state, the ring offsets locked and the captured bytes.
    struct Outcome {
        std::vector<s16> block, history;
        std::vector<s8> channels;
        std::vector<int> state, lock_offsets;
        std::vector<u8> ring;
    };
    // The configuration lives on the stack for this test and options is cleared at the end, so
    // nothing points at it afterwards.
    program_configuration config;
    options = &config;
    current_gb = 1;
    speedup = 0;
    sound_enable = 0x0F;
    // Each run gets a freshly reset sound layer and a new machine, so the two ways of playing a
    // row start from the same state.
    const auto play = [](const Row& r, bool one_by_one) {
        headless_sound_reset();
        EXPECT_TRUE(headless_sound_open(true));
        headless_sound.record_calls = true;
        options->sound_lowpass = r.lowpass;
        gb_system g;
        EXPECT_TRUE(g.init());
        g.sound_reset();
        for (const auto& [address, value] : r.setup) g.sound_register(address, value);
        for (int i = 0; i < r.played; ++i) g.sound_event();
        for (const auto& [address, value] : r.later) g.sound_register(address, value);
        // The block positions are set after the setup samples, so the calls start from the row's
        // pos and index.
        g.sound_buffer_pos = r.pos;
        g.sound_sample_index = r.index;
        for (const long long n : r.counts) {
            // The one-by-one run makes n single events; the other makes one sound_events(n) call
            // per count.
            if (one_by_one)
                for (long long i = 0; i < n; ++i) g.sound_event();
            else
                g.sound_events(n);
        }
        Outcome o;
        o.block.assign(g.sound_buffer, g.sound_buffer + 1470);
        o.history.assign(g.lowpass_history_first, g.lowpass_history_first + 5);
        o.history.insert(o.history.end(), g.lowpass_history_second, g.lowpass_history_second + 5);
        // channel_samples holds s8, so its size in bytes is also its number of samples.
        o.channels.assign(&g.channel_samples[0][0], &g.channel_samples[0][0] + sizeof g.channel_samples);
        o.state = {g.sound_sample_index, g.sound_buffer_pos, g.ch1_on, g.ch1_phase, g.ch1_length, g.ch3_on,
                   g.ch3_last_sample, g.ch4_on, g.ch4_lfsr, g.memory[REG_NR52], sound_next_position};
        for (const auto& c : headless_sound.calls)
            if (!c.unlock) o.lock_offsets.push_back(c.offset);
        o.ring = headless_sound.captured;
        headless_sound_close();
        return o;
    };
    for (const Row& r : rows) {
        const Outcome single = play(r, true);
        const Outcome run = play(r, false);
        EXPECT_EQ(run.block, single.block) << r.name;
        EXPECT_EQ(run.history, single.history) << r.name;
        EXPECT_EQ(run.channels, single.channels) << r.name;
        EXPECT_EQ(run.state, single.state) << r.name;
        EXPECT_EQ(run.lock_offsets, single.lock_offsets) << r.name;
        EXPECT_EQ(run.ring, single.ring) << r.name;
        // Every row's counts add up to at least one full block, so the comparison covers streamed
        // blocks and not only the partial one.
        EXPECT_FALSE(single.lock_offsets.empty()) << r.name << ": the calls fill at least one block";
        // The ring is all zeros exactly for the rows meant to be silent.
        const bool audible = std::any_of(single.ring.begin(), single.ring.end(), [](u8 b) { return b != 0; });
        EXPECT_EQ(audible, r.audible) << r.name;
    }
    headless_sound_reset();
    options = nullptr;
}

TEST(SoundOutput, NoRingWhenTheSoundLayerFails) {
    headless_sound_reset();
    // A failed layer init, and likewise a failed allocation, make open report failure and leave no
    // ring.
    headless_sound.init_ok = false;
    EXPECT_FALSE(headless_sound_open(false));
    EXPECT_EQ(FSbuffer, nullptr);
    headless_sound_reset();
    headless_sound.alloc_ok = false;
    EXPECT_FALSE(headless_sound_open(false));
    EXPECT_EQ(FSbuffer, nullptr);
    headless_sound_reset();
    ASSERT_TRUE(headless_sound_open(false));
    // A successful open gives the ten-block ring, and sound_buffer_total_len reports the same
    // 29400 bytes.
    EXPECT_EQ(headless_sound_ring_bytes(), 29400);
    EXPECT_EQ(sound_buffer_total_len, 29400);
    // Closing drops the ring, so both FSbuffer and the ring pointer read null.
    headless_sound_close();
    EXPECT_EQ(FSbuffer, nullptr);
    EXPECT_EQ(headless_sound_ring(), nullptr);
    headless_sound_reset();
}

}  // namespace

// ---------------- the streaming's wait for the play cursor ----------------

// The block about to be overwritten is the one at sound_next_position: a cursor inside it,
// its end included, waits until the frames to the block's end are played; anywhere else,
// and at 0 (no position), nothing waits.
TEST(StreamingWait, ACursorInsideTheNextBlockWaitsForItsEnd) {
    struct Row {
        const char* what;
        int next_block;
        long long cursor_frames;
        int64_t wait_us;
    };
    constexpr long long block = 735;
    // The wait is the frames from the cursor to the block's last frame, counting the cursor's own
    // frame, at 44100 per second with truncation: at the block's start that is 736 frames, 736 ×
    // 1000000 / 44100 = 16689 µs.
    const Row rows[] = {
        {"no position", 0, 0, 0},
        {"at the block's start", 3, 3 * block, (block + 1) * 1000000 / 44100},
        {"one frame in", 3, 3 * block + 1, block * 1000000 / 44100},
        {"at its last frame", 3, 4 * block, 1000000 / 44100},
        {"the frame before it", 3, 3 * block - 1, 0},
        {"the frame after it", 3, 4 * block + 1, 0},
        {"the first block, one frame in", 0, 1, block * 1000000 / 44100},
    };
    for (const Row& r : rows) {
        // sound_next_position is in bytes, 4 per frame, and the cursor is passed in bytes too.
        sound_next_position = r.next_block * static_cast<int>(block) * 4;
        EXPECT_EQ(sound_block_wait_for_cursor(4ull * static_cast<unsigned long long>(r.cursor_frames)), r.wait_us)
            << r.what;
    }
    // Put back to 0 so the ring position left by this test does not carry into others.
    sound_next_position = 0;
}
