// Sound synthesis (the four channels, the mix, the power-on state) and its
// streaming into the looping ring sample, block by block.
//
// Inside this unit time is counted in output samples of a nominal 44100 Hz
// stream: the step timing calls sound_event once every CYCLES_SOUND clocks.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "GB.h"
#include "config.h"
#include "host_sound.h"
#include "host.h"

FSOUND_SAMPLE* FSbuffer = nullptr;
int channel_n = 0;
const int sound_buffer_total_len = 29400;
int sound_next_position = 0;
int CYCLES_SOUND = 96;
int sound_enable = 0x0F;

// Duty patterns: a run of +1 of 4, 8, 16 or 24 entries, then -1.
const s8 sound_wave_pattern[4][32] = {
    {1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
     -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1, -1,
     -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
     -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
     1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1, -1},
};

namespace {

// Noise rates: NR43 bits 0-2 pick the ratio, bits 4-7 the shift clock divider.
constexpr int sound_freq_ratio[8] = {1048576, 524288, 262144, 174763, 131072, 104858, 87381, 74898};
constexpr int sound_shift_clock[16] = {2,    4,    8,    16,   32,   64,    128, 256,
                                       512,  1024, 2048, 4096, 8192, 16384, 1,   1};

// Sample periods advanced by one synthesis call.
constexpr int sound_quality = 1;

// Counter periods, in output samples (1/256 s, 1/64 s, 1/128 s at 44100 Hz).
constexpr int length_step_samples = 172;
constexpr int envelope_step_samples = 689;
constexpr int sweep_step_samples = 344;

constexpr int block_pairs = 735;
constexpr int block_values = 2 * block_pairs;  // 1470 signed 16-bit values
constexpr int block_bytes = 2 * block_values;  // 2940

// The values of sound_rest.
enum : int {
    rest_none = 0,    // a channel is on, or the wave channel holds a value: the pairs are synthesised
    rest_quiet = 1,   // the master is on and nothing sounds: silent pairs unless a filter keeps history
    rest_master_off,  // silent pairs, and the channels' samples left as they were
};

inline bool filter_keeps_history(int lowpass_level) { return lowpass_level == 1 || lowpass_level == 2; }

// The block wait normally lasts at most one block (16.7 ms) of playback; an
// output that stops moving without saying so must not hold the emulation.
constexpr auto sound_wait_limit = std::chrono::milliseconds(67);
// The ring plays this many frames a second. While the cursor is further than
// sound_wait_spin from leaving the block, the wait sleeps until it is that
// close; for the last stretch it polls without pause, so that it ends as soon
// as the cursor has left. A sleep overshoots by some tens of microseconds; the
// block waited for is a whole ring ahead of what plays, so ending that much
// late loses nothing, while every microsecond polled is a processor's time.
constexpr long long ring_frames_per_second = 44100;
constexpr auto sound_wait_spin = std::chrono::microseconds(100);

constexpr u16 WAVE_RAM = 0xFF30;  // 16 bytes, two 4-bit samples each, high nibble first

constexpr u8 wave_ram_dmg[16] = {0x06, 0xFE, 0x0E, 0x7F, 0x00, 0xFF, 0x58, 0xDF,
                                 0x00, 0xEC, 0x00, 0xBF, 0x0C, 0xED, 0x03, 0xF7};

// Phase increments per sample: a full square or wave cycle is 2^29 of phase.
// f = 2047 gives 0: the channel holds its level.
inline int square_step(int f) { return f == 2047 ? 0 : 0x60000000 / (2047 - f); }
inline int wave_step(int f) { return f == 2047 ? 0 : 0x30000000 / (2047 - f); }

inline int frequency(const u8* memory, u16 low, u16 high) {
    return (memory[high] & 7) << 8 | memory[low];
}

// Length and envelope countdowns of the square and noise channels, after the sample.
inline void step_length_envelope(int& on, int& length, int length_enable, int& volume, int& env_counter,
                                 int env_period, int env_up, u8& nr52, u8 status_bit) {
    if (length != 0) {
        length -= sound_quality;
        if (length <= 0 && length_enable) {
            on = 0;
            nr52 &= static_cast<u8>(~status_bit);
        }
    }
    if (env_counter != 0) {
        env_counter -= sound_quality;
        if (env_counter <= 0) {
            if (env_up) {
                if (volume < 15) ++volume;
            } else if (volume > 0) {
                --volume;
            }
            env_counter += env_period;
        }
    }
}

// One low-pass stage over the history of one output (entry 0 the newest).
inline int lowpass(int x, s16* h, int level) {
    int y;
    if (level == 1) {
        y = (x + 2 * h[0] + 8 * h[1] + 2 * h[2] + h[3]) / 14;
    } else if (level == 2) {
        y = (x + h[0] + 2 * h[1] + h[2] + h[3]) / 6;
    } else {
        return x;
    }
    h[4] = h[3];
    h[3] = h[2];
    h[2] = h[1];
    h[1] = h[0];
    h[0] = static_cast<s16>(x);
    return y;
}

inline s16 scale_and_clamp(int y, int volume) {
    const long long v = static_cast<long long>(y) * volume;
    return static_cast<s16>(std::clamp<long long>(v, -32768, 32767));
}

}  // namespace

