// Save states: the whole first machine in one of ten slot files per game. At the end of the file,
// the second machine: making it ready, linking it and switching to it.
//
// The file is a plain dump of members in a fixed order, little-endian, with no header: a common
// part, then blocks whose presence follows from the Color mode stored at offset 0 and from the
// running game's header (Color, cartridge RAM, clock, HuC3, MBC7, TAMA5), the Super Game Boy
// marker with its block, and the TAMA5 clock. Files written by any program that follows this
// layout load here, and ours load there.
//
// A load reads the whole file, checks its size against the sizes this game allows, decodes it
// into a staging copy and checks every value the machine relies on; only a file that passes is
// applied, in one go. So a foreign, cut or damaged file leaves the machine exactly as it was.
//
// A monochrome game on Color hardware keeps its video RAM, upper work RAM and Color palettes
// where the layout does not look: for that case only, one more block with the Color block's
// content is appended at the very end, past everything a reader of the layout reads. Such a game
// becomes a Color game when it writes BCPS, which moves the Color block into its place in the
// layout; the very last byte of its files says which of the two it was (1 after that write), so
// that a new session, whose game has not written BCPS yet, reads the file as it was written.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "GB.h"
#include "SGB.h"
#include "config.h"
#include "host.h"
#include "mapper_table.h"
#include "safe_file.h"
#include "strings.h"

static_assert(sizeof(int) == 4 && std::is_same_v<int32_t, int>, "stored ints are 32 bits");

namespace {

// ---- block sizes, in file order ----
constexpr size_t common_bytes = 36069;
constexpr size_t color_block_bytes = 0x4000 + 0x8000 + 64 + 64;
constexpr size_t clock_block_bytes = 12 * 4;
constexpr size_t huc3_block_bytes = 5 * 4;
constexpr size_t mbc7_block_bytes = 12 * 4;
constexpr size_t tama5_register_bytes = 4;
constexpr size_t sgb_block_bytes = 145992;
constexpr size_t tama5_clock_bytes = 6 * 4 + 1 + 7 * 4;

constexpr int sgb_marker_none = 0xFF;

// Which blocks a file holds, from the Color mode it stores and the game's header record, whose
// Color flag is given apart: a monochrome game's files hold the Color block or not by whether it
// had written BCPS.
struct state_layout {
    bool color = false;
    size_t cart_ram_bytes = 0;
    bool clock = false;
    bool huc3 = false;
    bool mbc7 = false;
    bool tama5 = false;

    state_layout(int gbc_mode, bool color_feature, const struct rom_info& info) {
        color = gbc_mode != 0 && color_feature;
        if (info.ram_size_code > 2 && info.ram_size_code < 9)
            cart_ram_bytes = static_cast<size_t>(ramsize[info.ram_size_code]) * 1024;
        clock = info.has_rtc != 0;
        const mapper_family& family = mapper_family_of_kind(info.mapper_kind);
        huc3 = family.has(STATE_HUC3_BLOCK);
        mbc7 = family.has(STATE_MBC7_BLOCK);
        tama5 = family.has(STATE_TAMA5_BLOCKS);
    }

    // Everything before the Super Game Boy marker.
    size_t before_marker() const {
        return common_bytes + (color ? color_block_bytes : 0) + cart_ram_bytes + (clock ? clock_block_bytes : 0) +
               (huc3 ? huc3_block_bytes : 0) + (mbc7 ? mbc7_block_bytes : 0) + (tama5 ? tama5_register_bytes : 0);
    }
    // Up to the end of the layout: the blocks a reader of the layout reads.
    size_t whole(bool sgb_block) const {
        return before_marker() + 1 + (sgb_block ? sgb_block_bytes : 0) + (tama5 ? tama5_clock_bytes : 0);
    }
};

// A game whose header says monochrome: in Color mode its files end in the extra part.
bool monochrome_by_header(const struct rom_info& info) {
    return info.gbc_feature == 0 || info.gbc_feature_raised != 0;
}

// How a file read is laid out, past the layout's own blocks: a monochrome game on Color hardware
// appends its Color memory when the Color block is not in the layout, then one byte with the
// Color flag it had, 0 or 1 (a file without that byte cannot be told from a cut one, and is
// refused).
struct state_form {
    state_layout layout;
    bool sgb_block = false;
    bool extra_color = false;
};
constexpr size_t color_flag_bytes = 1;

// ---- the byte streams ----

class state_writer {
public:
    static constexpr bool reading = false;
    std::vector<u8> bytes;

