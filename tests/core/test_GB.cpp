// Machine lifecycle: the processor's post-boot registers, the machine reset's choice of
// Color and Super Game Boy mode, and the frame-buffer clear.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

#include "GB.h"
#include "SGB.h"
#include "colors.h"
#include "config.h"
#include "headless_host.h"
#include "host.h"
#include "support/test_support.h"

namespace {

struct Machine : ::testing::Test {
    gb_system m;

    void SetUp() override {
        kivo_test::test_settings();
        ASSERT_TRUE(m.init());
        ASSERT_TRUE(sgb_init());
        kivo_test::give_rom(m, 0x10000);
        prepare();
    }
    void TearDown() override {
        sgb_mode = 0;
        multiple_gb = 0;
        sgb_end();
        GB = GB1 = nullptr;
    }
    // Settings and globals as a fresh program has them, and no header flags.
    void prepare() {
        options->gbc_sgb_border = 0;
        options->video_gbc_real_colors = false;
        options->video_gb_palette = 0;
        multiple_gb = 0;
        sgb_mode = 0;
        *m.rom_info = rom_info{};
        GB = GB1 = &m;
    }
    void game(bool color, bool sgb) {
        m.rom_info->gbc_feature = color ? 1 : 0;
        m.rom_info->sgb_feature = sgb ? 1 : 0;
    }
};

// ---- construction ----

// The defaults of a new machine that no reset writes, or that differ from what a reset leaves
// (the resets' values are pinned by the reset tests of each unit, and
// NewMachineStartsAsAResetLeavesIt ties the two), and
// zeros in every member the defaults do not name (the name, page table, clocks, palettes,
// sound arrays), so two runs start alike.
TEST(MachineConstruction, DefaultsAndZeroedMembers) {
    const gb_system m;
    const struct {
        const char* name;
        long long value, expected;
    } rows[] = {
        {"rom_loaded", m.rom_loaded, 0},
        {"flag_n", m.flag_n, 1},  // unlike the flag byte's image 0xB0
        {"system_type", m.system_type, 0},  {"gbc_mode", m.gbc_mode, 0},
        {"bank_low", m.bank_low, 0},  // unlike the reset's 1
        {"pending_wy", m.pending_wy, -1},   {"timer_period", m.timer_period, 1024},
        {"mode3_length", m.mode3_length, 0}, {"frame_counter", m.frame_counter, 0},
        {"huc3_out", m.huc3_out, 0},  // unlike the reset's 1
        {"sound_master_on", m.sound_master_on, 1},  // the reset's NR52 write leaves 0x80
        {"so1_volume", m.so1_volume, 0},            // the reset's NR50 write leaves 7
    };
    for (const auto& r : rows) EXPECT_EQ(r.value, r.expected) << r.name;
    EXPECT_EQ(m.memory, nullptr);
    EXPECT_EQ(m.rom, nullptr);
    EXPECT_EQ(m.rom_info, nullptr);
    EXPECT_EQ(m.gfx_buffer1, nullptr);
    EXPECT_EQ(m.current_frame, nullptr);
    EXPECT_EQ(m.previous_frame, nullptr);
    EXPECT_EQ(m.ch1_duty, sound_wave_pattern[2]);

    const auto zeroed = [](const void* p, size_t bytes) {
        const u8* b = static_cast<const u8*>(p);
        for (size_t i = 0; i < bytes; ++i)
            if (b[i]) return false;
        return true;
    };
    EXPECT_TRUE(zeroed(m.rom_name, sizeof m.rom_name));
    EXPECT_TRUE(zeroed(&m.mem_map, sizeof m.mem_map));
    EXPECT_TRUE(zeroed(&m.rtc, sizeof m.rtc));
    EXPECT_TRUE(zeroed(&m.rtc_latched, sizeof m.rtc_latched));
    EXPECT_TRUE(zeroed(m.bg_palette, sizeof m.bg_palette));
    EXPECT_TRUE(zeroed(m.obj_palette, sizeof m.obj_palette));
    EXPECT_TRUE(zeroed(m.channel_samples, sizeof m.channel_samples));
    EXPECT_TRUE(zeroed(m.sound_buffer, sizeof m.sound_buffer));
    EXPECT_TRUE(zeroed(m.lowpass_history_first, sizeof m.lowpass_history_first));
    EXPECT_TRUE(zeroed(m.lowpass_history_second, sizeof m.lowpass_history_second));
}

// init zero-fills the flat image and the Color banks (what no reset writes is then the same on
// every run) and fills cartridge RAM with 0xFF.
TEST(MachineConstruction, InitFillsTheBuffers) {
    gb_system m;
    ASSERT_TRUE(m.init());
    for (int i = 0; i < 0x10000; ++i) ASSERT_EQ(m.memory[i], 0) << i;
    for (int i = 0; i < 0x4000; ++i) ASSERT_EQ(m.vram_buf[i], 0) << i;
    for (int i = 0; i < 0x8000; ++i) ASSERT_EQ(m.wram_buf[i], 0) << i;
    for (int i = 0; i < 0x20000; ++i) ASSERT_EQ(m.cart_ram[i], 0xFF) << i;
    ASSERT_NE(m.rom_info, nullptr);
}

// The int members that cpu_reset (processor) and reset (step state) set.
constexpr int gb_system::*processor_ints[] = {
    &gb_system::flag_c, &gb_system::flag_h, &gb_system::flag_z, &gb_system::halt_state,
    &gb_system::ime, &gb_system::ei_pending, &gb_system::last_stat_line, &gb_system::div_counter,
    &gb_system::timer_counter, &gb_system::lcd_counter, &gb_system::serial_counter,
    &gb_system::double_speed, &gb_system::serial_bit_period, &gb_system::quiet_clocks_left,
    &gb_system::quiet_clocks,
};
constexpr int gb_system::*step_ints[] = {
    &gb_system::button_up, &gb_system::button_down, &gb_system::button_left,
    &gb_system::button_right, &gb_system::button_a, &gb_system::button_b,
    &gb_system::button_select, &gb_system::button_start, &gb_system::vblank_first,
    &gb_system::stat_delay, &gb_system::line_render_delay, &gb_system::sprites_on_line,
    &gb_system::lcd_off_counter, &gb_system::serial_bits, &gb_system::timer_enabled,
    &gb_system::lcd_enabled, &gb_system::window_line, &gb_system::hdma_active,
    &gb_system::hdma_source, &gb_system::hdma_length, &gb_system::gdma_stall, &gb_system::hdma_dest,
};

// The int members that bank_and_shade_reset (banks) and sound_channels_reset (sound) set.
constexpr int gb_system::*bank_ints[] = {
    &gb_system::mbc_mode, &gb_system::rom_bank, &gb_system::ram_bank, &gb_system::wram_bank,
    &gb_system::vram_bank, &gb_system::rtc_mapped,
};
constexpr int gb_system::*sound_ints[] = {
    &gb_system::sound_sample_index, &gb_system::sound_buffer_pos, &gb_system::ch1_on, &gb_system::ch1_step, &gb_system::ch1_length_enable,
    &gb_system::ch1_sweep_counter, &gb_system::ch1_sweep_period, &gb_system::ch1_sweep_decrease,
    &gb_system::ch1_sweep_shift, &gb_system::ch1_env_up, &gb_system::ch1_phase,
    &gb_system::ch2_on, &gb_system::ch2_step, &gb_system::ch2_length_enable, &gb_system::ch2_volume,
    &gb_system::ch2_env_counter, &gb_system::ch2_env_period, &gb_system::ch2_env_up,
    &gb_system::ch2_phase,
    &gb_system::ch3_on, &gb_system::ch3_length_enable, &gb_system::ch3_step, &gb_system::ch3_phase,
    &gb_system::ch3_level,
    &gb_system::ch4_on, &gb_system::ch4_clock_shift, &gb_system::ch4_phase_a, &gb_system::ch4_lfsr, &gb_system::ch4_lfsr_7bit, &gb_system::ch4_spare,
    &gb_system::ch4_length_enable, &gb_system::ch4_volume, &gb_system::ch4_env_counter,
    &gb_system::ch4_env_up, &gb_system::ch4_env_period,
};
// Those that sound_channels_reset sets and the power-on register writes of sound_reset then
// change (NR52, the length registers, the NR14 trigger's envelope from NR12, NR43's step): a new
// machine holds what they are before those writes.
constexpr int gb_system::*sound_ints_of_the_registers[] = {
    &gb_system::sound_master_on, &gb_system::ch1_length, &gb_system::ch1_volume,
    &gb_system::ch1_env_counter, &gb_system::ch1_env_period, &gb_system::ch2_length,
    &gb_system::ch3_length, &gb_system::ch4_length, &gb_system::ch4_step_a,
};

// The members that cartridge_extras_reset sets.
constexpr int gb_system::*extras_ints[] = {
    &gb_system::multicart_counter, &gb_system::camera_mapped, &gb_system::rtc_latch_toggle,
    &gb_system::tama_register, &gb_system::tama_reg4, &gb_system::tama_reg5,
    &gb_system::tama_write_count, &gb_system::tama_month, &gb_system::tama_time_flags,
    &gb_system::huc3_access,
};
constexpr u8 gb_system::*extras_bytes[] = {
    &gb_system::tama_last_seconds, &gb_system::tama_reg6, &gb_system::tama_reg7,
};

// Gives every member those resets set a value that none of them leaves.
void scramble_reset_state(gb_system& m) {
    for (auto member : processor_ints) m.*member = 0x5A5A;
    for (auto member : step_ints) m.*member = 0x5A5A;
    for (auto member : bank_ints) m.*member = 0x5A5A;
    for (auto member : sound_ints) m.*member = 0x5A5A;
    for (auto member : sound_ints_of_the_registers) m.*member = 0x5A5A;
    for (auto member : extras_ints) m.*member = 0x5A5A;
    for (auto member : extras_bytes) m.*member = 0x5A;
    m.huc3_out = 0x5A5A;
    m.bank_high = m.bank_low = 0x5A5A;
    std::memset(m.bgp_shade, 2, 4);
    std::memset(m.obp0_shade, 2, 4);
    std::memset(m.obp1_shade, 2, 4);
    m.ch1_duty = m.ch2_duty = sound_wave_pattern[1];
    m.reg_a = m.reg_f = 0x5A;
    m.reg_bc = m.reg_de = m.reg_hl = m.reg_sp = m.reg_pc = 0x5A5A;
    m.flag_n = 1;
}

// ---- cpu_reset ----

TEST_F(Machine, CpuResetRegistersByHardware) {
    const struct {
        int system_type, gbc_mode;
        u8 a;
        u16 bc;
    } rows[] = {
        {0, 0, 0x01, 0x0013}, {1, 0, 0x01, 0x0013}, {5, 0, 0x01, 0x0013},  // Game Boy, Super Game Boy
        {2, 0, 0xFF, 0x0013}, {6, 0, 0xFF, 0x0013},                        // Pocket, Super Game Boy 2
        {4, 1, 0x11, 0x0013}, {0, 1, 0x11, 0x0013},                        // Color
        {2, 1, 0x11, 0x0013}, {6, 1, 0x11, 0x0013},                        // Color mode wins over 0xFF
        {3, 1, 0x11, 0x0113}, {3, 0, 0x01, 0x0113},                        // Advance, with and without Color
    };
    for (const auto& r : rows) {
        m.system_type = r.system_type;
        m.gbc_mode = r.gbc_mode;
        m.reg_a = 0;
        m.reg_bc = 0;
        m.cpu_reset();
        EXPECT_EQ(m.reg_a, r.a) << "type " << r.system_type << " Color " << r.gbc_mode;
        EXPECT_EQ(m.reg_bc, r.bc) << "type " << r.system_type << " Color " << r.gbc_mode;
    }
}

TEST_F(Machine, CpuResetCommonState) {
    scramble_reset_state(m);
    m.cpu_reset();
    EXPECT_EQ(m.reg_a, 0x01);
    EXPECT_EQ(m.reg_f, 0xB0);
    EXPECT_EQ(m.flag_z, 1);
    EXPECT_EQ(m.flag_n, 0);
    EXPECT_EQ(m.flag_h, 1);
    EXPECT_EQ(m.flag_c, 1);
    EXPECT_EQ(m.reg_bc, 0x0013);
    EXPECT_EQ(m.reg_de, 0x00D8);
    EXPECT_EQ(m.reg_hl, 0x014D);
    EXPECT_EQ(m.reg_sp, 0xFFFE);
    EXPECT_EQ(m.reg_pc, 0x0100);
    EXPECT_EQ(m.halt_state, HALT_RUNNING);
    EXPECT_EQ(m.ime, 0);
    EXPECT_EQ(m.ei_pending, 0);
    EXPECT_EQ(m.double_speed, 0);
    EXPECT_EQ(m.last_stat_line, -1);
    EXPECT_EQ(m.div_counter, 256);
    EXPECT_EQ(m.timer_counter, 1024);
    EXPECT_EQ(m.lcd_counter, 82);
    EXPECT_EQ(m.serial_counter, 0);
    EXPECT_EQ(m.serial_bit_period, 512);
    EXPECT_EQ(m.quiet_clocks_left + m.quiet_clocks, 0) << "no clocks owed to the units";
    for (auto member : step_ints) EXPECT_EQ(m.*member, 0x5A5A) << "the step state is reset's";
}

// A new machine holds what a reset leaves in the processor, the step state, the banks, the shades
// the sound channels and the cartridge extras. It differs in its N flag, bank_low and huc3_out
// (DefaultsAndZeroedMembers), and in
// the sound members that the reset's register writes set after sound_channels_reset: those hold
// sound_channels_reset's values.
TEST_F(Machine, NewMachineStartsAsAResetLeavesIt) {
    m.system_type = 1;
    scramble_reset_state(m);
    m.reset(true);
    const gb_system fresh;
    for (size_t i = 0; i < std::size(processor_ints); ++i)
        EXPECT_EQ(fresh.*processor_ints[i], m.*processor_ints[i]) << "processor_ints[" << i << "]";
    for (size_t i = 0; i < std::size(step_ints); ++i)
        EXPECT_EQ(fresh.*step_ints[i], m.*step_ints[i]) << "step_ints[" << i << "]";
    EXPECT_EQ(fresh.reg_a, m.reg_a);
    EXPECT_EQ(fresh.reg_f, m.reg_f);
    EXPECT_EQ(fresh.reg_bc, m.reg_bc);
    EXPECT_EQ(fresh.reg_de, m.reg_de);
    EXPECT_EQ(fresh.reg_hl, m.reg_hl);
    EXPECT_EQ(fresh.reg_sp, m.reg_sp);
    EXPECT_EQ(fresh.reg_pc, m.reg_pc);
    EXPECT_EQ(m.flag_n, 0);
    for (size_t i = 0; i < std::size(bank_ints); ++i)
        EXPECT_EQ(fresh.*bank_ints[i], m.*bank_ints[i]) << "bank_ints[" << i << "]";
    EXPECT_EQ(fresh.bank_high, m.bank_high);
    EXPECT_EQ(fresh.bank_low, 0);
    EXPECT_EQ(m.bank_low, 1);
    EXPECT_EQ(std::memcmp(fresh.bgp_shade, m.bgp_shade, 4), 0);
    EXPECT_EQ(std::memcmp(fresh.obp0_shade, m.obp0_shade, 4), 0);
    EXPECT_EQ(std::memcmp(fresh.obp1_shade, m.obp1_shade, 4), 0);
    for (size_t i = 0; i < std::size(sound_ints); ++i)
        EXPECT_EQ(fresh.*sound_ints[i], m.*sound_ints[i]) << "sound_ints[" << i << "]";
    EXPECT_EQ(fresh.ch1_duty, m.ch1_duty);
    EXPECT_EQ(m.ch2_duty, sound_wave_pattern[0]) << "NR21 0x3F";
    for (size_t i = 0; i < std::size(extras_ints); ++i)
        EXPECT_EQ(fresh.*extras_ints[i], m.*extras_ints[i]) << "extras_ints[" << i << "]";
    for (size_t i = 0; i < std::size(extras_bytes); ++i)
        EXPECT_EQ(fresh.*extras_bytes[i], m.*extras_bytes[i]) << "extras_bytes[" << i << "]";
    EXPECT_EQ(fresh.huc3_out, 0);
    EXPECT_EQ(m.huc3_out, 1);

    scramble_reset_state(m);
    m.sound_channels_reset();
    for (size_t i = 0; i < std::size(sound_ints_of_the_registers); ++i)
        EXPECT_EQ(fresh.*sound_ints_of_the_registers[i], m.*sound_ints_of_the_registers[i])
            << "sound_ints_of_the_registers[" << i << "]";
    EXPECT_EQ(fresh.ch2_duty, m.ch2_duty);
}

// ---- reset: mode choice ----

struct ModeCase {
    int system_type;
    bool color_game, sgb_game;
    int border;
    int gbc_mode, sgb_mode;
};

TEST_F(Machine, ResetChoosesColorAndSuperGameBoyMode) {
    const ModeCase rows[] = {
        // Automatic
        {0, true, true, 0, 1, 0},
        {0, true, true, 1, 1, 1},
        {0, true, true, 2, 0, 1},
        {0, true, false, 1, 1, 0},
        {0, false, true, 0, 0, 1},
        {0, false, true, 2, 0, 1},
        {0, false, false, 1, 0, 0},
        {9, true, true, 1, 1, 1},  // an unknown type acts as Automatic
        // Game Boy and Pocket never run either mode
        {1, true, true, 1, 0, 0},
        {2, true, true, 2, 0, 0},
        // Advance and Color
        {3, false, false, 0, 1, 0},
        {3, true, true, 1, 1, 1},
        {3, false, true, 2, 0, 1},
        {4, false, true, 0, 1, 0},
        {4, true, true, 2, 0, 1},
        // Super Game Boy and Super Game Boy 2
        {5, true, false, 0, 0, 1},
        {5, true, false, 1, 1, 1},
        {5, true, true, 2, 0, 1},
        {6, false, false, 0, 0, 1},
    };
    for (const ModeCase& r : rows) {
        prepare();
        m.system_type = r.system_type;
        game(r.color_game, r.sgb_game);
        options->gbc_sgb_border = r.border;
        m.gbc_mode = 1 - r.gbc_mode;
        border_uploaded = 1;
        m.reset(true);
        EXPECT_EQ(m.gbc_mode, r.gbc_mode) << "type " << r.system_type << " color " << r.color_game << " sgb "
                                          << r.sgb_game << " border " << r.border;
        EXPECT_EQ(sgb_mode, r.sgb_mode) << "type " << r.system_type << " color " << r.color_game << " sgb "
                                        << r.sgb_game << " border " << r.border;
        EXPECT_EQ(border_uploaded, 0);
        EXPECT_EQ(m.reg_a, r.gbc_mode ? 0x11 : (r.system_type == 2 || r.system_type == 6) ? 0xFF : 0x01);
    }
}

TEST_F(Machine, LinkedMachinesNeverRunSuperGameBoy) {
    const struct {
        bool color_game;
        int gbc_mode;
    } rows[] = {{true, 1}, {false, 0}};
    for (const auto& r : rows) {
        prepare();
        multiple_gb = 1;
        m.system_type = 5;
        game(r.color_game, true);
        m.reset(true);
        EXPECT_EQ(sgb_mode, 0);
        EXPECT_EQ(m.gbc_mode, r.gbc_mode);
        // The same rule holds for a reset that keeps the mode.
        sgb_mode = 1;
        m.gbc_mode = 0;
        m.reset(false);
        EXPECT_EQ(sgb_mode, 0);
        EXPECT_EQ(m.gbc_mode, r.gbc_mode);
    }
}

TEST_F(Machine, ResetWithoutModeChangeKeepsTheCallersModes) {
    // The Super Game Boy switch to Color mode: the caller has set the modes already.
    m.system_type = 5;
    game(true, true);
    sgb_mode = 0;
    m.gbc_mode = 1;
    border_uploaded = 1;
    m.reset(false);
    EXPECT_EQ(sgb_mode, 0);
    EXPECT_EQ(m.gbc_mode, 1);
    EXPECT_EQ(border_uploaded, 1);
    EXPECT_EQ(m.mem_map[8], m.vram_buf);  // the memory reset saw Color mode
}

TEST_F(Machine, ResetResizesOnlyWhenSuperGameBoyModeChanges) {
    const struct {
        int sgb_before;
        int system_type;
        int resizes;
        int width, height;
    } rows[] = {
        {0, 5, 1, 256, 224},
        {1, 1, 1, 160, 144},
        {1, 5, 0, 0, 0},
        {0, 1, 0, 0, 0},
    };
    for (const auto& r : rows) {
        prepare();
        sgb_mode = r.sgb_before;
        m.system_type = r.system_type;
        const int before = headless_last_resize().count;
        const int borders = headless_borders_presented();
        m.reset(true);
        EXPECT_EQ(headless_last_resize().count - before, r.resizes) << r.sgb_before << " " << r.system_type;
        if (r.resizes) {
            EXPECT_EQ(headless_last_resize().width, r.width);
            EXPECT_EQ(headless_last_resize().height, r.height);
        }
        // The border is drawn last while the machine stays a Super Game Boy.
        EXPECT_EQ(headless_borders_presented() - borders, sgb_mode ? 1 : 0);
    }
}

TEST_F(Machine, ResetClearsStepStateAndKeepsWhatItDoesNotOwn) {
    m.system_type = 1;
    scramble_reset_state(m);
    m.frame_counter = 77;
    m.pending_wy = 12;
    m.timer_period = 16;
    m.rumble_counter = 3;
    m.write_mapper = 4;
    m.cart_ram[5] = 0x12;
    frames = 9;
    emulating = 0;
    speedup = 1;
    sgb_mask = 1;
    sgb_multiplayer = 1;
    for (int& held : sensor_dir) held = 1;
    sensorX = 2100;
    m.reset(true);
    EXPECT_EQ(sensor_dir[0] + sensor_dir[1] + sensor_dir[2] + sensor_dir[3], 0) << "no tilt key held";
    EXPECT_EQ(sensorX, 2100) << "the tilt drifts back from where it was";
    sensorX = 2047;
    EXPECT_EQ(m.button_up + m.button_down + m.button_left + m.button_right, 4) << "released";
    EXPECT_EQ(m.button_a + m.button_b + m.button_select + m.button_start, 4) << "released";
    EXPECT_EQ(m.vblank_first + m.stat_delay + m.line_render_delay + m.sprites_on_line, 0);
    EXPECT_EQ(m.lcd_off_counter + m.serial_bits + m.timer_enabled, 0);
    EXPECT_EQ(m.lcd_enabled, 1);
    EXPECT_EQ(m.window_line, -1);
    EXPECT_EQ(m.hdma_active + m.hdma_source + m.hdma_length + m.gdma_stall, 0);
    EXPECT_EQ(m.hdma_dest, 0x8000);
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(emulating, 1);
    EXPECT_EQ(speedup + sgb_mask + sgb_multiplayer, 0);
    EXPECT_EQ(m.memory[0xFF40], 0x91);
    EXPECT_EQ(m.huc3_out, 1);
    // Kept across a reset:
    EXPECT_EQ(m.frame_counter, 77);
    EXPECT_EQ(m.pending_wy, 12);
    EXPECT_EQ(m.timer_period, 16);
    EXPECT_EQ(m.rumble_counter, 3);
    EXPECT_EQ(m.write_mapper, 4);
    EXPECT_EQ(m.cart_ram[5], 0x12);
}

// ---- reset: the frame-buffer clear ----

struct Buffers : Machine {
    void SetUp() override {
        Machine::SetUp();
        // 32-bit buffers are large enough for the 16-bit cases too.
        gb_system::gfx_bit_count = 32;
        ASSERT_TRUE(m.init_gfx());
    }
    void TearDown() override {
        free_color_tables();
        gb_system::gfx_bit_count = 16;
        Machine::TearDown();
    }
    static bool all(const void* buffer, u32 value, int words) {
        const u32* p = static_cast<const u32*>(buffer);
        for (int i = 0; i < words; ++i)
            if (p[i] != value) return false;
        return true;
    }
};

TEST_F(Buffers, ClearColourByMode32) {
    ASSERT_TRUE(build_color_tables(32, 0xFF0000, 0x00FF00, 0x0000FF, true));
    const struct {
        int system_type;
        bool color_game;
        u16 previous_colour0;
        u16 colour;  // 0xFFFF: native 0
    } rows[] = {
        {1, false, 0x001F, 0x001F},  // monochrome: colour 0 of the previous palette
        {1, false, 0x7FFF, 0x7FFF},
        {4, false, 0x001F, 0x7FFF},  // Color: white
        {5, false, 0x7FFF, 0xFFFF},  // Super Game Boy: native 0
    };
    for (const auto& r : rows) {
        m.system_type = r.system_type;
        game(r.color_game, false);
        m.bg_palette[0] = r.previous_colour0;
        std::memset(m.gfx_buffer1, 0xAB, 92160);
        std::memset(m.gfx_buffer2, 0xAB, 92160);
        m.reset(true);
        const u32 want = r.colour == 0xFFFF ? 0 : gfx_pal32[r.colour];
        EXPECT_TRUE(all(m.gfx_buffer1, want, 23040)) << r.system_type << " " << r.previous_colour0;
        EXPECT_TRUE(all(m.gfx_buffer2, want, 23040)) << r.system_type << " " << r.previous_colour0;
        sgb_mode = 0;
    }
}

TEST_F(Buffers, ClearColour16RepeatsThePixel) {
    ASSERT_TRUE(build_color_tables(16, 0xF800, 0x07E0, 0x001F, true));
    ASSERT_EQ(gb_system::gfx_bit_count, 16);
    m.system_type = 4;
    m.reset(true);
    const u32 pixel = gfx_pal16[0x7FFF];
    EXPECT_TRUE(all(m.gfx_buffer1, pixel | pixel << 16, 11520));
    EXPECT_TRUE(all(m.gfx_buffer2, pixel | pixel << 16, 11520));
}

TEST_F(Buffers, ResetOfTheSecondMachineLeavesTheFirstPictureAlone) {
    ASSERT_TRUE(build_color_tables(32, 0xFF0000, 0x00FF00, 0x0000FF, true));
    gb_system second;
    ASSERT_TRUE(second.init());
    ASSERT_TRUE(second.init_gfx());
    kivo_test::give_rom(second, 0x10000);
    *second.rom_info = rom_info{};
    second.system_type = 4;
    std::memset(m.gfx_buffer1, 0x5C, 92160);
    std::memset(m.gfx_buffer2, 0x5C, 92160);
    GB = &m;  // the machine addressed is still the first
    second.reset(true);
    EXPECT_TRUE(all(second.gfx_buffer1, gfx_pal32[0x7FFF], 23040));
    EXPECT_TRUE(all(m.gfx_buffer1, 0x5C5C5C5C, 23040));
    EXPECT_TRUE(all(m.gfx_buffer2, 0x5C5C5C5C, 23040));
}

TEST_F(Buffers, RealColoursAreMixedWhenTheModeChanges) {
    ASSERT_TRUE(build_color_tables(32, 0xFF0000, 0x00FF00, 0x0000FF, true));
    options->video_gbc_real_colors = true;
    m.system_type = 4;
    m.reset(true);
    EXPECT_EQ(gfx_pal32[0x7FFF], 30u << 19 | 30u << 11 | 30u << 3);
    options->video_gbc_real_colors = false;
}

TEST(MachineWithoutTables, ResetWithoutColourTablesOrBuffersIsSafe) {
    kivo_test::test_settings();
    options->video_gbc_real_colors = true;
    free_color_tables();
    gb_system m;
    ASSERT_TRUE(m.init());
    m.system_type = 4;
    GB = GB1 = &m;
    m.reset(true);  // no image either: the ROM pages read 0xFF
    EXPECT_EQ(m.readmemory(0x0100), 0xFF);
    EXPECT_EQ(m.gbc_mode, 1);
    GB = GB1 = nullptr;
}

}  // namespace