// The cursor leaves once it has played the frames from it to the block's end.
int64_t sound_block_wait_for_cursor(unsigned long long cursor_bytes) {
    const unsigned long long first = static_cast<unsigned>(sound_next_position);
    const unsigned long long last = first + block_bytes;
    if (cursor_bytes == 0 || cursor_bytes < first || cursor_bytes > last) return 0;
    return static_cast<int64_t>(((last - cursor_bytes) / 4 + 1) * 1000000 / ring_frames_per_second);
}

namespace {

// Writes one finished block into the ring at sound_next_position. Once per
// 735 samples: kept out of line so the per-sample path stays small. Not marked
// cold: optimised for size, its copies would become byte-by-byte string moves.
[[gnu::noinline]] void stream_block(const s16* block) {
    if (!speedup && FSOUND_IsPlaying(channel_n)) {
        // Wait while the cursor is inside the block about to be overwritten; a
        // cursor of 0 is taken as no position.
        using clock = std::chrono::steady_clock;
        const clock::time_point give_up = clock::now() + sound_wait_limit;
        for (;;) {
            const int64_t to_leave_us = sound_block_wait_for_cursor(4ull * FSOUND_GetCurrentPosition(channel_n));
            if (to_leave_us == 0) break;
            const clock::time_point now = clock::now();
            if (now > give_up) break;
            const auto to_leave = std::chrono::microseconds(to_leave_us);
            const auto nap = std::min<clock::duration>(to_leave - sound_wait_spin, give_up - now);
            if (nap > clock::duration::zero()) std::this_thread::sleep_for(nap);
        }
    }

    void* part1 = nullptr;
    void* part2 = nullptr;
    unsigned length1 = 0, length2 = 0;
    if (!FSOUND_Sample_Lock(FSbuffer, sound_next_position, block_bytes, &part1, &part2, &length1, &length2))
        return;  // the block is lost
    sound_next_position = (sound_next_position + block_bytes) % sound_buffer_total_len;

    // Never copy more than the block, whatever lengths the lock reports.
    const unsigned copy1 = part1 ? std::min<unsigned>(length1, block_bytes) : 0;
    if (copy1) std::memcpy(part1, block, copy1);
    if (part2) {
        const unsigned copy2 = std::min<unsigned>(length2, block_bytes - copy1);
        if (copy2) std::memcpy(part2, reinterpret_cast<const u8*>(block) + copy1, copy2);
    }
    FSOUND_Sample_Unlock(FSbuffer, part1, part2, length1, length2);
}

}  // namespace

namespace {

// Length countdown of channels 1, 2 and 4 from their NRx1; channel 3 has 256 steps.
inline int length_samples(u8 nrx1) { return (64 - (nrx1 & 63)) * length_step_samples; }

// The envelope of channels 1, 2 and 4, loaded from their NRx2 at a write or a trigger.
struct envelope {
    int& volume;
    int& up;
    int& counter;
    int& period;