    void byte(int& v) { bytes.push_back(static_cast<u8>(v)); }
    void byte(u8& v) { bytes.push_back(v); }
    void u16_field(u16 v) { put(v, 2); }
    void u32_field(int& v) { put(static_cast<u32>(v), 4); }
    void u32_field(u8& v) { put(v, 4); }
    void time_field(time_t& v) { put(static_cast<u32>(static_cast<uint64_t>(v)), 4); }
    void block(void* data, size_t n) {
        const u8* p = static_cast<const u8*>(data);
        bytes.insert(bytes.end(), p, p + n);
    }
    void words(u16* data, size_t n) {
        for (size_t i = 0; i < n; ++i) put(data[i], 2);
    }

private:
    void put(u32 v, int n) {
        for (int i = 0; i < n; ++i) bytes.push_back(static_cast<u8>(v >> (8 * i)));
    }
};

// Reads from a buffer whose size was checked against the layout before: it never reads past it.
class state_reader {
public:
    static constexpr bool reading = true;
    state_reader(const u8* data, size_t size) : p(data), end(data + size) {}

    void byte(int& v) { v = take(1); }
    void byte(u8& v) { v = static_cast<u8>(take(1)); }
    u16 u16_field() { return static_cast<u16>(take(2)); }
    void u32_field(int& v) { v = static_cast<int>(take(4)); }
    // A byte member stored as 32 bits: its staged value was checked to fit first.
    void u32_field(u8& v) { v = static_cast<u8>(take(4)); }
    void time_field(time_t& v) { v = static_cast<int32_t>(take(4)); }
    void block(void* data, size_t n) {
        if (static_cast<size_t>(end - p) < n) return;
        std::memcpy(data, p, n);
        p += n;
    }
    void words(u16* data, size_t n) {
        for (size_t i = 0; i < n; ++i) data[i] = static_cast<u16>(take(2));
    }

private:
    u32 take(int n) {
        if (end - p < n) return 0;
        u32 v = 0;
        for (int i = 0; i < n; ++i) v |= static_cast<u32>(p[i]) << (8 * i);
        p += n;
        return v;
    }
    const u8* p;
    const u8* end;
};

// ---- the staging copy: the stored members, under the machine's own names ----

struct staged_sgb {
    int bit_received = 0, bits_received = 0, packets_received = 0, sgb_state = 0, sgb_index = 0;
    int sgb_multiplayer = 0, sgb_fourplayers = 0, sgb_nextcontrol = 0, sgb_readingcontrol = 0, sgb_mask = 0;
    u16 palette[128] = {};
    u16 palette_memory[2048] = {};
    u8 buffer[112] = {};
    u8 atf[360] = {};
    u8 atf_list[16200] = {};
    u8 border_map[2048] = {};
    u8 border_chars[8192] = {};
    u16 border_buffer[256 * 224] = {};
};

struct staged_machine {
    int gbc_mode = 0;
    u8 reg_a = 0, reg_f = 0, reg_c = 0, reg_b = 0, reg_e = 0, reg_d = 0, reg_l = 0, reg_h = 0;
    u16 reg_sp = 0, reg_pc = 0;
    int ime = 0, halt_state = 0, ei_pending = 0, flag_c = 0, flag_h = 0, flag_z = 0, flag_n = 0, double_speed = 0;
    int div_counter = 0, lcd_counter = 0, timer_counter = 0, timer_period = 0, serial_counter = 0,
        sound_counter = 0, timer_enabled = 0, lcd_enabled = 0, hdma_active = 0, hdma_source = 0, hdma_dest = 0,
        hdma_length = 0;
    int rom_bank = 0, ram_bank = 0, wram_bank = 0, vram_bank = 0, mbc_mode = 0, ram_enabled = 0;
    u16 bank_high = 0, bank_low = 0;
    int rtc_mapped = 0;
    int sound_master_on = 0, sound_sample_index = 0, sound_buffer_pos = 0, sound_nr51 = 0, so1_volume = 0,
        so2_volume = 0, sound_silent = 0;
    int ch1_on = 0, ch1_length = 0, ch1_step = 0, ch1_length_enable = 0, ch1_sweep_counter = 0,
        ch1_sweep_period = 0, ch1_sweep_decrease = 0, ch1_sweep_shift = 0, ch1_volume = 0, ch1_env_counter = 0,
        ch1_env_period = 0, ch1_env_up = 0, ch1_phase = 0;
    int ch2_on = 0, ch2_length = 0, ch2_step = 0, ch2_length_enable = 0, ch2_volume = 0, ch2_env_counter = 0,
        ch2_env_period = 0, ch2_env_up = 0, ch2_phase = 0;
    int ch3_on = 0, ch3_length_enable = 0, ch3_length = 0, ch3_step = 0, ch3_phase = 0, ch3_last_sample = 0,
        ch3_level = 0;
    int ch4_on = 0, ch4_clock_shift = 0, ch4_length = 0, ch4_step_a = 0, ch4_phase_a = 0, ch4_lfsr = 0,
        ch4_step_b = 0, ch4_phase_b = 0, ch4_lfsr_7bit = 0, ch4_spare = 0, ch4_length_enable = 0, ch4_volume = 0,
        ch4_env_counter = 0, ch4_env_up = 0, ch4_env_period = 0;
    int button_up = 0, button_down = 0, button_left = 0, button_right = 0, button_a = 0, button_b = 0,
        button_select = 0, button_start = 0;
    int serial_bits = 0, vblank_first = 0, window_line = 0;
    u8 bgp_shade[4] = {}, obp0_shade[4] = {}, obp1_shade[4] = {};
    u8 memory_high[0x8000] = {};
    s8 channel_samples[4][735] = {};
    u8 vram[0x4000] = {};
    u8 wram[0x8000] = {};
    u16 bg_palette[32] = {}, obj_palette[32] = {};
    u8 cart_ram[0x20000] = {};
    rtc_state rtc, rtc_latched;
    int huc3_clock = 0;
    time_t huc3_last_time = 0;
    int huc3_out = 0, huc3_mode = 0;
    int mbc7_cs = 0, mbc7_clk = 0, mbc7_state = 0, mbc7_buffer = 0, mbc7_idle = 0, mbc7_count = 0,
        mbc7_code = 0, mbc7_address = 0, mbc7_write_enable = 0, mbc7_value = 0;
    int sensor_x = 0, sensor_y = 0;
    int tama_register = 0;
    u8 tama_last_seconds = 0;
    int tama_reg6 = 0, tama_reg7 = 0, tama_reg4 = 0, tama_reg5 = 0, tama_write_count = 0, tama_month = 0,
        tama_time_flags = 0;
    int sgb_marker = sgb_marker_none;
    staged_sgb sgb;
};

// Where the walk finds the stored arrays and globals: in the machine, or in the staging copy.
u8* high_memory(gb_system& g) { return g.memory + 0x8000; }
u8* high_memory(staged_machine& s) { return s.memory_high; }
u8* video_ram(gb_system& g) { return g.vram_buf; }
u8* video_ram(staged_machine& s) { return s.vram; }
u8* work_ram(gb_system& g) { return g.wram_buf; }
u8* work_ram(staged_machine& s) { return s.wram; }
u8* cartridge_ram(gb_system& g) { return g.cart_ram; }
u8* cartridge_ram(staged_machine& s) { return s.cart_ram; }
int& tilt_x(gb_system&) { return sensorX; }
int& tilt_x(staged_machine& s) { return s.sensor_x; }
int& tilt_y(gb_system&) { return sensorY; }
int& tilt_y(staged_machine& s) { return s.sensor_y; }

// The Super Game Boy globals, or their staged copies, by one set of names.
struct sgb_view {
    int &bit_received, &bits_received, &packets_received, &sgb_state, &sgb_index;
    int &sgb_multiplayer, &sgb_fourplayers, &sgb_nextcontrol, &sgb_readingcontrol, &sgb_mask;
    u16* palette;
    u16* palette_memory;
    u8* buffer;
    u8* atf;
    u8* atf_list;
    u8* border_map;
    u8* border_chars;
    u16* border_buffer;
};

// The border's map and tiles live in buffers the program allocates once; without them (their
// allocation failed) a state stores zeros in their place.
u8 missing_border_map[2048];
u8 missing_border_chars[8192];

sgb_view sgb_state_of(gb_system&) {
    return {bit_received,       bits_received,   packets_received, sgb_state,      sgb_index,
            sgb_multiplayer,    sgb_fourplayers, sgb_nextcontrol,  sgb_readingcontrol, sgb_mask,
            sgb_palette,        sgb_palette_memory, sgb_buffer,    sgb_ATF,        sgb_ATF_list,
            sgb_border ? sgb_border : missing_border_map,
            sgb_borderchar ? sgb_borderchar : missing_border_chars,
            sgb_border_buffer};
}
sgb_view sgb_state_of(staged_machine& s) {
    staged_sgb& b = s.sgb;
    return {b.bit_received,       b.bits_received,   b.packets_received, b.sgb_state,      b.sgb_index,
            b.sgb_multiplayer,    b.sgb_fourplayers, b.sgb_nextcontrol,  b.sgb_readingcontrol, b.sgb_mask,
            b.palette,            b.palette_memory,  b.buffer,           b.atf,            b.atf_list,
            b.border_map,         b.border_chars,    b.border_buffer};
}

template <class Stream>
void walk_sgb_block(Stream& st, sgb_view v) {
    st.u32_field(v.bit_received);
    st.u32_field(v.bits_received);
    st.u32_field(v.packets_received);
    st.u32_field(v.sgb_state);
    st.u32_field(v.sgb_index);
    st.u32_field(v.sgb_multiplayer);
    st.u32_field(v.sgb_fourplayers);
    st.u32_field(v.sgb_nextcontrol);
    st.u32_field(v.sgb_readingcontrol);
    st.u32_field(v.sgb_mask);
    st.words(v.palette, 128);
    st.words(v.palette_memory, 2048);
    st.block(v.buffer, 112);
    st.block(v.atf, 360);
    st.block(v.atf_list, 16200);
    st.block(v.border_map, 2048);
    st.block(v.border_chars, 8192);
    st.words(v.border_buffer, 256 * 224);
}

template <class Stream, class M>
void walk_color_block(Stream& st, M& m) {
    st.block(video_ram(m), 0x4000);
    st.block(work_ram(m), 0x8000);
    st.words(m.bg_palette, 32);
    st.words(m.obj_palette, 32);
}

template <class Stream>
void walk_clock(Stream& st, rtc_state& r) {
    st.u32_field(r.seconds);
    st.u32_field(r.minutes);
    st.u32_field(r.hours);
    st.u32_field(r.days);
    st.u32_field(r.control);
    st.u32_field(r.last_time);
}

// The bank members at offset 93: two 32-bit items that overlap on bank_low, the second ending
// in the low half of rtc_mapped, whose upper half a load keeps.
template <class M>
void walk_banks(state_writer& st, M& m) {
    st.u16_field(m.bank_high);
    st.u16_field(m.bank_low);
    st.u16_field(m.bank_low);
    st.u16_field(static_cast<u16>(m.rtc_mapped));
}
template <class M>
void walk_banks(state_reader& st, M& m) {
    m.bank_high = st.u16_field();
    m.bank_low = st.u16_field();
    m.bank_low = st.u16_field();
    m.rtc_mapped = (m.rtc_mapped & ~0xFFFF) | st.u16_field();
}

// Everything up to the Super Game Boy marker, in file order. When reading, `layout` follows
// from the Color mode at offset 0, which the caller has looked at first.
template <class Stream, class M>
void walk_until_marker(Stream& st, M& m, const state_layout& layout) {
    st.byte(m.gbc_mode);
    for (u8* r : {&m.reg_a, &m.reg_f, &m.reg_c, &m.reg_b, &m.reg_e, &m.reg_d, &m.reg_l, &m.reg_h}) st.byte(*r);
    {
        u8 sp_low = static_cast<u8>(m.reg_sp), sp_high = static_cast<u8>(m.reg_sp >> 8);
        u8 pc_low = static_cast<u8>(m.reg_pc), pc_high = static_cast<u8>(m.reg_pc >> 8);
        st.byte(sp_low);
        st.byte(sp_high);
        st.byte(pc_low);
        st.byte(pc_high);
        m.reg_sp = static_cast<u16>(sp_low | sp_high << 8);
        m.reg_pc = static_cast<u16>(pc_low | pc_high << 8);
    }
    for (int* f : {&m.ime, &m.halt_state, &m.ei_pending, &m.flag_c, &m.flag_h, &m.flag_z, &m.flag_n, &m.double_speed})
        st.byte(*f);
    for (int* f : {&m.div_counter, &m.lcd_counter, &m.timer_counter, &m.timer_period, &m.serial_counter,
                   &m.sound_counter, &m.timer_enabled, &m.lcd_enabled, &m.hdma_active, &m.hdma_source, &m.hdma_dest,
                   &m.hdma_length})
        st.u32_field(*f);
    for (int* f : {&m.rom_bank, &m.ram_bank, &m.wram_bank, &m.vram_bank, &m.mbc_mode, &m.ram_enabled})
        st.u32_field(*f);
    walk_banks(st, m);
    for (int* f : {&m.sound_master_on, &m.sound_sample_index, &m.sound_buffer_pos, &m.sound_nr51, &m.so1_volume,
                   &m.so2_volume, &m.sound_silent,
                   &m.ch1_on, &m.ch1_length, &m.ch1_step, &m.ch1_length_enable, &m.ch1_sweep_counter,
                   &m.ch1_sweep_period, &m.ch1_sweep_decrease, &m.ch1_sweep_shift, &m.ch1_volume,
                   &m.ch1_env_counter, &m.ch1_env_period, &m.ch1_env_up, &m.ch1_phase,
                   &m.ch2_on, &m.ch2_length, &m.ch2_step, &m.ch2_length_enable, &m.ch2_volume,
                   &m.ch2_env_counter, &m.ch2_env_period, &m.ch2_env_up, &m.ch2_phase,
                   &m.ch3_on, &m.ch3_length_enable, &m.ch3_length, &m.ch3_step, &m.ch3_phase,
                   &m.ch3_last_sample, &m.ch3_level,
                   &m.ch4_on, &m.ch4_clock_shift, &m.ch4_length, &m.ch4_step_a, &m.ch4_phase_a, &m.ch4_lfsr,
                   &m.ch4_step_b, &m.ch4_phase_b, &m.ch4_lfsr_7bit, &m.ch4_spare, &m.ch4_length_enable,
                   &m.ch4_volume, &m.ch4_env_counter, &m.ch4_env_up, &m.ch4_env_period})
        st.u32_field(*f);
    for (int* f : {&m.button_up, &m.button_down, &m.button_left, &m.button_right, &m.button_a, &m.button_b,
                   &m.button_select, &m.button_start})
        st.u32_field(*f);
    for (int* f : {&m.serial_bits, &m.vblank_first, &m.window_line}) st.u32_field(*f);
    st.block(m.bgp_shade, 4);
    st.block(m.obp0_shade, 4);
    st.block(m.obp1_shade, 4);
    st.block(high_memory(m), 0x8000);
    st.block(m.channel_samples, sizeof m.channel_samples);

    if (layout.color) walk_color_block(st, m);
    if (layout.cart_ram_bytes) st.block(cartridge_ram(m), layout.cart_ram_bytes);
    if (layout.clock) {
        walk_clock(st, m.rtc);
        walk_clock(st, m.rtc_latched);
    }
    if (layout.huc3) {
        st.u32_field(m.huc3_clock);
        st.time_field(m.huc3_last_time);
        st.u32_field(m.rtc.seconds);
        st.u32_field(m.huc3_out);
        st.u32_field(m.huc3_mode);
    }
    if (layout.mbc7) {
        for (int* f : {&m.mbc7_cs, &m.mbc7_clk, &m.mbc7_state, &m.mbc7_buffer, &m.mbc7_idle, &m.mbc7_count,
                       &m.mbc7_code, &m.mbc7_address, &m.mbc7_write_enable, &m.mbc7_value, &tilt_x(m), &tilt_y(m)})
            st.u32_field(*f);
    }
    if (layout.tama5) st.u32_field(m.tama_register);
}

template <class Stream, class M>
void walk_tama5_clock(Stream& st, M& m) {
    walk_clock(st, m.rtc);
    st.byte(m.tama_last_seconds);
    st.u32_field(m.tama_reg6);
    st.u32_field(m.tama_reg7);
    for (int* f : {&m.tama_reg4, &m.tama_reg5, &m.tama_write_count, &m.tama_month, &m.tama_time_flags})
        st.u32_field(*f);
}

// ---- checks of a staged file ----

bool flag(int v) { return v == 0 || v == 1; }
bool masked_flag(int v, int bit) { return v == 0 || v == bit; }
bool in_range(int v, int low, int high) { return v >= low && v <= high; }
bool shades_ok(const u8 (&s)[4]) { return s[0] < 4 && s[1] < 4 && s[2] < 4 && s[3] < 4; }

// The highest ROM bank a state may hold. Bank registers reach past a small image (the pages
// then mirror it, as the chip's address lines do), so a game's own state can hold such a bank;
// the largest image has 512 banks and no mapper's register reaches further. Whatever the
// number, the window is rebuilt through the mapper's bounded mapping.
int highest_rom_bank(const gb_system& g) { return std::max(g.rom_buffer_size / 0x4000, 512) - 1; }

// A countdown holds at most its longest period, and passes 0 by less than one step, which is
// far shorter than any period: so it lies within one period either side of 0. Beyond that, a
// value would overflow as it counts down, or hold off its event (a frame end) for ever.
bool countdown_ok(int v, int longest_period) { return in_range(v, -longest_period, longest_period); }

// The longest periods, in the clocks each countdown counts.
constexpr int div_period = 256;
constexpr int longest_lcd_period = 456;    // a line while the LCD is off; every mode is shorter
constexpr int longest_timer_period = 1024;
constexpr int longest_serial_transfer = 8 * 512;  // eight bits at the slow rate
constexpr int first_sample_period = 96;    // before the sound's first reset sets CYCLES_SOUND

// The channels' countdowns, in output samples, as the sound registers set them: a length of 64
// (wave channel: 256) steps, an envelope or sweep period of 7 steps.
constexpr int length_step_samples = 172;
constexpr int envelope_step_samples = 689;
constexpr int sweep_step_samples = 344;
constexpr int longest_length = 64 * length_step_samples;
constexpr int longest_wave_length = 256 * length_step_samples;
constexpr int longest_envelope = 7 * envelope_step_samples;
constexpr int longest_sweep = 7 * sweep_step_samples;

// The tilt sensor's range around its centre 2047.
constexpr int lowest_tilt = 1897;
constexpr int highest_tilt = 2197;

// The bank registers hold a byte at most; where a mapper combines them into the ROM bank, the
// upper one keeps the bits it writes, so that the next bank write stays within every image. The
// family row holds each mapper's limits.
bool bank_registers_ok(const staged_machine& s, const gb_system& g) {
    const mapper_family& family = mapper_family_of(g.write_mapper);
    return s.bank_high <= family.max_bank_high && s.bank_low <= family.max_bank_low;
}

// HBlank DMA runs only in Color mode, and while it runs HDMA5 counts its blocks left less one,
// as hdma_length counts their bytes.
bool hdma_ok(const staged_machine& s) {
    if (!s.hdma_active) return true;
    const int blocks_left = s.memory_high[REG_HDMA5 - 0x8000] + 1;
    return s.gbc_mode && blocks_left <= 0x80 && s.hdma_length == blocks_left * 16;
}

bool machine_values_ok(const staged_machine& s, const gb_system& g, const state_layout& layout) {
    const bool cpu = flag(s.gbc_mode) && flag(s.ime) && in_range(s.halt_state, HALT_RUNNING, HALT_REPEAT_ARMED) &&
                     flag(s.ei_pending) && flag(s.flag_c) && flag(s.flag_h) && flag(s.flag_z) && flag(s.flag_n) &&
                     flag(s.double_speed);
    const bool timing = (s.timer_period == 16 || s.timer_period == 64 || s.timer_period == 256 ||
                         s.timer_period == 1024) &&
                        masked_flag(s.timer_enabled, 4) && flag(s.lcd_enabled) && flag(s.hdma_active) &&
                        in_range(s.hdma_source, 0, 0xFFFF) && in_range(s.hdma_dest, 0x8000, 0x9FFF) &&
                        in_range(s.hdma_length, 0, 0x800) && hdma_ok(s) && countdown_ok(s.div_counter, div_period) &&
                        countdown_ok(s.lcd_counter, longest_lcd_period) &&
                        countdown_ok(s.timer_counter, longest_timer_period) &&
                        countdown_ok(s.serial_counter, longest_serial_transfer) &&
                        countdown_ok(s.sound_counter, std::max(CYCLES_SOUND, first_sample_period));
    const bool banks = in_range(s.rom_bank, 0, highest_rom_bank(g)) && in_range(s.ram_bank, 0, 15) &&
                       in_range(s.wram_bank, 0, 7) && in_range(s.vram_bank, 0, 1) && flag(s.mbc_mode) &&
                       flag(s.ram_enabled) && flag(s.rtc_mapped) && bank_registers_ok(s, g);
    // The channel flags only ever count as true or false; what is checked here indexes, shifts or
    // multiplies.
    const bool sound = in_range(s.sound_sample_index, 0, 734) && in_range(s.sound_nr51, 0, 255) &&
                       in_range(s.so1_volume, 0, 7) && in_range(s.so2_volume, 0, 7) &&
                       in_range(s.ch1_sweep_shift, 0, 7) && in_range(s.ch1_volume, 0, 15) &&
                       in_range(s.ch2_volume, 0, 15) && in_range(s.ch3_level, 0, 3) &&
                       in_range(s.ch4_clock_shift, 0, 15) && in_range(s.ch4_volume, 0, 15);
    // The channels' countdowns reach 0 and stop there, or start again from their period.
    const bool sound_counters =
        in_range(s.ch1_length, 0, longest_length) && in_range(s.ch2_length, 0, longest_length) &&
        in_range(s.ch3_length, 0, longest_wave_length) && in_range(s.ch4_length, 0, longest_length) &&
        in_range(s.ch1_env_counter, 0, longest_envelope) && in_range(s.ch1_env_period, 0, longest_envelope) &&
        in_range(s.ch2_env_counter, 0, longest_envelope) && in_range(s.ch2_env_period, 0, longest_envelope) &&
        in_range(s.ch4_env_counter, 0, longest_envelope) && in_range(s.ch4_env_period, 0, longest_envelope) &&
        in_range(s.ch1_sweep_counter, 0, longest_sweep) && in_range(s.ch1_sweep_period, 0, longest_sweep);
    const bool pad = flag(s.button_up) && flag(s.button_down) && flag(s.button_left) && flag(s.button_right) &&
                     flag(s.button_a) && flag(s.button_b) && flag(s.button_select) && flag(s.button_start);
    const bool video = in_range(s.serial_bits, 0, 8) && flag(s.vblank_first) && in_range(s.window_line, -1, 154) &&
                       shades_ok(s.bgp_shade) && shades_ok(s.obp0_shade) && shades_ok(s.obp1_shade) &&
                       s.memory_high[REG_LY - 0x8000] <= 153;
    // The EEPROM's shift register holds 16 bits.
    const bool mbc7 = !layout.mbc7 || (in_range(s.mbc7_address, 0, 255) && in_range(s.mbc7_count, 0, 255) &&
                                       in_range(s.mbc7_state, 0, 15) && in_range(s.mbc7_buffer, 0, 0xFFFF) &&
                                       in_range(s.sensor_x, lowest_tilt, highest_tilt) &&
                                       in_range(s.sensor_y, lowest_tilt, highest_tilt));
    // The register select and registers 4 to 7 take whole bytes from the game's writes.
    const bool tama5 = !layout.tama5 || (in_range(s.tama_register, 0, 255) && in_range(s.tama_reg4, 0, 255) &&
                                         in_range(s.tama_reg5, 0, 255) && in_range(s.tama_reg6, 0, 255) &&
                                         in_range(s.tama_reg7, 0, 255));
    return cpu && timing && banks && sound && sound_counters && pad && video && mbc7 && tama5;
}

// The byte index reaches 16 with a packet's last data bit and stays there until the stop bit.
bool sgb_values_ok(const staged_sgb& b) {
    return in_range(b.packets_received, 0, 7) && in_range(b.sgb_index, 0, 16) && in_range(b.bits_received, 0, 128) &&
           in_range(b.sgb_state, 0, 2) && in_range(b.sgb_mask, 0, 3) && masked_flag(b.bit_received, 0x80) &&
           flag(b.sgb_multiplayer) && flag(b.sgb_fourplayers) && in_range(b.sgb_nextcontrol, 12, 15) &&
           in_range(b.sgb_readingcontrol, 0, 7);
}

// ---- files ----

// The slot file of the first machine's game in the state directory; with no usable state
// directory, the current one (no directory is ever created).
std::string slot_path() {
    std::string name = GB1->rom_name;
    name += ".st" + std::to_string(state_slot);
    if (!options || options->state_directory.empty()) return name;
    const std::string& dir = options->state_directory;
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return name;
    return dir.back() == '/' ? dir + name : dir + '/' + name;
}

constexpr size_t largest_state_file =
    common_bytes + 2 * color_block_bytes + 0x20000 + clock_block_bytes + mbc7_block_bytes + 1 + sgb_block_bytes +
    tama5_register_bytes + tama5_clock_bytes + color_flag_bytes;

// The whole file, when it is a regular file no larger than any state can be. A pipe or device
// in the slot's place is refused instead of waited on.
bool read_state_file(const std::string& path, std::vector<u8>& out) {
    return read_regular_file(path.c_str(), largest_state_file, out);
}

// The form of a file, from its size, its marker and its last byte; only a whole file of one of
// the forms the save writes is taken. A monochrome game on Color hardware writes either layout
// (before or after the game's first BCPS write), the last byte telling which: 0 for the layout
// without the Color block, whose Color memory then follows as the extra part, 1 for the layout
// with it. A file cut short is refused: it may end where another layout's marker would stand, or
// where an older form without the last byte or the extra part would end, and then its bytes read
// as that layout's would be read one or more bytes off.
std::optional<state_form> recognise_file(const std::vector<u8>& file, const struct rom_info& info) {
    if (file.size() < common_bytes) return std::nullopt;
    const int gbc_mode = file[0];
    const bool extra_part = gbc_mode != 0 && monochrome_by_header(info);
    const int last = file.back();
    if (extra_part && last != 0 && last != 1) return std::nullopt;
    const bool color_feature = extra_part ? last == 1 : info.gbc_feature != 0;
    state_form form{state_layout(gbc_mode, color_feature, info)};
    const state_layout& layout = form.layout;
    const size_t marker_at = layout.before_marker();
    if (file.size() <= marker_at) return std::nullopt;
    const int marker = file[marker_at];
    if (marker != 1 && marker != sgb_marker_none) return std::nullopt;
    form.sgb_block = marker == 1;
    form.extra_color = extra_part && !layout.color;
    const size_t whole = layout.whole(form.sgb_block) + (form.extra_color ? color_block_bytes : 0) +
                         (extra_part ? color_flag_bytes : 0);
    if (file.size() != whole) return std::nullopt;
    return form;
}

void slot_message(str_index what, bool ok) {
    std::snprintf(dx_message, sizeof dx_message, "%s %d %s", str_table[what], state_slot,
                  str_table[ok ? STR_OK : STR_FAILED]);
    message_time = 40;
}

}  // namespace