    void load(u8 nrx2) const {
        volume = nrx2 >> 4;
        up = nrx2 & 8;
        counter = period = (nrx2 & 7) * envelope_step_samples;
    }
};

// Channel 1's sweep, loaded from NR10 at a write or a trigger.
void load_sweep(gb_system& g, u8 nr10) {
    g.ch1_sweep_counter = g.ch1_sweep_period = ((nr10 >> 4) & 7) * sweep_step_samples;
    g.ch1_sweep_decrease = nr10 & 8;
    g.ch1_sweep_shift = nr10 & 7;
}

// The two square channels have the same registers, NRx1 to NRx4, and the same rules but one.
struct square_channel {
    int& on;
    int& length;
    int& length_enable;
    int& step;
    int& phase;
    const s8*& duty;
    envelope env;
    u16 nrx1;       // duty and length; NRx2 (envelope), NRx3 (frequency low) and NRx4 (control) follow
    u8 status_bit;  // in NR52
    // Channel 1 only: a zero volume written over a volume of 0 or 15 silences the channel,
    // though its status bit stays set.
    bool zero_over_extreme_silences;
};

square_channel square1(gb_system& g) {
    const envelope env{g.ch1_volume, g.ch1_env_up, g.ch1_env_counter, g.ch1_env_period};
    return {g.ch1_on, g.ch1_length, g.ch1_length_enable, g.ch1_step, g.ch1_phase, g.ch1_duty, env,
            REG_NR11, 0x01, true};
}

square_channel square2(gb_system& g) {
    const envelope env{g.ch2_volume, g.ch2_env_up, g.ch2_env_counter, g.ch2_env_period};
    return {g.ch2_on, g.ch2_length, g.ch2_length_enable, g.ch2_step, g.ch2_phase, g.ch2_duty, env,
            REG_NR21, 0x02, false};
}

// A write to NRx1-NRx4 of a square channel, before the byte is stored; true when it triggers the
// channel. Frequency and control writes reload the length every time, triggered or not.
bool square_register(const square_channel& c, u8* memory, u16 address, u8 value) {
    const u16 nrx2 = c.nrx1 + 1, nrx3 = c.nrx1 + 2, nrx4 = c.nrx1 + 3;
    u8& nr52 = memory[REG_NR52];
    if (address == c.nrx1) {
        c.duty = sound_wave_pattern[value >> 6];
        c.length = length_samples(value);
    } else if (address == nrx2) {
        const int volume = value >> 4;
        if (volume == 0 && c.on && c.length <= 0) {
            c.on = 0;
            nr52 &= static_cast<u8>(~c.status_bit);
        } else {
            if (c.zero_over_extreme_silences && volume == 0 && (c.env.volume == 0 || c.env.volume == 15)) c.on = 0;
            c.env.load(value);
        }
    } else if (address == nrx3) {
        c.length = length_samples(memory[c.nrx1]);
        c.step = square_step((memory[nrx4] & 7) << 8 | value);
    } else {
        c.length = length_samples(memory[c.nrx1]);
        c.length_enable = value & 0x40;
        c.step = square_step((value & 7) << 8 | memory[nrx3]);
        if (value & 0x80) {
            nr52 |= c.status_bit;
            c.env.load(memory[nrx2]);
            c.phase = 0;
            c.on = 1;
            return true;
        }
    }
    return false;
}

void wave_register(gb_system& g, u16 address, u8 value) {
    u8* const memory = g.memory;
    switch (address) {
    case REG_NR30:
        if (!(value & 0x80)) {
            g.ch3_on = 0;
            memory[REG_NR52] &= ~0x04;
        }
        break;
    case REG_NR31: g.ch3_length = (256 - value) * length_step_samples; break;
    case REG_NR32: g.ch3_level = (value >> 5) & 3; break;
    case REG_NR33: g.ch3_step = wave_step((memory[REG_NR34] & 7) << 8 | value); break;
    default:  // NR34; its trigger needs the channel switched on in NR30
        g.ch3_step = wave_step((value & 7) << 8 | memory[REG_NR33]);
        g.ch3_length_enable = value & 0x40;
        if ((value & 0x80) && (memory[REG_NR30] & 0x80)) {
            memory[REG_NR52] |= 0x04;
            g.ch3_length = (256 - memory[REG_NR31]) * length_step_samples;
            g.ch3_phase = 0;
            g.ch3_on = 1;
        }
        break;
    }
}

// The noise rates and width from NR43, at its write and at a trigger.
void load_noise_rates(gb_system& g, u8 nr43) {
    const int ratio = sound_freq_ratio[nr43 & 7];
    g.ch4_step_a = (ratio * 256) / 5;
    g.ch4_step_b = ((ratio / sound_shift_clock[nr43 >> 4]) * 256) / 5;
    g.ch4_lfsr_7bit = nr43 & 8;
}

void noise_register(gb_system& g, u16 address, u8 value) {
    u8* const memory = g.memory;
    const envelope env{g.ch4_volume, g.ch4_env_up, g.ch4_env_counter, g.ch4_env_period};
    switch (address) {
    case REG_NR41: g.ch4_length = length_samples(value); break;
    case REG_NR42: env.load(value); break;  // never turns the channel off
    case REG_NR43:
        load_noise_rates(g, value);
        g.ch4_clock_shift = value >> 4;
        break;
    default:  // NR44
        g.ch4_length_enable = value & 0x40;
        if (value & 0x80) {
            memory[REG_NR52] |= 0x08;
            env.load(memory[REG_NR42]);
            g.ch4_length = length_samples(memory[REG_NR41]);
            g.ch4_on = 1;
            g.ch4_phase_a = 0;
            g.ch4_phase_b = 0;
            load_noise_rates(g, memory[REG_NR43]);
            // The seeds are this way round: the 7-bit width starts from 0x7FFF.
            g.ch4_lfsr = g.ch4_lfsr_7bit ? 0x7FFF : 0x7F;
        }
        break;
    }
}

// With no channel on nothing moves: the wave channel alone holds a value, and while that is 0 every
// pair is silent until a register is written (or a filter gives out its history).
void sound_update_rest(gb_system& g) {
    if (!g.sound_master_on)
        g.sound_rest = rest_master_off;
    else if (!(g.ch1_on | g.ch2_on | g.ch3_on | g.ch4_on) && static_cast<s8>(g.ch3_last_sample) == 0)
        g.sound_rest = rest_quiet;
    else
        g.sound_rest = rest_none;
}

}  // namespace

void gb_system::sound_register(unsigned short address, unsigned char value) {
    switch (address) {
    case REG_NR10:
        load_sweep(*this, value);
        break;
    case REG_NR11: case REG_NR12: case REG_NR13: case REG_NR14:
        if (square_register(square1(*this), memory, address, value)) load_sweep(*this, memory[REG_NR10]);
        break;
    case REG_NR21: case REG_NR22: case REG_NR23: case REG_NR24:
        square_register(square2(*this), memory, address, value);
        break;
    case REG_NR30: case REG_NR31: case REG_NR32: case REG_NR33: case REG_NR34:
        wave_register(*this, address, value);
        break;
    case REG_NR41: case REG_NR42: case REG_NR43: case REG_NR44:
        noise_register(*this, address, value);
        break;
    case REG_NR50:
        so1_volume = value & 7;
        so2_volume = (value >> 4) & 7;
        sound_derive_routing();
        break;
    case REG_NR51:
        sound_nr51 = value;
        sound_derive_routing();
        break;
    case REG_NR52:
        sound_master_on = value & 0x80;
        memory[REG_NR52] = value & 0x80;
        if (!sound_master_on) ch1_on = ch2_on = ch3_on = ch4_on = 0;
        sound_update_rest(*this);
        return;
    default:
        break;
    }
    memory[address] = value;
    sound_silent = !((ch1_on && ch1_volume > 0) || (ch2_on && ch2_volume > 0) || (ch3_on && ch3_level > 0) ||
                     (ch4_on && ch4_volume > 0));
    sound_update_rest(*this);
}