bool gb_system::save_state() {
    state_writer st;
    const state_layout layout(gbc_mode, rom_info->gbc_feature != 0, *rom_info);
    walk_until_marker(st, *this, layout);
    int marker = sgb_mode ? 1 : sgb_marker_none;
    st.byte(marker);
    if (sgb_mode) walk_sgb_block(st, sgb_state_of(*this));
    if (layout.tama5) walk_tama5_clock(st, *this);
    if (gbc_mode && monochrome_by_header(*rom_info)) {
        if (!layout.color) walk_color_block(st, *this);
        int color_flag = layout.color ? 1 : 0;
        st.byte(color_flag);
    }

    const bool ok = safe_write_file(slot_path().c_str(), st.bytes.data(), st.bytes.size());
    slot_message(STR_SAVE_TO_SLOT, ok);
    return ok;
}

bool gb_system::load_state() {
    // The form must be one this game allows; then every value is checked in a staging copy.
    std::vector<u8> file;
    std::optional<state_form> form;
    if (read_state_file(slot_path(), file)) form = recognise_file(file, *rom_info);
    if (!form) {
        slot_message(STR_LOAD_FROM_SLOT, false);
        return false;
    }
    auto staged = std::make_unique<staged_machine>();
    staged->rtc_mapped = rtc_mapped;
    {
        state_reader st(file.data(), file.size());
        walk_until_marker(st, *staged, form->layout);
        st.byte(staged->sgb_marker);
        if (form->sgb_block) walk_sgb_block(st, sgb_state_of(*staged));
        if (form->layout.tama5) walk_tama5_clock(st, *staged);
    }
    const bool accepted =
        machine_values_ok(*staged, *this, form->layout) && (!form->sgb_block || sgb_values_ok(staged->sgb));
    if (!accepted) {
        slot_message(STR_LOAD_FROM_SLOT, false);
        return false;
    }

    // The file passed: decode it again, into the machine itself.
    const int mode_before = gbc_mode;
    const state_layout& layout = form->layout;
    state_reader st(file.data(), file.size());
    walk_until_marker(st, *this, layout);
    int marker = sgb_marker_none;
    st.byte(marker);
    // Linked machines never run as Super Game Boys: the block is passed over then.
    if (form->sgb_block) {
        if (multiple_gb) {
            staged_machine& scratch = *staged;
            walk_sgb_block(st, sgb_state_of(scratch));
        } else {
            sgb_mode = 1;
            walk_sgb_block(st, sgb_state_of(*this));
        }
    }
    if (layout.tama5) walk_tama5_clock(st, *this);
    if (form->extra_color) walk_color_block(st, *this);
    // A monochrome game's Color flag as it was at the save, which the form of the file tells.
    if (gbc_mode && monochrome_by_header(*rom_info)) {
        rom_info->gbc_feature = layout.color ? 1 : 0;
        rom_info->gbc_feature_raised = layout.color ? 1 : 0;
    }

    // What the file does not hold. Every page follows the restored mode: video RAM and the
    // upper work-RAM page lie in their banked buffers in Color mode, in the flat image otherwise.
    quiet_clocks_left = 0;
    quiet_clocks = 0;
    short_charge_ready = false;
    if (gbc_mode) {
        mem_map.set(8, vram_buf + vram_bank * 0x2000);
        mem_map.set(9, mem_map[8] + 0x1000);
        mem_map.set(13, wram_buf + wram_bank * 0x1000);
    } else {
        mem_map.set(8, memory + 0x8000);
        mem_map.set(9, memory + 0x9000);
        mem_map.set(13, memory + 0xD000);
    }
    fit_mapper_handlers();
    remap_rom_window();
    if (rom_info->ram_size_code > 2) map_ram_bank(ram_bank);
    // A monochrome state in a machine that ran in Color mode: the palettes come from the user's
    // scheme, as in any monochrome run (in Color mode the file or the extra block holds them).
    if (gbc_mode != mode_before) {
        if (!gbc_mode) set_scheme_palettes();
        if (options && options->video_gbc_real_colors) mix_gbc_colors();
    }
    sound_buffer_pos = 2 * sound_sample_index;
    sound_restore_derived();
    const u8 lcdc = memory[REG_LCDC];
    bg_map_offset = (lcdc & 0x08) ? 0x1C00 : 0x1800;
    win_map_offset = (lcdc & 0x40) ? 0x1C00 : 0x1800;
    tile_data_offset = (lcdc & 0x10) ? 0 : 0x800;
    if (form->sgb_block && !multiple_gb && draw_border) draw_border();

    slot_message(STR_LOAD_FROM_SLOT, true);
    return true;
}