// The channels' sample steps, shared by the per-channel calls and the per-sample path of
// sound_event. They return the sample and leave its store in channel_samples to the caller: a
// byte store may alias any member, so the per-sample path makes the four stores last, after
// everything it reads.
namespace {

// The tone of a square channel that is sounding: its phase moves on, its duty pattern gives the level.
[[gnu::always_inline]] inline int square_tone(int& phase, int step, const s8* duty, int volume) {
    phase = static_cast<int>((static_cast<u32>(phase) + static_cast<u32>(step) * sound_quality) & 0x1FFFFFFF);
    return duty[phase >> 24] * volume;
}

// Channel 1's sweep step, once its counter runs out.
[[gnu::noinline]] void sweep_step(gb_system& g) {
    const int f = frequency(g.memory, REG_NR13, REG_NR14);
    int next = f;
    if (g.ch1_sweep_shift == 0) {
        // A sweep step with no shift stops the channel; its status bit stays.
        g.ch1_on = 0;
    } else {
        const int delta = f >> g.ch1_sweep_shift;
        next = g.ch1_sweep_decrease ? f - delta : f + delta;
        if (next == f) next = 0;
    }
    if (next > 2047) {
        g.ch1_sweep_counter = 0;
        g.ch1_on = 0;
        g.memory[REG_NR52] &= ~0x01;
    } else {
        g.ch1_sweep_counter += g.ch1_sweep_period;
        g.ch1_step = 0x60000000 / (2048 - next);
        g.memory[REG_NR13] = static_cast<u8>(next & 0xFF);
        g.memory[REG_NR14] = static_cast<u8>((g.memory[REG_NR14] & ~7) | ((next >> 8) & 7));
    }
}

// One sample of a square channel that is on, then its length and envelope countdowns.
[[gnu::always_inline]] inline int sounding_square_sample(const square_channel& c, u8& nr52) {
    int sample = 0;
    if (c.length != 0 || !c.length_enable) sample = square_tone(c.phase, c.step, c.duty, c.env.volume);
    step_length_envelope(c.on, c.length, c.length_enable, c.env.volume, c.env.counter, c.env.period, c.env.up, nr52,
                         c.status_bit);
    return sample;
}

[[gnu::always_inline]] inline int channel1_sample(gb_system& g) {
    if (!g.ch1_on) return 0;
    const int sample = sounding_square_sample(square1(g), g.memory[REG_NR52]);
    if (g.ch1_on && g.ch1_sweep_counter != 0) {
        g.ch1_sweep_counter -= sound_quality;
        if (g.ch1_sweep_counter <= 0) sweep_step(g);
    }
    return static_cast<s8>(sample);
}

[[gnu::always_inline]] inline int channel2_sample(gb_system& g) {
    if (!g.ch2_on) return 0;
    return static_cast<s8>(sounding_square_sample(square2(g), g.memory[REG_NR52]));
}

// A silent wave channel holds its last value rather than dropping to 0.
[[gnu::always_inline]] inline int channel3_sample(gb_system& g) {
    if (!g.ch3_on) return static_cast<s8>(g.ch3_last_sample);
    if (g.ch3_length != 0 || !g.ch3_length_enable) {
        g.ch3_phase = static_cast<int>(
            (static_cast<u32>(g.ch3_phase) + static_cast<u32>(g.ch3_step) * sound_quality) & 0x1FFFFFFF);
        const u8 byte = g.memory[WAVE_RAM + (g.ch3_phase >> 25)];
        const int s = ((g.ch3_phase & 0x1000000) ? (byte & 0x0F) : (byte >> 4)) - 8;
        switch (g.ch3_level) {
        case 1: g.ch3_last_sample = 2 * s; break;
        case 2: g.ch3_last_sample = s; break;
        case 3: g.ch3_last_sample = s >> 1; break;
        default: g.ch3_last_sample = 0; break;
        }
    }
    if (g.ch3_length != 0) {
        g.ch3_length -= sound_quality;
        if (g.ch3_length <= 0 && g.ch3_length_enable) {
            g.ch3_on = 0;
            g.memory[REG_NR52] &= ~0x04;
        }
    }
    return static_cast<s8>(g.ch3_last_sample);
}

[[gnu::always_inline]] inline int channel4_sample(gb_system& g) {
    if (!g.ch4_on) return 0;
    int sample = 0;
    if (g.ch4_clock_shift <= 12 && (g.ch4_length != 0 || !g.ch4_length_enable)) {
        g.ch4_phase_a = static_cast<int>(
            (static_cast<u32>(g.ch4_phase_a) + static_cast<u32>(g.ch4_step_a) * sound_quality) & 0x1FFFFF);
        const long long phase_b =
            static_cast<long long>(g.ch4_phase_b) + static_cast<long long>(g.ch4_step_b) * sound_quality;
        // Every 0x200000 of phase B clocks the shift register once.
        if (phase_b > 0x1FFFFF) {
            long long n = phase_b >> 21;
            unsigned x = static_cast<unsigned>(g.ch4_lfsr);
            if (g.ch4_lfsr_7bit) {
                for (; n > 0; --n) x = (x >> 1) | (((x << 5) ^ (x << 6)) & 0x40);
            } else {
                for (; n > 0; --n) x = (x >> 1) | (((x << 13) ^ (x << 14)) & 0x4000);
            }
            g.ch4_lfsr = static_cast<int>(x);
        }
        g.ch4_phase_b = static_cast<int>(phase_b & 0x1FFFFF);
        sample = (g.ch4_lfsr & 1) ? g.ch4_volume : -g.ch4_volume;
    }
    step_length_envelope(g.ch4_on, g.ch4_length, g.ch4_length_enable, g.ch4_volume, g.ch4_env_counter,
                         g.ch4_env_period, g.ch4_env_up, g.memory[REG_NR52], 0x08);
    return static_cast<s8>(sample);
}

// The sum of the samples whose channel bit (bit n-1 for channel n) is set in route; games
// mostly route every channel to both outputs.
inline int routed_sum(unsigned route, int s1, int s2, int s3, int s4) {
    if (route == 0x0F) return s1 + s2 + s3 + s4;
    int sum = 0;
    if (route & 1) sum += s1;
    if (route & 2) sum += s2;
    if (route & 4) sum += s3;
    if (route & 8) sum += s4;
    return sum;
}

// The options are read here, at every pair: a change takes effect at the next one.
[[gnu::always_inline]] inline void mix_samples(gb_system& g, int s1, int s2, int s3, int s4) {
    const program_configuration& o = *options;
    s16* out = g.sound_buffer + g.sound_buffer_pos;
    g.sound_buffer_pos += 2;
    // Four silent channels mix to a silent pair unless a filter still has history to give out.
    if ((s1 | s2 | s3 | s4) == 0 && o.sound_lowpass != 1 && o.sound_lowpass != 2) {
        out[0] = out[1] = 0;
        return;
    }

    const unsigned enabled = static_cast<unsigned>(sound_enable);
    const int first = routed_sum(g.sound_route_first & enabled, s1, s2, s3, s4);
    const int second = routed_sum(g.sound_route_second & enabled, s1, s2, s3, s4);
    // Unsigned products: the truncation to 16 bits is the hardware's, not an overflow.
    int a = static_cast<s16>(static_cast<u16>(static_cast<u32>(first) * g.sound_gain_first));
    int b = static_cast<s16>(static_cast<u16>(static_cast<u32>(second) * g.sound_gain_second));

    a = lowpass(a, g.lowpass_history_first, o.sound_lowpass);
    b = lowpass(b, g.lowpass_history_second, o.sound_lowpass);
    const s16 out_a = scale_and_clamp(a, o.sound_volume);
    const s16 out_b = scale_and_clamp(b, o.sound_volume);

    if (o.sound_reverse_stereo) {
        out[0] = out_b;
        out[1] = out_a;
    } else {
        out[0] = out_a;
        out[1] = out_b;
    }
}

inline void store_channel_samples(gb_system& g, int index, int s1, int s2, int s3, int s4) {
    g.channel_samples[0][index] = static_cast<s8>(s1);
    g.channel_samples[1][index] = static_cast<s8>(s2);
    g.channel_samples[2][index] = static_cast<s8>(s3);
    g.channel_samples[3][index] = static_cast<s8>(s4);
}

// count pairs of the four channels, mixed into the block from its current position. Out of line,
// so that the silent pairs cost sound_events no more than their zeros.
[[gnu::noinline]] void synthesize_run(gb_system& g, int count) {
    for (int i = 0; i < count; ++i) {
        const int s1 = channel1_sample(g);
        const int s2 = channel2_sample(g);
        const int s3 = channel3_sample(g);
        const int s4 = channel4_sample(g);
        const int index = g.sound_sample_index;
        mix_samples(g, s1, s2, s3, s4);
        store_channel_samples(g, index, s1, s2, s3, s4);
        g.sound_sample_index = index + 1;
    }
    sound_update_rest(g);
}

// count pairs in which nothing sounds: zeros in the block, and zeros for the channels unless the
// master switch is off (it leaves their samples as they were). Runs are a few pairs long: stored
// pair by pair, they cost less than the calls a fill would make.
[[gnu::always_inline]] inline void silent_run(gb_system& g, int count) {
    const int first_index = g.sound_sample_index;
    s16* out = g.sound_buffer + g.sound_buffer_pos;
    g.sound_sample_index = first_index + count;
    g.sound_buffer_pos += 2 * count;
    const bool channels = g.sound_master_on;
    for (int index = first_index; index < first_index + count; ++index, out += 2) {
        if (channels) store_channel_samples(g, index, 0, 0, 0, 0);
        out[0] = out[1] = 0;
    }
}

}  // namespace

void gb_system::channel1() { channel_samples[0][sound_sample_index] = static_cast<s8>(channel1_sample(*this)); }
void gb_system::channel2() { channel_samples[1][sound_sample_index] = static_cast<s8>(channel2_sample(*this)); }
void gb_system::channel3() { channel_samples[2][sound_sample_index] = static_cast<s8>(channel3_sample(*this)); }
void gb_system::channel4() { channel_samples[3][sound_sample_index] = static_cast<s8>(channel4_sample(*this)); }

void gb_system::sound_mix() {
    const int i = sound_sample_index;
    mix_samples(*this, channel_samples[0][i], channel_samples[1][i], channel_samples[2][i], channel_samples[3][i]);
}

// NR51 bits 4-7 feed the first value of a pair, bits 0-3 the second; NR50 bits 0-2 are the first's
// master volume, bits 4-6 the second's.
void gb_system::sound_derive_routing() {
    sound_route_first = (static_cast<unsigned>(sound_nr51) >> 4) & 0x0F;
    sound_route_second = static_cast<unsigned>(sound_nr51) & 0x0F;
    sound_gain_first = static_cast<u32>(so1_volume) * 60u;
    sound_gain_second = static_cast<u32>(so2_volume) * 60u;
}

void gb_system::sound_restore_derived() {
    ch1_duty = sound_wave_pattern[memory[REG_NR11] >> 6];
    ch2_duty = sound_wave_pattern[memory[REG_NR21] >> 6];
    sound_derive_routing();
    sound_update_rest(*this);
}