// ---- the second machine ----

namespace {

bool holds_game(const gb_system* g) { return g && g->rom_loaded && g->rom; }

// Linked machines never run as Super Game Boys, so a first machine running as one restarts in
// monochrome or Color mode, keeping its battery data across the reset. When the battery file
// cannot be written the restart would lose the progress since the last write: the machine then
// keeps running as it was, and the link is not made.
bool leave_super_game_boy_for_link() {
    if (!holds_game(GB1)) {
        sgb_mode = 0;  // left over from a closed game: nothing to restart
        return true;
    }
    if (!GB1->write_save()) {
        debug_print(str_table[STR_WRITING_SAVE_FAILED]);
        return false;
    }
    {
        const current_machine_scope as_first(GB1);
        GB1->reset(true, gb_system::reset_role::first_linking);
    }
    if (!GB1->load_save()) debug_print(str_table[STR_READING_SAVE_FAILED]);
    return true;
}

// A machine that lacks any of its buffers is not kept: the next link tries again from scratch.
gb_system* new_second_machine() {
    gb_system* const second = new (std::nothrow) gb_system();
    if (!second || !second->init() || !second->init_gfx()) {
        delete second;
        return nullptr;
    }
    // Shown in the right half of the window before it has run: black, as the first one starts.
    const size_t bytes = 160 * 144 * (gb_system::gfx_bit_count == 16 ? 2 : 4);
    std::memset(second->gfx_buffer1, 0, bytes);
    std::memset(second->gfx_buffer2, 0, bytes);
    return second;
}

}  // namespace

bool prepare_gb2() {
    if (GB2 && !GB2->fully_allocated()) {
        delete GB2;
        GB2 = nullptr;
    }
    if (!GB2) {
        GB2 = new_second_machine();
        if (!GB2) {
            debug_print(str_table[STR_NOT_ENOUGH_MEMORY]);
            return false;
        }
    }
    return true;
}

bool init_gb2() {
    if (!GB1) return false;
    if (sgb_mode && !leave_super_game_boy_for_link()) return false;
    if (!prepare_gb2()) return false;
    multiple_gb = 1;
    // The partner of the current machine, from the pair's first step on.
    make_current_machine(current_gb == 2 ? GB2 : GB1);
    return true;
}

void switch_gb() {
    if (!GB2 || !GB2->rom) return;
    make_current_machine(current_gb == 2 ? GB1 : GB2);
}

void reset_second_machine() {
    if (GB2) GB2->reset(true, gb_system::reset_role::second);
}