void gb_system::sound_channels_reset() {
    sound_master_on = 1;
    sound_sample_index = 0;
    sound_buffer_pos = 0;

    // ch3_last_sample, ch4_step_b and ch4_phase_b survive a reset.
    ch1_on = ch1_length = ch1_step = ch1_length_enable = ch1_sweep_counter = ch1_sweep_period = 0;
    ch1_sweep_decrease = ch1_sweep_shift = ch1_volume = ch1_env_counter = ch1_env_period = ch1_env_up = 0;
    ch1_phase = 0;
    ch1_duty = sound_wave_pattern[2];
    ch2_on = ch2_length = ch2_step = ch2_length_enable = ch2_volume = 0;
    ch2_env_counter = ch2_env_period = ch2_env_up = ch2_phase = 0;
    ch2_duty = sound_wave_pattern[2];
    ch3_on = ch3_length_enable = ch3_length = ch3_step = ch3_phase = ch3_level = 0;
    ch4_on = ch4_clock_shift = ch4_length = ch4_step_a = ch4_phase_a = 0;
    ch4_lfsr = 0x7F;
    ch4_lfsr_7bit = ch4_spare = ch4_length_enable = ch4_volume = ch4_env_counter = ch4_env_up = 0;
    ch4_env_period = 0;
    sound_update_rest(*this);
}

void gb_system::sound_reset() {
    CYCLES_SOUND = 94 * sound_quality;
    sound_counter = CYCLES_SOUND;

    sound_channels_reset();
    so1_volume = so2_volume = 7;
    sound_next_position = 0;

    // Power-on register values; the triggers in NR14, NR24 and NR44 load those
    // channels' counters. NR13, NR23 and NR33 are left as they are.
    static constexpr struct { u16 address; u8 value; } power_on[] = {
        {REG_NR10, 0x80}, {REG_NR11, 0xBF}, {REG_NR12, 0xF3}, {REG_NR14, 0xBF}, {REG_NR21, 0x3F},
        {REG_NR22, 0x00}, {REG_NR24, 0xBF}, {REG_NR30, 0x7F}, {REG_NR31, 0xFF}, {REG_NR32, 0x9F},
        {REG_NR34, 0xBF}, {REG_NR41, 0xFF}, {REG_NR42, 0x00}, {REG_NR43, 0x00}, {REG_NR44, 0xBF},
        {REG_NR50, 0x77}, {REG_NR51, 0xF3}, {REG_NR52, 0xF0},
    };
    for (const auto& w : power_on) sound_register(w.address, w.value);

    ch1_on = ch2_on = ch3_on = ch4_on = 0;
    sound_update_rest(*this);

    for (int k = 0; k < 16; ++k)
        memory[WAVE_RAM + k] = gbc_mode ? static_cast<u8>((k & 1) ? 0xFF : 0x00) : wave_ram_dmg[k];

    std::memset(sound_buffer, 0, sizeof sound_buffer);
}

void gb_system::sound_event() { sound_events(1); }

// The pairs the block has room for from the current position; a position outside the block (a
// restored snapshot's indices) starts it anew.
int gb_system::sound_pairs_to_block_end() const {
    const unsigned pos = static_cast<unsigned>(sound_buffer_pos);
    const unsigned index = static_cast<unsigned>(sound_sample_index);
    if (pos > block_values - 2 || index >= block_pairs) return block_pairs;
    return static_cast<int>(std::min((block_values - pos) / 2, block_pairs - index));
}

namespace {

// The samples of sound_events, in runs that end at a block's end.
[[gnu::noinline]] void play_samples(gb_system& g, long long count) {
    do {
        // Only the first machine sounds, and only while there is somewhere to send it.
        if (options->sound_on <= 0 || current_gb == 2 || !FSbuffer) return;

        // Positions restored from a snapshot are indices into the block: keep them inside it.
        const int room = g.sound_pairs_to_block_end();
        if (room == block_pairs) g.sound_buffer_pos = g.sound_sample_index = 0;

        // A run ends with the block, or where a restored position would leave it.
        const int run = count < room ? static_cast<int>(count) : room;
        count -= run;
        if (g.sound_rest == rest_master_off ||
            (g.sound_rest == rest_quiet && !filter_keeps_history(options->sound_lowpass)))
            silent_run(g, run);
        else
            synthesize_run(g, run);

        if (g.sound_buffer_pos >= block_values) {
            g.sound_sample_index = 0;
            g.sound_buffer_pos = 0;
            stream_block(g.sound_buffer);
        }
    } while (count > 0);
}

}  // namespace

// Out of line: inlined into the batch's charge, it costs the instruction handlers around it
// host registers (about 15,000 host instructions a frame).
[[gnu::noinline]] void gb_system::sound_events(long long count) {
    // Only the first machine sounds, and only while there is somewhere to send it.
    const program_configuration& o = *options;
    if (o.sound_on <= 0 || current_gb == 2 || !FSbuffer) return;

    // The usual call brings one or two pairs that stay inside the block: they are made here, with
    // the fewest tests, silent ones by their zeros; the rest goes to play_samples.
    const int index = sound_sample_index;
    if (count <= 2 && sound_buffer_pos == 2 * index && static_cast<unsigned>(index) < block_pairs - 2) {
        if (sound_rest == rest_master_off || (sound_rest == rest_quiet && !filter_keeps_history(o.sound_lowpass))) {
            const int end = index + static_cast<int>(count);
            const bool channels = sound_rest == rest_quiet;
            sound_sample_index = end;
            sound_buffer_pos = 2 * end;
            // Written out, not looped: a loop of one or two turns costs more than its stores.
            if (channels) store_channel_samples(*this, index, 0, 0, 0, 0);
            sound_buffer[2 * index] = sound_buffer[2 * index + 1] = 0;
            if (count == 2) {
                if (channels) store_channel_samples(*this, index + 1, 0, 0, 0, 0);
                sound_buffer[2 * index + 2] = sound_buffer[2 * index + 3] = 0;
            }
        } else {
            synthesize_run(*this, static_cast<int>(count));
        }
        return;
    }
    play_samples(*this, count);
}
