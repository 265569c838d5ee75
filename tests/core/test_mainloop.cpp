// Step timing: LCD schedule, frame ends, divider and timer, status interrupts, serial port with
// nothing attached, halt and DMA stall, interrupt service.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "GB.h"
#include "SGB.h"
#include "colors.h"
#include "config.h"
#include "headless_host.h"
#include "headless_sound.h"
#include "host.h"
#include "support/test_support.h"

namespace {

// A machine with a ROM of NOPs. Each step pins the program counter on a NOP, so a step is
// exactly 4 processor clocks unless a test places another instruction there.
struct Machine : ::testing::Test {
    gb_system m;
    void (*saved_draw_screen)() = nullptr;

    void SetUp() override {
        kivo_test::test_settings();
        options->video_frame_skip = 0;
        options->speedup_skip_9_frames = false;
        options->video_lcd_off_clear = true;
        speedup = 0;
        sgb_mode = 0;
        sgb_mask = 0;
        sgb_multiplayer = 0;
        multiple_gb = 0;
        frames = 0;
        for (int& line : last_button_pressed) line = 1;
        for (int player = 0; player < 4; ++player) headless_set_buttons(player, 0);
        ASSERT_TRUE(m.init());
        ASSERT_TRUE(m.init_gfx());
        kivo_test::give_rom(m, 0x8000);
        GB = &m;
        saved_draw_screen = draw_screen;
        presented = 0;
        draw_screen = count_present;
        start(false);
    }
    void TearDown() override {
        draw_screen = saved_draw_screen;
        GB = nullptr;
    }

    // Post-boot registers, with mode 2 of line 0 just begun and no counter overshoot.
    void start(bool color) {
        reset_to_run_program(m, color);
        m.lcd_skip_frames = 0;
        m.vblank_first = 0;
        m.frame_counter = 0;
        m.pending_wy = -1;
        m.sound_counter = 1 << 30;  // keeps the sound unit out of these tests
        m.memory[REG_IE] = 0;
        frames = 0;
        presented = 0;
    }

    // A second machine with a ROM of NOPs, as m has, for a test that steps the two side by side.
    static void make_ready(gb_system& twin) {
        ASSERT_TRUE(twin.init());
        ASSERT_TRUE(twin.init_gfx());
        kivo_test::give_rom(twin, 0x8000);
    }
    // Post-boot state with the LCD on at mode 2 of line 0 and the sound running, for a program
    // placed at 0x0100 (g is the current machine).
    static void reset_to_run_program(gb_system& g, bool color) {
        g.gbc_mode = color;
        g.rom_info->gbc_feature = color;
        std::memset(g.memory + 0xFF00, 0, 0x100);
        g.mem_reset();
        g.cpu_reset();
        g.lcd_enabled = 1;
        g.lcd_off_counter = 0;
        g.stat_delay = 0;
        g.line_render_delay = 0;
        g.window_line = -1;
        g.gdma_stall = 0;
        g.hdma_active = 0;
        g.timer_enabled = 0;
        g.sound_counter = 94;
        g.memory[REG_LY] = 0;
        g.memory[REG_STAT] = 0x82;
        g.memory[REG_IF] = 0xE0;
        fill_gfx_buffers(0);
    }
    // Readies a second machine beside m, and resets both to run the program at 0x0100.
    void ready_pair(gb_system& twin, bool color, const u8* program, size_t size) {
        ASSERT_NO_FATAL_FAILURE(make_ready(twin));
        for (gb_system* g : {&m, &twin}) {
            GB = g;
            reset_to_run_program(*g, color);
            std::memcpy(g->rom + 0x100, program, size);
        }
    }
    // The same steps run as one batch on m and one by one on the twin.
    void run_batch_beside_steps(gb_system& twin, long steps) {
        GB = &m;
        ASSERT_EQ(m.run_until_frame_end(0x7FFFFFFF, steps), steps);
        GB = &twin;
        for (long i = 0; i < steps; ++i) twin.mainloop();
    }
    // Batches of 1 to 70224 steps in turn, each beside single steps, for at least total steps.
    void run_mixed_batches_beside_steps(gb_system& twin, long total) {
        const long batches[] = {1, 7, 100, 4099, 70224};
        for (long run = 0, round = 0; run < total; ++round) {
            const long batch = batches[round % std::size(batches)];
            ASSERT_NO_FATAL_FAILURE(run_batch_beside_steps(twin, batch));
            run += batch;
        }
    }
    void step() {
        m.reg_pc = 0x0100;
        m.mainloop();
    }
    // Runs steps for at least the given processor clocks (NOP steps of 4).
    void run(int clocks) {
        for (int c = 0; c < clocks; c += 4) step();
    }
    // Processor clocks since start(), read from the divider (which nothing here writes).
    int clocks() const { return m.memory[REG_DIV] * 256 + 256 - m.div_counter; }
    int ly() const { return m.memory[REG_LY]; }
    int mode() const { return m.memory[REG_STAT] & 3; }

    static int presented;
    static void count_present() { ++presented; }
};
int Machine::presented = 0;

struct Event {
    int clock, ly, mode;
    bool operator==(const Event&) const = default;
};

// When a countdown carries its overshoot, an event due at clock T fires in the first 4-clock step
// that reaches it.
int due(int t) { return (t + 3) / 4 * 4; }

// The schedule of one frame from mode 2 of line 0: the (LY, mode) after each transition, with the
// vertical-blank interrupt as mode 4.
std::vector<Event> frame_schedule(int start, bool color, int* end) {
    std::vector<Event> e;
    int t = start;
    for (int line = 0; line < 144; ++line) {
        t += 82;
        e.push_back({due(t), line, 3});
        t += 172;
        e.push_back({due(t), line, 0});
        t += 203;
        e.push_back({due(t), line + 1, line == 143 ? 1 : 2});
    }
    t += color ? 22 : 28;
    e.push_back({due(t), 144, 4});
    t += color ? 434 : 428;
    e.push_back({due(t), 145, 1});
    for (int line = 146; line <= 152; ++line) {
        t += 456;
        e.push_back({due(t), line, 1});
    }
    t += 456;
    e.push_back({due(t), 153, 1});
    t += 24;
    e.push_back({due(t), 0, 1});
    t += 450;
    e.push_back({due(t), 0, 2});
    *end = t;
    return e;
}

std::vector<Event> observe(Machine& f, int clocks) {
    std::vector<Event> seen;
    int last_ly = f.ly(), last_mode = f.mode();
    for (int c = 4; c <= clocks; c += 4) {
        f.step();
        if (f.m.memory[REG_IF] & 0x01) {
            seen.push_back({c, f.ly(), 4});
            f.m.memory[REG_IF] &= 0xFE;
        }
        if (f.ly() != last_ly || f.mode() != last_mode) {
            last_ly = f.ly();
            last_mode = f.mode();
            seen.push_back({c, last_ly, last_mode});
        }
    }
    return seen;
}

TEST_F(Machine, LcdFollowsTheLineAndFrameScheduleWithOvershootCarried) {
    for (bool color : {false, true}) {
        start(color);
        int end1 = 0, end2 = 0;
        std::vector<Event> expected = frame_schedule(0, color, &end1);
        const std::vector<Event> second = frame_schedule(end1, color, &end2);
        expected.insert(expected.end(), second.begin(), second.end());
        EXPECT_EQ(end1, 70386);
        const std::vector<Event> seen = observe(*this, due(end2));
        ASSERT_EQ(seen.size(), expected.size()) << "color " << color;
        for (size_t i = 0; i < seen.size(); ++i) {
            ASSERT_EQ(seen[i], expected[i]) << "color " << color << " event " << i << ": clock "
                                            << seen[i].clock << " LY " << seen[i].ly << " mode "
                                            << seen[i].mode;
        }
        EXPECT_EQ(frames, 2);
    }
}

TEST_F(Machine, VerticalBlankEntryPresentsBeforeApplyingWyAndCounting) {
    struct Seen {
        int calls = 0, wy = -1, mode = -1, frame_counter = -1, frames = -1, if_reg = -1;
    };
    static Seen seen;
    seen = Seen{};
    draw_screen = [] {
        ++seen.calls;
        seen.wy = GB->memory[REG_WY];
        seen.mode = GB->memory[REG_STAT] & 3;
        seen.frame_counter = GB->frame_counter;
        seen.frames = frames;
        seen.if_reg = GB->memory[REG_IF];
    };
    m.memory[REG_LY] = 143;
    m.memory[REG_STAT] = 0x80;  // mode 0 of line 143, about to end
    m.lcd_counter = 4;
    m.frame_counter = 6;
    m.pending_wy = 40;
    m.window_line = 20;
    step();
    EXPECT_EQ(ly(), 144);
    EXPECT_EQ(mode(), 1);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.mode, 1);
    EXPECT_EQ(seen.wy, 0) << "WY is applied after the frame is presented";
    EXPECT_EQ(seen.frame_counter, 6);
    EXPECT_EQ(seen.frames, 0);
    EXPECT_EQ(seen.if_reg & 1, 0);
    EXPECT_EQ(m.memory[REG_WY], 40);
    EXPECT_EQ(m.pending_wy, -1);
    EXPECT_EQ(m.frame_counter, 7);
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(m.window_line, -1);
    EXPECT_EQ(m.vblank_first, 1);
    EXPECT_EQ(m.memory[REG_IF] & 1, 0) << "the interrupt comes 28 clocks later";
    run(28);
    EXPECT_EQ(m.memory[REG_IF] & 1, 1);
    EXPECT_EQ(m.vblank_first, 0);
}

// The joypad test runs at the vertical-blank interrupt, on levels: a held key raises IF bit 4 at
// every frame, and once more after its release.
TEST_F(Machine, JoypadInterruptTestsTheSelectedGroupsAtVerticalBlank) {
    struct Row {
        u8 p1;
        unsigned held;
        bool raised;
    };
    const Row rows[] = {
        {0x30, HEADLESS_A, true},      {0x30, HEADLESS_DOWN, true},  // no group selected: both tested
        {0x10, HEADLESS_A, true},      {0x10, HEADLESS_RIGHT, false},
        {0x20, HEADLESS_UP, true},     {0x20, HEADLESS_START, false},
        {0x00, HEADLESS_SELECT, true}, {0x00, HEADLESS_LEFT, true},
        {0x30, 0, false},
    };
    for (const Row& r : rows) {
        start(false);
        for (int& line : last_button_pressed) line = 1;
        m.memory[REG_P1] = static_cast<u8>(0xC0 | r.p1 | 0x0F);
        headless_set_buttons(0, r.held);
        int raised = 0;
        for (int frame = 0; frame < 3; ++frame) {
            run(70386);
            raised += (m.memory[REG_IF] & 0x10) ? 1 : 0;
            m.memory[REG_IF] &= 0xEF;
        }
        EXPECT_EQ(raised, r.raised ? 3 : 0) << "P1 " << int(r.p1) << " held " << r.held;
    }
    start(false);
    for (int& line : last_button_pressed) line = 1;
    m.memory[REG_P1] = 0xFF;
    headless_set_buttons(0, HEADLESS_B);
    run(70386);
    headless_set_buttons(0, 0);
    m.memory[REG_IF] &= 0xEF;
    run(70386);
    EXPECT_EQ(m.memory[REG_IF] & 0x10, 0x10) << "once more after the release";
    m.memory[REG_IF] &= 0xEF;
    run(70386);
    EXPECT_EQ(m.memory[REG_IF] & 0x10, 0);
}

TEST_F(Machine, KeysArePolledOncePerFrameUnlessInSuperGameBoyMultiplayer) {
    const int before = headless_input_polls();
    run(2 * 70386);
    EXPECT_EQ(headless_input_polls() - before, 2);
    sgb_multiplayer = 1;
    run(2 * 70386);
    EXPECT_EQ(headless_input_polls() - before, 2);
    sgb_multiplayer = 0;
}

TEST_F(Machine, FramesAfterSwitchingTheLcdOnAreNotPresented) {
    m.lcd_skip_frames = 2;
    run(3 * 70386);
    EXPECT_EQ(frames, 3);
    EXPECT_EQ(presented, 1);
    EXPECT_EQ(m.lcd_skip_frames, 0);
}

TEST_F(Machine, FrameSkipChoosesThePresentedFramesAndClampsDamagedValues) {
    struct Row {
        int skip;
        bool speedup_9;
        int presented_of_20;
    };
    const Row rows[] = {
        {0, false, 20}, {1, false, 10}, {3, false, 5}, {9, false, 2},
        {200, false, 2},  // clamped to 9
        {-5, false, 20},  // clamped to 0
        {0, true, 2},     // speed-up with the nine-frame option
    };
    for (const Row& r : rows) {
        start(false);
        options->video_frame_skip = r.skip;
        options->speedup_skip_9_frames = r.speedup_9;
        speedup = r.speedup_9 ? 1 : 0;
        run(20 * 70386);
        EXPECT_EQ(frames, 20) << r.skip;
        EXPECT_EQ(presented, r.presented_of_20) << "frame skip " << r.skip;
    }
    speedup = 0;
}

TEST_F(Machine, LcdOffCountsLinesOf456AndEndsFramesEvery151Lines) {
    ASSERT_EQ(m.io_reg_write(REG_LCDC, 0x11), 1);
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(m.lcd_enabled, 0);
    EXPECT_EQ(ly(), 0);
    EXPECT_EQ(mode(), 0);
    frames = 0;
    int clock = 0;
    std::vector<int> line_starts;
    std::vector<int> frame_ends;
    int last_ly = 0, last_frames = 0;
    while (clock < 2 * 68856 + 8) {
        step();
        clock += 4;
        if (ly() != last_ly) {
            last_ly = ly();
            line_starts.push_back(clock);
            // The step that wraps to LY 0 still shows the mode of line 151.
            if (ly() != 0) {
                EXPECT_EQ(mode(), ly() <= 77 ? 0 : 2) << "LY " << ly();
            }
        }
        if (frames != last_frames) {
            last_frames = frames;
            frame_ends.push_back(clock);
            EXPECT_EQ(ly(), 0);
        }
    }
    ASSERT_EQ(frame_ends.size(), 2u);
    EXPECT_EQ(frame_ends[0], 68856);
    EXPECT_EQ(frame_ends[1], 2 * 68856);
    EXPECT_EQ(line_starts[0], 456);
    EXPECT_EQ(line_starts[149], 150 * 456);
    EXPECT_EQ(presented, 2) << "the LCD-off picture is presented at each period end";
    EXPECT_EQ(m.memory[REG_IF] & 1, 0) << "no vertical-blank interrupt with the LCD off";
    EXPECT_EQ(m.frame_counter, 0);
}

TEST_F(Machine, LcdOffPicturePresentedOnlyWithoutTheScreenMask) {
    m.io_reg_write(REG_LCDC, 0x11);
    sgb_mask = 1;
    run(68856);
    EXPECT_EQ(presented, 0);
    sgb_mask = 0;
    run(68856);
    EXPECT_EQ(presented, 1);
}

TEST_F(Machine, LcdSwitchedOnStartsMode2WithALongFirstCount) {
    m.io_reg_write(REG_LCDC, 0x11);
    run(1000);
    m.io_reg_write(REG_LCDC, 0x91);
    EXPECT_EQ(m.lcd_enabled, 1);
    EXPECT_EQ(mode(), 2);
    EXPECT_EQ(ly(), 0);
    EXPECT_EQ(m.lcd_counter, 350);
    EXPECT_EQ(m.lcd_skip_frames, 4);
    int clock = 0;
    while (mode() == 2) {
        step();
        clock += 4;
    }
    EXPECT_EQ(clock, 352);
}

TEST_F(Machine, DividerCountsEvery256ClocksAndAWriteKeepsItsPhase) {
    run(256 * 3);
    EXPECT_EQ(m.memory[REG_DIV], 3);
    run(100);
    m.io_reg_write(REG_DIV, 0x55);
    EXPECT_EQ(m.memory[REG_DIV], 0);
    int clock = 0;
    while (m.memory[REG_DIV] == 0) {
        step();
        clock += 4;
    }
    EXPECT_EQ(clock, 156);
}

TEST_F(Machine, TimerPeriodsAndOverflowReload) {
    struct Row {
        u8 tac;
        int period;
    };
    const Row rows[] = {{0x04, 1024}, {0x05, 16}, {0x06, 64}, {0x07, 256}};
    for (const Row& r : rows) {
        start(false);
        m.memory[REG_TIMA] = 0;
        m.io_reg_write(REG_TAC, r.tac);
        run(r.period * 5);
        EXPECT_EQ(m.memory[REG_TIMA], 5) << "TAC " << int(r.tac);
    }
    start(false);
    m.memory[REG_TIMA] = 0xFE;
    m.memory[REG_TMA] = 0xAB;
    m.io_reg_write(REG_TAC, 0x05);
    run(16);
    EXPECT_EQ(m.memory[REG_TIMA], 0xFF);
    EXPECT_EQ(m.memory[REG_IF] & 0x04, 0);
    run(16);
    EXPECT_EQ(m.memory[REG_TIMA], 0xAB);
    EXPECT_EQ(m.memory[REG_IF] & 0x04, 0x04);
    m.io_reg_write(REG_TAC, 0x01);  // stopped
    run(1024);
    EXPECT_EQ(m.memory[REG_TIMA], 0xAB);
}

TEST_F(Machine, TimerAdvancesAtMostOncePerStepAndCatchesUpLater) {
    // LD (0xC000),SP: 20 clocks, longer than the 16-clock timer period.
    m.rom[0x100] = 0x08;
    m.rom[0x101] = 0x00;
    m.rom[0x102] = 0xC0;
    m.memory[REG_TIMA] = 0;
    m.io_reg_write(REG_TAC, 0x05);
    for (int i = 0; i < 10; ++i) step();
    EXPECT_EQ(m.memory[REG_TIMA], 10) << "200 clocks, but one increment per step";
    m.rom[0x100] = 0x00;
    run(200);
    EXPECT_EQ(m.memory[REG_TIMA], 25) << "400 clocks in all: the overshoot was carried";
}

TEST_F(Machine, DoubleSpeedRunsTheProcessorUnitsTwiceAsFastAsTheLcd) {
    m.double_speed = 1;
    m.io_reg_write(REG_TAC, 0x05);
    for (int i = 0; i < 64; ++i) step();  // 256 processor clocks, 128 on the LCD's scale
    EXPECT_EQ(m.memory[REG_DIV], 1);
    EXPECT_EQ(m.memory[REG_TIMA], 16);
    EXPECT_EQ(ly(), 0);
    EXPECT_EQ(mode(), 3) << "82 LCD clocks of mode 2 have passed, not 256";
}

TEST_F(Machine, LycInterruptComes36ClocksIntoMode2OfItsLine) {
    m.memory[REG_LYC] = 10;
    m.memory[REG_STAT] = 0x80 | 0x40 | 2;
    int clock = 0, mode2_start = -1, raised = -1;
    while (clock < 20 * 457 && raised < 0) {
        step();
        clock += 4;
        if (ly() == 10 && mode() == 2 && mode2_start < 0) mode2_start = clock;
        if (m.memory[REG_IF] & 0x02) raised = clock;
    }
    ASSERT_GT(mode2_start, 0);
    // Counted from the start of the step in which mode 2 begins.
    EXPECT_EQ(raised - (mode2_start - 4), 36);
    EXPECT_EQ(m.last_stat_line, 10);
}

TEST_F(Machine, StatusInterruptsAreRaisedAtMostOncePerLine) {
    struct Row {
        u8 stat_selects;
        u8 lyc;
        int lines_with_interrupt;  // of lines 1-100
    };
    const Row rows[] = {
        {0x20, 200, 100},  // mode 2 of every line
        {0x60, 50, 1},     // mode 2 with LYC: only the LYC line
        {0x48, 50, 100},   // HBlank and LYC: one each line, the LYC line too
        {0x08, 200, 100},  // HBlank only
    };
    for (const Row& r : rows) {
        start(false);
        m.memory[REG_LYC] = r.lyc;
        m.memory[REG_STAT] = static_cast<u8>(0x82 | r.stat_selects);
        std::vector<int> per_line(154, 0);
        while (!(ly() == 101 && mode() == 2)) {
            step();
            if (m.memory[REG_IF] & 0x02) {
                ++per_line[ly()];
                m.memory[REG_IF] &= 0xFD;
            }
        }
        int lines = 0;
        for (int l = 1; l <= 100; ++l) {
            EXPECT_LE(per_line[l], 1) << "selects " << int(r.stat_selects) << " line " << l;
            lines += per_line[l] ? 1 : 0;
        }
        EXPECT_EQ(lines, r.lines_with_interrupt) << "selects " << int(r.stat_selects);
    }
}

TEST_F(Machine, ColorRaisesALateHBlankInterruptAfterLine153) {
    start(true);
    m.memory[REG_STAT] = 0x80 | 0x08 | 1;
    m.memory[REG_LY] = 152;
    m.lcd_counter = 4;
    m.memory[REG_LYC] = 200;
    step();
    ASSERT_EQ(ly(), 153);
    EXPECT_EQ(m.stat_delay, 317 - 4) << "the delay already counts the step that set it";
    int clock = 4;
    while (!(m.memory[REG_IF] & 0x02) && clock < 2000) {
        step();
        clock += 4;
    }
    EXPECT_EQ(clock, 320);  // 317 clocks, in whole steps; 296 of them into LY 0
    EXPECT_EQ(ly(), 0);
    EXPECT_EQ(mode(), 1);
    EXPECT_EQ(m.last_stat_line, 0);
}

TEST_F(Machine, PendingStatusDelayFiresAfterTheLcdIsSwitchedOff) {
    m.memory[REG_LY] = 5;
    m.stat_delay = 36;
    m.io_reg_write(REG_LCDC, 0x11);
    run(36);
    EXPECT_EQ(m.memory[REG_IF] & 0x02, 0x02);
    EXPECT_EQ(m.stat_delay, 0);
}

TEST_F(Machine, LateWindowLineIsDrawnAfterMode0Begins) {
    m.memory[REG_LYC] = 0;
    m.memory[REG_WY] = 135;
    m.lcd_counter = 2;  // the step overshoots mode 2's end by 2
    step();
    ASSERT_EQ(mode(), 3);
    // 180 plus the overshoot of 2, less the 4 clocks of the step that set it.
    EXPECT_EQ(m.line_render_delay, 178);
    m.memory[REG_WY] = 0;
    while (mode() != 2) step();
    while (mode() != 3) step();
    EXPECT_EQ(m.line_render_delay, 65 - 4);
}

// The line is drawn 65 clocks after the start of the step that enters mode 3, not after the
// transition itself: with mode 3 beginning at clock 20 in both rows, a 20-clock step that spans
// the transition has the line drawn 16 clocks earlier than 4-clock steps do. Whatever defers or
// reschedules the transition must keep this, or a raster write near the draw lands differently.
TEST_F(Machine, DeferredLineCountsFromTheStepThatEntersMode3) {
    struct Row {
        bool long_first_step;
        int drawn_at;
    };
    for (const Row row : {Row{false, 84}, Row{true, 68}}) {
        SCOPED_TRACE(row.long_first_step);
        start(false);
        m.lcd_counter = 20;  // mode 3 begins 20 clocks from now
        // LD (0xC000),SP: 20 clocks.
        m.rom[0x100] = row.long_first_step ? 0x08 : 0x00;
        m.rom[0x101] = 0x00;
        m.rom[0x102] = 0xC0;
        step();
        m.rom[0x100] = 0x00;
        bool armed = m.line_render_delay != 0;
        int drawn_at = -1;
        while (clocks() < 200 && drawn_at < 0) {
            step();
            if (m.line_render_delay != 0) armed = true;
            if (armed && m.line_render_delay == 0) drawn_at = clocks();
        }
        EXPECT_EQ(drawn_at, row.drawn_at);
        EXPECT_EQ(mode(), 3);
    }
}

TEST_F(Machine, SerialTransferWithNothingAttachedCompletesWith0xFF) {
    struct Row {
        bool color;
        int double_speed;
        u8 sc;
        int clocks;
    };
    const Row rows[] = {
        {false, 0, 0x81, 4096},
        {false, 0, 0x83, 4096},  // the fast clock exists only on Color hardware
        {true, 0, 0x83, 128},
        {true, 0, 0x81, 4096},
        {true, 1, 0x83, 128},  // processor clocks: half the time on the LCD's scale
        {true, 1, 0x81, 4096},
    };
    for (const Row& r : rows) {
        start(r.color);
        connected_device = 0;
        reset_devices();
        m.double_speed = r.double_speed;
        m.io_reg_write(REG_SB, 0x42);
        m.io_reg_write(REG_SC, r.sc);
        int clock = 0;
        while ((m.memory[REG_SC] & 0x80) && clock < 10000) {
            EXPECT_EQ(m.memory[REG_IF] & 0x08, 0);
            step();
            clock += 4;
        }
        EXPECT_EQ(clock, r.clocks) << "color " << r.color << " SC " << int(r.sc);
        EXPECT_EQ(m.memory[REG_SB], 0xFF);
        EXPECT_EQ(m.memory[REG_SC], r.sc & 0x7F);
        EXPECT_EQ(m.memory[REG_IF] & 0x08, 0x08);
        EXPECT_EQ(m.serial_counter, 0);
    }
}

TEST_F(Machine, SerialTransferOnTheExternalClockWaitsForEver) {
    m.io_reg_write(REG_SB, 0x42);
    m.io_reg_write(REG_SC, 0x80);
    run(100000);
    EXPECT_EQ(m.memory[REG_SC], 0x80);
    EXPECT_EQ(m.memory[REG_SB], 0x42);
    EXPECT_EQ(m.memory[REG_IF] & 0x08, 0);
}

TEST_F(Machine, InterruptServicePushesPcAndJumpsToTheLowestPendingVector) {
    struct Row {
        u8 pending;
        u16 vector;
        u8 left;
    };
    const Row rows[] = {
        {0x1F, 0x40, 0x1E}, {0x1E, 0x48, 0x1C}, {0x14, 0x50, 0x10}, {0x18, 0x58, 0x10}, {0x10, 0x60, 0x00},
    };
    for (const Row& r : rows) {
        start(false);
        m.memory[REG_IE] = 0x1F;
        m.memory[REG_IF] = static_cast<u8>(0xE0 | r.pending);
        m.ime = 1;
        step();  // the NOP at 0x100 runs, then the interrupt is served
        EXPECT_EQ(m.reg_pc, r.vector);
        EXPECT_EQ(m.ime, 0);
        EXPECT_EQ(m.memory[REG_IF], 0xE0 | r.left);
        EXPECT_EQ(m.reg_sp, 0xFFFC);
        EXPECT_EQ(m.memory[0xFFFD], 0x01);
        EXPECT_EQ(m.memory[0xFFFC], 0x01);
    }
}

TEST_F(Machine, InterruptPushOntoIeIsCountedBeforeThePendingBitsAreRead) {
    m.memory[REG_IE] = 0x04;
    m.memory[REG_IF] = 0xE4;
    m.reg_sp = 0x0000;
    m.ime = 1;
    step();  // pushes 0x0101: the high byte lands on IE and leaves only bit 0 enabled
    EXPECT_EQ(m.memory[REG_IE], 0x01);
    EXPECT_EQ(m.reg_sp, 0xFFFE);
    EXPECT_EQ(m.reg_pc, 0x0101) << "nothing is pending any more: no jump";
    EXPECT_EQ(m.ime, 0);
    EXPECT_EQ(m.memory[REG_IF], 0xE4);
}

TEST_F(Machine, EiTakesEffectAfterTheInterruptTestOfItsStep) {
    m.memory[REG_IE] = 0x01;
    m.memory[REG_IF] = 0xE1;
    m.ei_pending = 1;
    step();
    EXPECT_EQ(m.ime, 1);
    EXPECT_EQ(m.ei_pending, 0);
    EXPECT_EQ(m.reg_pc, 0x0101);
    step();
    EXPECT_EQ(m.reg_pc, 0x0040);
}

TEST_F(Machine, HaltWithImeOffWaitsForAnEnabledRequestAndGoesOnWithoutService) {
    m.memory[REG_IE] = 0x04;
    m.memory[REG_TIMA] = 0xF0;
    m.io_reg_write(REG_TAC, 0x05);  // overflows after 16 x 16 clocks
    m.halt_state = HALT_WAITING;
    m.reg_pc = 0x0200;
    while (m.halt_state == HALT_WAITING && clocks() < 4096) {
        m.mainloop();
        if (m.halt_state == HALT_WAITING) {
            EXPECT_EQ(m.reg_pc, 0x0200) << "no instruction runs while halted";
        }
    }
    EXPECT_EQ(clocks(), 256 + 4) << "the step after the request runs the next instruction";
    EXPECT_EQ(m.reg_pc, 0x0201);
    EXPECT_EQ(m.memory[REG_IF] & 0x04, 0x04) << "the request is not served";
    EXPECT_EQ(m.ime, 0);
    EXPECT_EQ(m.reg_sp, 0xFFFE);
}

TEST_F(Machine, HaltWithImeOnEndsThroughTheInterruptService) {
    m.memory[REG_IE] = 0x01;
    m.halt_state = HALT_HALTED;
    m.ime = 1;
    m.reg_pc = 0x0200;
    int steps = 0;
    while (m.halt_state == HALT_HALTED && steps < 20000) {
        m.mainloop();
        ++steps;
    }
    EXPECT_EQ(m.reg_pc, 0x0040);
    EXPECT_EQ(m.memory[0xFFFC], 0x00);
    EXPECT_EQ(m.memory[0xFFFD], 0x02);
    m.halt_state = HALT_HALTED;
    m.ime = 0;
    m.memory[REG_IF] = 0xE1;
    m.reg_pc = 0x0200;
    run(1000);
    EXPECT_EQ(m.halt_state, HALT_HALTED) << "with IME off only a reset ends this halt";
}

// A halted machine's batch runs its quiet idle steps at once. Beside plain steps, which take
// every idle step alone, it shows the same state after every batch: every countdown fires at the
// same step.
TEST_F(Machine, HaltedIdleStepsRunAtOnceWithTheSameResult) {
    for (int scenario = 0; scenario < 4; ++scenario) {
        gb_system twin;
        ASSERT_NO_FATAL_FAILURE(make_ready(twin));
        gb_system* const pair[2] = {&m, &twin};
        for (gb_system* g : pair) {
            GB = g;
            g->gbc_mode = scenario == 3;
            g->rom_info->gbc_feature = scenario == 3;
            g->mem_reset();
            g->rom[0x100] = 0x76;  // HALT
            g->rom[0x101] = 0x18;  // JR -3
            g->rom[0x102] = 0xFD;
            for (u16 v : {0x40, 0x48, 0x50, 0x60}) g->rom[v] = 0xD9;  // RETI
            // The serial handler starts the next transfer: LD A,0x81; LDH (0x02),A; RETI.
            g->rom[0x58] = 0x3E;
            g->rom[0x59] = 0x81;
            g->rom[0x5A] = 0xE0;
            g->rom[0x5B] = 0x02;
            g->rom[0x5C] = 0xD9;
            g->reg_pc = 0x100;
            g->reg_sp = 0xDFF0;
            g->ime = 1;
            g->halt_state = HALT_RUNNING;
            g->sound_counter = 94;
            g->lcd_off_counter = 0;
            g->lcd_enabled = 1;
            g->double_speed = 0;
            g->memory[REG_IE] = 0x0F;
            g->memory[REG_IF] = 0xE0;
            g->memory[REG_LYC] = 70;
            g->io_reg_write(REG_STAT, 0x48);
            g->io_reg_write(REG_TAC, scenario == 1 ? 0x04 : 0x05);
            g->io_reg_write(REG_SC, 0x81);
            if (scenario == 2) g->io_reg_write(REG_LCDC, 0x11);
            if (scenario == 3) g->double_speed = 1;
        }
        // Batches of many sizes, whose idle steps run at once, beside plain steps.
        const long batches[] = {1, 3, 100, 4099, 20000};
        for (long total = 0, round = 0; total < 3 * 70386 / 4; ++round) {
            const long batch = batches[round % std::size(batches)];
            ASSERT_NO_FATAL_FAILURE(run_batch_beside_steps(twin, batch));
            total += batch;
            const std::string at = "scenario " + std::to_string(scenario) + ", step " + std::to_string(total);
            const u16 regs[] = {REG_LY, REG_STAT, REG_IF, REG_TIMA, REG_DIV, REG_SB, REG_SC};
            for (u16 r : regs) ASSERT_EQ(m.memory[r], twin.memory[r]) << at << " register " << std::hex << r;
            ASSERT_EQ(m.reg_pc, twin.reg_pc) << at;
            const int mine[] = {m.halt_state, m.lcd_counter, m.lcd_off_counter, m.timer_counter,
                                m.sound_counter, m.serial_counter, m.stat_delay, m.line_render_delay};
            const int theirs[] = {twin.halt_state, twin.lcd_counter, twin.lcd_off_counter, twin.timer_counter,
                                  twin.sound_counter, twin.serial_counter, twin.stat_delay, twin.line_render_delay};
            for (int i = 0; i < 8; ++i) ASSERT_EQ(mine[i], theirs[i]) << at << " counter " << i;
        }
        GB = &m;
        start(false);
    }
}

// Within a batch the units are charged, and interrupts tested, only when something may have
// changed. A program that restarts the timer and the serial port, turns the LCD off and on, halts,
// stores SP over SC, (in Color mode) switches speed, and requests interrupts by writing IF, STAT
// and LYC runs in batches of many sizes next to a copy that steps one mainloop() at a time; after
// every batch both hold the same registers, countdowns, picture and sound. It also plays a short
// note and reads NR52, and reads DIV, whose ticks are owed within a batch until something reads it.
TEST_F(Machine, BatchesChargeTheUnitsAsSingleStepsDo) {
    headless_sound_reset();
    ASSERT_TRUE(headless_sound_open(false));
    options->sound_on = 1;
    current_gb = 1;
    // Lines are drawn only with a colour table, so that the frames compared below hold pictures.
    ASSERT_EQ(gb_system::gfx_bit_count, 16);
    ASSERT_TRUE(build_color_tables(16, 0x001F, 0x03E0, 0x7C00));
    static const u8 program[] = {
        0x31, 0xFE, 0xDF,  // 0100 LD SP,0xDFFE
        0x3E, 0x07,        // 0103 LD A,0x07
        0xE0, 0xFF,        // 0105 LDH (IE),A: vertical blank, status and timer
        0xFB,              // 0107 EI
        0x3E, 0x81,        // 0108 loop: LD A,0x81
        0xE0, 0x02,        // 010A LDH (SC),A: a transfer on the internal clock
        0x3E, 0x05,        // 010C LD A,0x05
        0xE0, 0x07,        // 010E LDH (TAC),A: timer on, 16 clocks
        0x06, 0x40,        // 0110 LD B,0x40
        0x05,              // 0112 DEC B
        0x20, 0xFD,        // 0113 JR NZ,0x0112
        0xF0, 0x04,        // 0115 LDH A,(DIV): after a quiet stretch
        0xE0, 0x80,        // 0117 LDH (0x80),A: the divider as read, kept in high RAM
        0x76,              // 0119 HALT until an interrupt
        0x0D,              // 011A DEC C
        0x20, 0x0E,        // 011B JR NZ,0x012B: the LCD goes off and on every 32nd pass
        0x0E, 0x20,        // 011D LD C,0x20
        0x3E, 0x00,        // 011F LD A,0x00
        0xE0, 0x40,        // 0121 LDH (LCDC),A
        0x00, 0x00, 0x00, 0x00,
        0x3E, 0x91,        // 0127 LD A,0x91
        0xE0, 0x40,        // 0129 LDH (LCDC),A
        0x3E, 0x06,        // 012B LD A,0x06
        0xE0, 0x07,        // 012D LDH (TAC),A: 64 clocks
        0x31, 0x81, 0xC0,  // 012F LD SP,0xC081
        0x08, 0x02, 0xFF,  // 0132 LD (SC),SP: a transfer started past the register rules
        0x31, 0xFE, 0xDF,  // 0135 LD SP,0xDFFE
        0x3E, 0x01,        // 0138 LD A,0x01
        0xE0, 0x4D,        // 013A LDH (KEY1),A
        0x10, 0x00,        // 013C STOP: Color hardware switches speed
        0xF3,              // 013E DI
        0x3E, 0x04,        // 013F LD A,0x04
        0xE0, 0x0F,        // 0141 LDH (IF),A: a timer request, served once EI takes effect
        0xFB,              // 0143 EI
        0x00,              // 0144 NOP
        0x3E, 0x04,        // 0145 LD A,0x04
        0xE0, 0x0F,        // 0147 LDH (IF),A: with IME on, served at once
        0x3E, 0x48,        // 0149 LD A,0x48
        0xE0, 0x41,        // 014B LDH (STAT),A: status interrupts on HBlank and LY = LYC
        0xF0, 0x44,        // 014D LDH A,(LY)
        0xE0, 0x45,        // 014F LDH (LYC),A: a coincidence at once
        0x3E, 0x3F,        // 0151 LD A,0x3F
        0xE0, 0x11,        // 0153 LDH (NR11),A: channel 1 lasts 1/256 s
        0x3E, 0xF0,        // 0155 LD A,0xF0
        0xE0, 0x12,        // 0157 LDH (NR12),A
        0x3E, 0xC0,        // 0159 LD A,0xC0
        0xE0, 0x14,        // 015B LDH (NR14),A: triggered, its length counting
        0xF0, 0x26,        // 015D LDH A,(NR52)
        0xE0, 0x81,        // 015F LDH (0x81),A: the channels' status as read
        0x18, 0xA5,        // 0161 JR 0x0108
    };
    // The timer's handler requests the vertical-blank interrupt, served as its RETI ends.
    static const u8 timer_handler[] = {0x3E, 0x01, 0xE0, 0x0F, 0xD9};
    const long batches[] = {1, 2, 3, 5, 17, 64, 250, 1000, 4099};
    for (const bool color : {false, true}) {
        bool switched = false;
        gb_system twin;
        ASSERT_NO_FATAL_FAILURE(make_ready(twin));
        gb_system* const pair[2] = {&m, &twin};
        for (gb_system* g : pair) {
            GB = g;
            reset_to_run_program(*g, color);
            g->sound_reset();
            std::memset(g->channel_samples, 0, sizeof g->channel_samples);
            std::memcpy(g->rom + 0x100, program, sizeof program);
            for (u16 v : {0x40, 0x48, 0x58}) g->rom[v] = 0xD9;  // RETI
            std::memcpy(g->rom + 0x50, timer_handler, sizeof timer_handler);
        }
        const size_t frame_bytes = 160 * 144 * static_cast<size_t>(gb_system::gfx_bit_count / 8);
        long total = 0;
        for (int round = 0; total < 300000; ++round) {
            const long batch = batches[round % std::size(batches)];
            ASSERT_NO_FATAL_FAILURE(run_batch_beside_steps(twin, batch));
            total += batch;
            const std::string at = std::string(color ? "Color" : "Game Boy") + ", step " + std::to_string(total);
            ASSERT_EQ(0, std::memcmp(m.memory + 0xFF00, twin.memory + 0xFF00, 0x100)) << at;
            ASSERT_EQ(m.reg_pc, twin.reg_pc) << at;
            const int mine[] = {m.div_counter, m.timer_counter, m.lcd_counter, m.lcd_off_counter,
                                m.serial_counter, m.line_render_delay, m.stat_delay, m.sound_counter,
                                m.double_speed, m.halt_state, m.ime, m.quiet_clocks - m.quiet_clocks_left,
                                m.reg_a, m.reg_bc, m.reg_de, m.reg_hl, m.reg_sp,
                                m.flag_z, m.flag_n, m.flag_h, m.flag_c};
            const int theirs[] = {twin.div_counter, twin.timer_counter, twin.lcd_counter, twin.lcd_off_counter,
                                  twin.serial_counter, twin.line_render_delay, twin.stat_delay, twin.sound_counter,
                                  twin.double_speed, twin.halt_state, twin.ime, twin.quiet_clocks - twin.quiet_clocks_left,
                                  twin.reg_a, twin.reg_bc, twin.reg_de, twin.reg_hl, twin.reg_sp,
                                  twin.flag_z, twin.flag_n, twin.flag_h, twin.flag_c};
            for (size_t i = 0; i < std::size(mine); ++i) ASSERT_EQ(mine[i], theirs[i]) << at << ", value " << i;
            ASSERT_EQ(0, std::memcmp(m.current_frame, twin.current_frame, frame_bytes)) << at;
            ASSERT_EQ(0, std::memcmp(m.sound_buffer, twin.sound_buffer, sizeof m.sound_buffer)) << at;
            ASSERT_EQ(m.sound_sample_index, twin.sound_sample_index) << at;
            ASSERT_EQ(0, std::memcmp(m.channel_samples, twin.channel_samples, sizeof m.channel_samples)) << at;
            switched |= m.double_speed != 0;
        }
        EXPECT_EQ(switched, color) << "the program switches speed on Color hardware only";
        GB = &m;
    }
    free_color_tables();
    headless_sound_close();
    headless_sound_reset();
    start(false);
}

// The status interrupts come from the LCD's events and the status delay, which a batch charges
// in its short way through the visible lines and the vertical blank's later lines. A program
// selects one source, and its handler notes LY at each interrupt in work RAM; in batches the
// notes, the count and the registers are what single steps give.
TEST_F(Machine, StatusInterruptsComeInBatchesOnTheLinesSingleStepsGive) {
    struct Case {
        const char* name;
        bool color;
        u8 stat, lyc;
    };
    static const Case cases[] = {
        {"LY = LYC on a visible line, 36 clocks into mode 2", false, 0x40, 40},
        {"LY = LYC in the vertical blank", false, 0x40, 148},
        {"LY = LYC at line 153", true, 0x40, 153},
        {"LY = LYC at line 0 as line 153 ends", false, 0x40, 0},
        {"HBlank, late after line 153 in Color mode", true, 0x08, 200},
        {"HBlank on Game Boy hardware", false, 0x08, 200},
        {"the vertical blank", false, 0x10, 200},
    };
    static const u8 handler[] = {
        0x14,        // 0048 INC D: one more interrupt
        0xF0, 0x44,  // 0049 LDH A,(LY)
        0x22,        // 004B LD (HL+),A: its line noted
        0xD9,        // 004C RETI
    };
    const long batches[] = {1, 5, 64, 1000, 4099, 70224};
    for (const Case& c : cases) {
        const u8 program[] = {
            0x3E, c.stat, 0xE0, 0x41,  // 0100 STAT: the selected source
            0x3E, c.lyc, 0xE0, 0x45,   // 0104 LYC
            0x3E, 0x02, 0xE0, 0xFF,    // 0108 IE: status
            0x21, 0x00, 0xC0,          // 010C LD HL,0xC000
            0x31, 0xFE, 0xDF,          // 010F LD SP,0xDFFE
            0xFB,                      // 0112 EI
            0x04,                      // 0113 INC B
            0x18, 0xFD,                // 0114 JR 0x0113
        };
        gb_system twin;
        ASSERT_NO_FATAL_FAILURE(ready_pair(twin, c.color, program, sizeof program));
        for (gb_system* g : {&m, &twin}) {
            std::memcpy(g->rom + 0x48, handler, sizeof handler);
            std::memset(g->mem_map[0xC], 0, 0x1000);
        }
        for (long total = 0, round = 0; total < 60000; ++round) {
            const long batch = batches[round % std::size(batches)];
            ASSERT_NO_FATAL_FAILURE(run_batch_beside_steps(twin, batch));
            total += batch;
            ASSERT_EQ(m.reg_de, twin.reg_de) << c.name << ", step " << total;
            ASSERT_EQ(m.reg_bc, twin.reg_bc) << c.name << ", step " << total;
            ASSERT_EQ(m.stat_delay, twin.stat_delay) << c.name << ", step " << total;
            ASSERT_EQ(m.lcd_counter, twin.lcd_counter) << c.name << ", step " << total;
        }
        GB = &m;
        EXPECT_GE(twin.reg_hl - 0xC000, 6) << c.name << ": at least one interrupt a frame";
        EXPECT_EQ(0, std::memcmp(m.mem_map[0xC], twin.mem_map[0xC], 0x1000)) << c.name << ": the lines noted";
    }
    start(false);
}

// A line is drawn from video RAM as it stands on the step its draw is due. The program changes a
// tile row byte every other step through plain stores, which settle nothing and so never make a
// step charge the units: a batch that drew a line at another step than single steps do shows
// other pixels.
TEST_F(Machine, BatchesDrawEachLineOnTheStepSingleStepsDo) {
    static const u8 program[] = {
        0x3E, 0x91, 0xE0, 0x40,  // 0100 LD A,0x91; LDH (LCDC),A: the LCD and the background on
        0x3E, 0xE4, 0xE0, 0x47,  // 0104 LD A,0xE4; LDH (BGP),A: four shades
        0x21, 0x00, 0x80,        // 0108 LD HL,0x8000: tile 0's first row, shown on every eighth line
        0x34,                    // 010B INC (HL)
        0x18, 0xFD,              // 010C JR 0x010B
    };
    const long batches[] = {4099, 70224, 1000, 100000};
    // Lines are drawn only with a colour table: a 5-5-5 one at 16 bits.
    ASSERT_EQ(gb_system::gfx_bit_count, 16);
    ASSERT_TRUE(build_color_tables(16, 0x001F, 0x03E0, 0x7C00));
    const size_t frame_bytes = 160 * 144 * static_cast<size_t>(gb_system::gfx_bit_count / 8);
    for (const bool color : {false, true}) {
        gb_system twin;
        ASSERT_NO_FATAL_FAILURE(ready_pair(twin, color, program, sizeof program));
        long total = 0;
        for (const long batch : batches) {
            ASSERT_NO_FATAL_FAILURE(run_batch_beside_steps(twin, batch));
            total += batch;
            const std::string at = std::string(color ? "Color" : "Game Boy") + ", step " + std::to_string(total);
            ASSERT_EQ(m.memory[0x8000], twin.memory[0x8000]) << at;
            ASSERT_EQ(0, std::memcmp(m.current_frame, twin.current_frame, frame_bytes)) << at;
        }
        GB = &m;
    }
    free_color_tables();
}

// STOP's speed switch takes effect on the step it runs: the clocks the steps before it gathered
// count at the old speed, as single steps count them. The program arms the switch (a register
// write, which charges the units), runs NOPs whose clocks a batch gathers, and switches, over and
// over.
TEST_F(Machine, TheSpeedSwitchCountsTheClocksBeforeItAtTheOldSpeed) {
    static const u8 program[] = {
        0x3E, 0x01, 0xE0, 0x4D,                          // 0100 LD A,1; LDH (KEY1),A: arm the switch
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0104 NOP x 8
        0x10, 0x00,                                      // 010C STOP: the switch
        0x18, 0xF0,                                      // 010E JR 0x0100
    };
    gb_system twin;
    ASSERT_NO_FATAL_FAILURE(ready_pair(twin, true, program, sizeof program));
    long total = 0;
    for (const long batch : {1L, 7L, 100L, 4099L, 70224L, 70224L}) {
        ASSERT_NO_FATAL_FAILURE(run_batch_beside_steps(twin, batch));
        total += batch;
        const std::string at = "step " + std::to_string(total);
        ASSERT_EQ(m.double_speed, twin.double_speed) << at;
        ASSERT_EQ(m.lcd_counter, twin.lcd_counter) << at;
        ASSERT_EQ(m.memory[REG_LY], twin.memory[REG_LY]) << at;
        ASSERT_EQ(m.memory[REG_STAT], twin.memory[REG_STAT]) << at;
        ASSERT_EQ(m.div_counter, twin.div_counter) << at;
        ASSERT_EQ(m.memory[REG_DIV], twin.memory[REG_DIV]) << at;
        ASSERT_EQ(m.reg_pc, twin.reg_pc) << at;
    }
    GB = &m;
}

// A halt or a stall that a program begins in the middle of a batch idles the batch's steps as it
// idles single steps: the program counts in B once it goes on, so that an instruction run in
// place of an idle step, or a byte read once too few, shows in B and PC after the same steps.
// The NOPs put each HALT a few steps after the register write that charges the units.
TEST_F(Machine, HaltsAndStallsBegunWithinABatchIdleAsSingleStepsDo) {
    struct Case {
        const char* name;
        bool color;
        std::vector<u8> program;  // at 0x0100; the part before the HALT or the DMA sets it up
        bool goes_on;             // the program gets past the HALT or the DMA
    };
    const Case cases[] = {
        {"HALT with IME off waits for the timer",
         false,
         {0x3E, 0x04, 0xE0, 0xFF,  // LD A,0x04; LDH (IE),A
          0x3E, 0x05, 0xE0, 0x07,  // LD A,0x05; LDH (TAC),A: the timer at 16 clocks
          0x00, 0x00, 0x76,        // NOP; NOP; HALT
          0x04, 0x18, 0xFD},       // INC B; JR -3
         true},
        {"HALT with IME off and a request pending reads the next byte twice",
         false,
         {0x3E, 0x04, 0xE0, 0xFF, 0xE0, 0x0F,  // IE and IF: the timer requested
          0x00, 0x00, 0x76,                    // NOP; NOP; HALT
          0x04, 0x18, 0xFD},                   // INC B; JR -3
         true},
        {"HALT with IME off and nothing enabled never ends",
         false,
         {0xAF, 0xE0, 0xFF,  // XOR A; LDH (IE),A
          0x00, 0x00, 0x76,  // NOP; NOP; HALT
          0x04, 0x18, 0xFD},
         false},
        {"general DMA stalls the processor",
         true,
         {0x3E, 0xC0, 0xE0, 0x51, 0xAF, 0xE0, 0x52,  // source 0xC000
          0xE0, 0x53, 0xE0, 0x54,                    // destination 0x8000
          0x3E, 0x07, 0xE0, 0x55,                    // LDH (HDMA5),A: 8 blocks, at once
          0x04, 0x18, 0xFD},
         true},
    };
    const long batches[] = {40, 1, 2, 3, 7, 600};  // the first reaches past the HALT or the DMA
    for (const Case& c : cases) {
        gb_system twin;
        ASSERT_NO_FATAL_FAILURE(make_ready(twin));
        for (gb_system* g : {&m, &twin}) {
            GB = g;
            reset_to_run_program(*g, c.color);
            std::memcpy(g->rom + 0x100, c.program.data(), c.program.size());
            g->reg_bc = 0;
        }
        for (int round = 0; round < 60; ++round) {
            const long batch = batches[round % std::size(batches)];
            GB = &m;
            ASSERT_EQ(m.run_until_frame_end(0x7FFFFFFF, batch), batch) << c.name;
            GB = &twin;
            for (long i = 0; i < batch; ++i) twin.mainloop();
            const std::string at = std::string(c.name) + ", round " + std::to_string(round);
            ASSERT_EQ(m.reg_pc, twin.reg_pc) << at;
            ASSERT_EQ(m.reg_bc, twin.reg_bc) << at;
            ASSERT_EQ(m.halt_state, twin.halt_state) << at;
            ASSERT_EQ(m.gdma_stall, twin.gdma_stall) << at;
            ASSERT_EQ(m.memory[REG_DIV], twin.memory[REG_DIV]) << at;
            ASSERT_EQ(m.div_counter, twin.div_counter) << at;
        }
        EXPECT_EQ(twin.reg_bc != 0, c.goes_on) << c.name;
    }
    GB = &m;
    start(false);
}

// The sound is brought up to date only when its registers are read or written, or the units are
// charged. A program triggers a channel that lasts 1/256 s and then polls, counting, the register
// that shows it playing (NR52, or wave RAM, which reads 0xFF while channel 3 plays) until it
// stops: in one batch it counts as many polls as a copy that charges the units at every step.
TEST_F(Machine, SoundRegisterReadsSeeTheSoundUpToDateWithinABatch) {
    headless_sound_reset();
    ASSERT_TRUE(headless_sound_open(false));
    options->sound_on = 1;
    current_gb = 1;
    struct Case {
        const char* name;
        u8 length_register, length, volume_register, volume, trigger_register;
        u8 polled, playing_mask, playing;  // polls while (read & playing_mask) == playing
    };
    static const Case cases[] = {
        {"channel 1 in NR52", 0x11, 0x3F, 0x12, 0xF0, 0x14, 0x26, 0x01, 0x01},
        {"channel 3 in wave RAM", 0x1B, 0xFF, 0x1A, 0x80, 0x1E, 0x30, 0xFF, 0xFF},
    };
    for (const Case& c : cases) {
        const u8 program[] = {
            0x3E, 0x12, 0xE0, 0x30,                   // 0100 wave RAM's first byte is 0x12
            0x3E, c.volume, 0xE0, c.volume_register,  // 0104 the channel's DAC on
            0x3E, c.length, 0xE0, c.length_register,  // 0108 its length: 1/256 s
            0x3E, 0xC0, 0xE0, c.trigger_register,     // 010C triggered, its length counting
            0x01, 0x00, 0x00,                         // 0110 LD BC,0
            0x03,                                     // 0113 poll: INC BC
            0xF0, c.polled,                           // 0114 LDH A,(polled)
            0xE6, c.playing_mask,                     // 0116 AND mask
            0xFE, c.playing,                          // 0118 CP playing
            0x28, 0xF7,                               // 011A JR Z,0x0113
            0x18, 0xFE,                               // 011C JR 0x011C
        };
        gb_system twin;
        ASSERT_NO_FATAL_FAILURE(ready_pair(twin, false, program, sizeof program));
        constexpr long steps = 20000;  // the channel stops after about 16384 clocks
        GB = &m;
        ASSERT_EQ(m.run_until_frame_end(0x7FFFFFFF, steps), steps);
        GB = &twin;
        for (long i = 0; i < steps; ++i) twin.mainloop();
        GB = &m;
        EXPECT_EQ(twin.reg_pc, 0x011C) << c.name << ": the channel stops";
        EXPECT_GT(twin.reg_bc, 100) << c.name;
        EXPECT_EQ(m.reg_pc, twin.reg_pc) << c.name;
        EXPECT_EQ(m.reg_bc, twin.reg_bc) << c.name << ": polls until the channel stops";
    }
    headless_sound_close();
    headless_sound_reset();
    start(false);
}

// Within a batch the sound catches up only where it may be seen or its options change, and at
// the step that ends its block, so the host must find it as single steps leave it. A program
// plays a tone and turns the LCD off and on for longer than a frame (frames then end both ways);
// at every present the host notes how many sound bytes it has been streamed and changes the
// volume, and at every third one switches the sound off for the next frame; at every block it
// notes the line. Run in batches of many sizes, the machine streams what single steps stream,
// the same amount before each present, and each block within a line of the step that single
// steps stream it at (the batch charges the units at least once a line).
TEST_F(Machine, TheHostFindsTheSoundAsSingleStepsLeaveIt) {
    static const u8 program[] = {
        0x3E, 0x80, 0xE0, 0x26,  // 0100 NR52: the sound on
        0x3E, 0x77, 0xE0, 0x24,  // 0104 NR50: both outputs at full volume
        0x3E, 0xFF, 0xE0, 0x25,  // 0108 NR51: every channel to both
        0x3E, 0x80, 0xE0, 0x16,  // 010C NR21: half duty, no length
        0x3E, 0xF0, 0xE0, 0x17,  // 0110 NR22: volume 15
        0x3E, 0x40, 0xE0, 0x18,  // 0114 NR23
        0x3E, 0x87, 0xE0, 0x19,  // 0118 NR24: triggered, sounding until switched off
        0x06, 0x00,              // 011C loop: LD B,0
        0x05, 0x20, 0xFD,        // 011E DEC B; JR NZ,0x011E: about 4,000 clocks
        0x0D, 0x20, 0xF8,        // 0121 DEC C; JR NZ,0x011C: the LCD goes off and on every 16th pass
        0x3E, 0x00, 0xE0, 0x40,  // 0124 LCDC: the LCD off
        0x16, 0x14,              // 0128 LD D,20
        0x05, 0x20, 0xFD,        // 012A DEC B; JR NZ,0x012A
        0x15, 0x20, 0xFA,        // 012D DEC D; JR NZ,0x012A: off for more than a frame
        0x3E, 0x91, 0xE0, 0x40,  // 0130 LCDC: the LCD on
        0x0E, 0x10,              // 0134 LD C,16
        0x18, 0xE4,              // 0136 JR 0x011C
    };
    struct run_record {
        std::vector<size_t> streamed_at_present;
        std::vector<int> line_at_stream;
        std::vector<u8> streamed;
    };
    static run_record* record = nullptr;
    static bool (*ring_lock)(FSOUND_SAMPLE*, int, int, void**, void**, unsigned*, unsigned*) = nullptr;
    const host_functions saved_host = installed_host();
    ring_lock = saved_host.FSOUND_Sample_Lock;
    host_functions noting = saved_host;
    noting.FSOUND_Sample_Lock = [](FSOUND_SAMPLE* sample, int offset, int length, void** ptr1, void** ptr2,
                                   unsigned* length1, unsigned* length2) {
        record->line_at_stream.push_back(GB->memory[REG_LY]);
        return ring_lock(sample, offset, length, ptr1, ptr2, length1, length2);
    };
    install_host(noting);
    draw_screen = [] {
        record->streamed_at_present.push_back(headless_sound.captured.size());
        const size_t n = record->streamed_at_present.size();
        options->sound_volume = 1 + static_cast<int>(n % 4);
        options->sound_on = n % 3 == 0 ? 0 : 1;
    };
    const long batches[] = {1, 3, 17, 250, 4099, 70224, 100000};
    const int saved_volume = options->sound_volume;
    current_gb = 1;
    for (const bool color : {false, true}) {
        gb_system twin;
        ASSERT_NO_FATAL_FAILURE(ready_pair(twin, color, program, sizeof program));
        for (gb_system* g : {&m, &twin}) {
            GB = g;
            g->sound_reset();
            g->lcd_skip_frames = 0;
            g->vblank_first = 0;
            g->frame_counter = 0;
            g->pending_wy = -1;
        }
        run_record batched, stepped;
        for (gb_system* g : {&m, &twin}) {
            headless_sound_reset();
            ASSERT_TRUE(headless_sound_open(true));
            sound_next_position = 0;
            options->sound_on = 1;
            options->sound_volume = 1;
            GB = g;
            record = g == &m ? &batched : &stepped;
            long total = 0;
            for (int round = 0; total < 400000; ++round) {
                const long batch = batches[round % std::size(batches)];
                if (g == &m)
                    ASSERT_EQ(m.run_until_frame_end(0x7FFFFFFF, batch), batch);
                else
                    for (long i = 0; i < batch; ++i) twin.mainloop();
                total += batch;
            }
            record->streamed = headless_sound.captured;
            headless_sound_close();
        }
        const char* at = color ? "Color" : "Game Boy";
        EXPECT_GT(stepped.streamed_at_present.size(), 20u) << at;
        EXPECT_GT(stepped.streamed.size(), 20u * 2940) << at;
        EXPECT_EQ(batched.streamed_at_present, stepped.streamed_at_present) << at;
        EXPECT_TRUE(batched.streamed == stepped.streamed) << at;
        ASSERT_EQ(batched.line_at_stream.size(), stepped.line_at_stream.size()) << at;
        for (size_t i = 0; i < stepped.line_at_stream.size(); ++i) {
            const int late = (batched.line_at_stream[i] - stepped.line_at_stream[i] + 154) % 154;
            EXPECT_LE(late, 1) << at << ", block " << i << " streamed at line " << batched.line_at_stream[i]
                               << ", single steps at " << stepped.line_at_stream[i];
        }
        GB = &m;
    }
    install_host(saved_host);
    record = nullptr;
    draw_screen = count_present;
    options->sound_on = 1;
    options->sound_volume = saved_volume;
    headless_sound_reset();
    start(false);
}

// An HBlank DMA block from the I/O page copies the sound's registers, whose channel bits the
// samples clear; the sound must be up to date when a batch copies it. A program triggers channel 1
// for 1/256 s, waits about that long (16 clocks more at each pass), then copies FF20-FF2F (NR52
// among them) into video RAM at the next HBlank: the passes catch the channel just before and
// just after it stops. In batches the copies hold what single steps copy.
TEST_F(Machine, HBlankDmaFromTheSoundRegistersCopiesThemUpToDate) {
    static const u8 program[] = {
        0x3E, 0x80, 0xE0, 0x26,  // 0100 NR52: the sound on
        0x3E, 0x00, 0xE0, 0x53,  // 0104 HDMA3
        0x3E, 0x00, 0xE0, 0x54,  // 0108 HDMA4: to 0x8000
        0x1E, 0x01,              // 010C LD E,1
        0x3E, 0x3F, 0xE0, 0x11,  // 010E pass: NR11, a length of 1/256 s
        0x3E, 0xF0, 0xE0, 0x12,  // 0112 NR12
        0x3E, 0xC0, 0xE0, 0x14,  // 0116 NR14: triggered, its length counting
        0x16, 0x03,              // 011A LD D,3
        0x05, 0x20, 0xFD,        // 011C DEC B; JR NZ,0x011C: 4096 clocks
        0x15, 0x20, 0xFA,        // 011F DEC D; JR NZ,0x011C
        0x06, 0xDC,              // 0122 LD B,220
        0x05, 0x20, 0xFD,        // 0124 DEC B; JR NZ,0x0124: 3520 clocks
        0x4B,                    // 0127 LD C,E
        0x0D, 0x20, 0xFD,        // 0128 DEC C; JR NZ,0x0128: 16 clocks a pass more
        0x3E, 0xFF, 0xE0, 0x51,  // 012B HDMA1
        0x3E, 0x20, 0xE0, 0x52,  // 012F HDMA2: from 0xFF20
        0x3E, 0x80, 0xE0, 0x55,  // 0133 HDMA5: one block at the next HBlank
        0x1C, 0x7B,              // 0137 INC E; LD A,E
        0xFE, 0x30, 0x20, 0xD1,  // 0139 CP 0x30; JR NZ,0x010E
        0x18, 0xFE,              // 013D JR 0x013D
    };
    constexpr int passes = 0x2F;
    headless_sound_reset();
    ASSERT_TRUE(headless_sound_open(false));
    options->sound_on = 1;
    current_gb = 1;
    gb_system twin;
    ASSERT_NO_FATAL_FAILURE(ready_pair(twin, true, program, sizeof program));
    for (gb_system* g : {&m, &twin}) {
        GB = g;
        g->sound_reset();
        std::memset(g->vram_buf, 0, 0x4000);
    }
    ASSERT_NO_FATAL_FAILURE(run_mixed_batches_beside_steps(twin, 150000));
    GB = &m;
    ASSERT_EQ(twin.reg_pc, 0x013D) << "every pass ran";
    int playing = 0;
    for (int pass = 0; pass < passes; ++pass) playing += twin.vram_buf[16 * pass + 6] & 1;
    EXPECT_GT(playing, 0) << "some copies see the channel playing";
    EXPECT_LT(playing, passes) << "some see it stopped";
    for (int pass = 0; pass < passes; ++pass)
        EXPECT_EQ(m.vram_buf[16 * pass + 6], twin.vram_buf[16 * pass + 6]) << "NR52 as pass " << pass << " copied it";
    EXPECT_EQ(0, std::memcmp(m.vram_buf, twin.vram_buf, 16 * passes));
    headless_sound_close();
    headless_sound_reset();
    start(false);
}

// An HBlank DMA block from 0xFF00 copies DIV, whose ticks a batch leaves owed between the
// short charges; the block must see them. Each pass copies FF00-FF0F into the next 16
// bytes of video RAM at the next HBlank, after a wait 16 clocks longer than the pass before, so
// that the copies meet the divider at every phase. In batches the copies hold what single steps copy.
TEST_F(Machine, HBlankDmaFromTheIoPageCopiesTheDividerUpToDate) {
    static const u8 program[] = {
        0x3E, 0x00, 0xE0, 0x53,  // 0100 HDMA3
        0x3E, 0x00, 0xE0, 0x54,  // 0104 HDMA4: to 0x8000
        0x1E, 0x01,              // 0108 LD E,1
        0x3E, 0xFF, 0xE0, 0x51,  // 010A pass: HDMA1
        0x3E, 0x00, 0xE0, 0x52,  // 010E HDMA2: from 0xFF00
        0x3E, 0x80, 0xE0, 0x55,  // 0112 HDMA5: one block at the next HBlank
        0x4B,                    // 0116 LD C,E
        0x0D, 0x20, 0xFD,        // 0117 DEC C; JR NZ,0x0117: 16 clocks a pass more
        0x06, 0x28,              // 011A LD B,40
        0x05, 0x20, 0xFD,        // 011C DEC B; JR NZ,0x011C: past the HBlank
        0x1C, 0x7B,              // 011F INC E; LD A,E
        0xFE, 0x30, 0x20, 0xE5,  // 0121 CP 0x30; JR NZ,0x010A
        0x18, 0xFE,              // 0125 JR 0x0125
    };
    constexpr int passes = 0x2F;
    gb_system twin;
    ASSERT_NO_FATAL_FAILURE(ready_pair(twin, true, program, sizeof program));
    for (gb_system* g : {&m, &twin}) std::memset(g->vram_buf, 0, 0x4000);
    ASSERT_NO_FATAL_FAILURE(run_mixed_batches_beside_steps(twin, 100000));
    GB = &m;
    ASSERT_EQ(twin.reg_pc, 0x0125) << "every pass ran";
    for (int pass = 0; pass < passes; ++pass)
        EXPECT_EQ(m.vram_buf[16 * pass + 4], twin.vram_buf[16 * pass + 4]) << "DIV as pass " << pass << " copied it";
    EXPECT_EQ(0, std::memcmp(m.vram_buf, twin.vram_buf, 16 * passes));
    start(false);
}

TEST_F(Machine, GeneralDmaStallRunsNoInstructionsForItsClocks) {
    for (int ds : {0, 1}) {
        start(true);
        m.double_speed = ds;
        m.gdma_stall = 16;
        m.reg_pc = 0x0200;
        int idle = 0;
        while (m.reg_pc == 0x0200 && idle < 100) {
            m.mainloop();
            ++idle;
        }
        EXPECT_EQ(idle, ds ? 9 : 5) << "16 LCD clocks of idle steps, then the instruction";
        EXPECT_EQ(m.gdma_stall, 0);
    }
}

TEST_F(Machine, SuperGameBoyPacketTimeoutRearmsEvery66666Clocks) {
    sgb_mode = 1;
    cycles_SGB = 100;
    run(100);
    EXPECT_EQ(cycles_SGB, 66666);
    run(66666 - 2);
    EXPECT_EQ(cycles_SGB, 2);
    step();
    EXPECT_EQ(cycles_SGB, 66666) << "re-armed from 0: the overshoot is dropped";
    sgb_mode = 0;
    cycles_SGB = 0;
}

// A packet begun with P1 writes in the middle of a batch arms the Super Game Boy's timeout, which
// the batch must then count down as single steps do. Each pass sends a reset pulse and one bit,
// then waits 4096 clocks longer than the pass before: the early passes restart the packet before
// the timeout runs out, the later ones let it run out. The Super Game Boy's state is shared by
// the machines, so the program runs twice: in batches, then in single steps.
TEST_F(Machine, SuperGameBoyTimeoutArmedWithinABatchCountsAsSingleStepsCount) {
    static const u8 program[] = {
        0x1E, 0x01,              // 0100 LD E,1
        0x3E, 0x00, 0xE0, 0x00,  // 0102 pass: P1 = 0x00, a reset pulse
        0x3E, 0x30, 0xE0, 0x00,  // 0106 P1 = 0x30: the packet begins
        0x3E, 0x20, 0xE0, 0x00,  // 010A P1 = 0x20: a 0 bit
        0x3E, 0x30, 0xE0, 0x00,  // 010E P1 = 0x30: its end
        0x53,                    // 0112 LD D,E
        0x05, 0x20, 0xFD,        // 0113 DEC B; JR NZ,0x0113: 4096 clocks
        0x15, 0x20, 0xFA,        // 0116 DEC D; JR NZ,0x0113
        0x1C,                    // 0119 INC E
        0x18, 0xE6,              // 011A JR 0x0102
    };
    struct Seen {
        int timeout, state, bits, pc, lcd_counter, div_counter;
        bool operator==(const Seen&) const = default;
    };
    const long batches[] = {1, 3, 17, 250, 4099, 70224};
    const auto run_program = [&](bool batched) {
        reset_to_run_program(m, false);
        std::memcpy(m.rom + 0x100, program, sizeof program);
        sgb_mode = 1;
        sgb_file_transfer = 1;
        sgb_reset_state();
        bits_received = sgb_index = packets_received = 0;
        std::vector<Seen> seen;
        for (long total = 0, round = 0; total < 260000; ++round) {
            const long batch = batches[round % std::size(batches)];
            if (batched)
                EXPECT_EQ(m.run_until_frame_end(0x7FFFFFFF, batch), batch);
            else
                for (long i = 0; i < batch; ++i) m.mainloop();
            total += batch;
            seen.push_back({cycles_SGB, sgb_state, bits_received, m.reg_pc, m.lcd_counter, m.div_counter});
        }
        return seen;
    };
    const std::vector<Seen> batched = run_program(true);
    const std::vector<Seen> stepped = run_program(false);
    sgb_mode = 0;
    sgb_reset_state();
    ASSERT_EQ(batched.size(), stepped.size());
    int expired = 0;
    for (size_t i = 0; i < batched.size(); ++i) {
        EXPECT_EQ(batched[i].timeout, stepped[i].timeout) << "after batch " << i;
        const Seen& b = batched[i];
        const Seen& t = stepped[i];
        EXPECT_TRUE(b == t) << "after batch " << i << ": state " << b.state << " / " << t.state << ", bits "
                            << b.bits << " / " << t.bits << ", PC " << b.pc << " / " << t.pc << ", LCD "
                            << b.lcd_counter << " / " << t.lcd_counter << ", divider " << b.div_counter
                            << " / " << t.div_counter;
        expired += stepped[i].state == 0;
    }
    EXPECT_GT(expired, 0) << "some waits outlast the timeout, which resets the receiver";
    start(false);
}

// The tilt follows the held directions once a frame, on an MBC7 cartridge only.
TEST_F(Machine, TiltSensorMovesOncePerFrameOnAnMbc7) {
    sensorX = 2047;
    sensor_dir[0] = 1;
    m.rom_info->mapper_kind = 7;
    run(2 * 70386);
    EXPECT_EQ(sensorX, 2053);
    m.rom_info->mapper_kind = 1;
    run(2 * 70386);
    EXPECT_EQ(sensorX, 2053);
    m.rom_info->mapper_kind = 0;
    sensor_dir[0] = 0;
    sensorX = 2047;
}

// A message box during a batch runs the window's loop, and its hot keys save, load or reset the
// machine: they must find the registers as the program left them, and what they set must stay.
gb_system* machine_of_the_message = nullptr;
u8 a_seen_by_the_message = 0;
u16 pc_seen_by_the_message = 0;

// Runs one batch from 0x0100 on m with the halt-on-unknown-opcode option and the message given
// in place of the program's own, which comes back after it.
void run_batch_with_unknown_opcode_message(gb_system& m, void (*message)(const char*)) {
    const host_functions program_host = installed_host();
    host_functions during_the_message = program_host;
    during_the_message.debug_print = message;
    install_host(during_the_message);
    machine_of_the_message = &m;
    options->halt_on_unknown_opcode = true;
    m.reg_pc = 0x0100;
    emulating = 1;
    m.run_until_frame_end(0);
    install_host(program_host);
    options->halt_on_unknown_opcode = false;
}

void message_that_loads_a_state(const char*) {
    a_seen_by_the_message = machine_of_the_message->reg_a;
    pc_seen_by_the_message = machine_of_the_message->reg_pc;
    machine_of_the_message->reg_a = 0x5A;
    machine_of_the_message->reg_pc = 0x0200;
    machine_of_the_message->reg_sp = 0xC100;
}

TEST_F(Machine, WhatAHotKeyDoesDuringTheUnknownOpcodeMessageStays) {
    start(false);
    const u8 program[] = {0x3E, 0x42, 0xD3};  // LD A,0x42; an unknown opcode
    std::memcpy(m.rom + 0x0100, program, sizeof program);
    run_batch_with_unknown_opcode_message(m, message_that_loads_a_state);
    std::memset(m.rom + 0x0100, 0, sizeof program);

    EXPECT_EQ(a_seen_by_the_message, 0x42) << "the message sees the registers the program left";
    EXPECT_EQ(pc_seen_by_the_message, 0x0103);
    EXPECT_EQ(m.reg_a, 0x5A) << "what the hot key set stays after the batch";
    EXPECT_EQ(m.reg_pc, 0x0200);
    EXPECT_EQ(m.reg_sp, 0xC100);
}

// A state saved from the message's hot keys must load again, even when the batch's sound has
// samples still to make: the message is a host call, and the machine is brought up to date for it.
bool state_saved_by_the_message = false;
bool state_loaded_by_the_message = false;

void message_that_saves_and_loads_a_state(const char*) {
    state_saved_by_the_message = machine_of_the_message->save_state();
    state_loaded_by_the_message = machine_of_the_message->load_state();
}

TEST_F(Machine, AStateSavedDuringTheUnknownOpcodeMessageLoads) {
    char folder[] = "/tmp/kivo_message_state_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    options->state_directory = folder;
    std::snprintf(m.rom_name, sizeof m.rom_name, "game");
    gb_system* const program_gb1 = GB1;
    GB1 = &m;
    start(false);
    m.sound_counter = 94;  // the sound runs, and the batch lets its samples wait
    constexpr u16 unknown_at = 0x0100 + 3000;  // after 3,000 NOPs: some 12,000 clocks
    m.rom[unknown_at] = 0xD3;
    run_batch_with_unknown_opcode_message(m, message_that_saves_and_loads_a_state);
    m.rom[unknown_at] = 0x00;
    GB1 = program_gb1;
    options->state_directory.clear();
    std::filesystem::remove_all(folder);

    EXPECT_TRUE(state_saved_by_the_message);
    EXPECT_TRUE(state_loaded_by_the_message) << "the saved countdowns are the machine's own";
}

}  // namespace

// The batch entry steps exactly as mainloop() does, stops at the frame end or the step limit,
// and an unknown opcode ends it at once.
TEST_F(Machine, RunUntilFrameEndStepsAsMainloopDoes) {
    long by_mainloop = 0;
    do {
        m.mainloop();
        ++by_mainloop;
    } while (frames <= 0);
    const int clocks_by_mainloop = clocks();
    const u16 pc_by_mainloop = m.reg_pc;
    EXPECT_EQ(ly(), 144);

    start(false);
    m.reg_pc = 0x0100;
    EXPECT_EQ(m.run_until_frame_end(0), by_mainloop);
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(clocks(), clocks_by_mainloop);
    EXPECT_EQ(m.reg_pc, pc_by_mainloop);
    EXPECT_EQ(ly(), 144);
    EXPECT_EQ(presented, 1);

    start(false);
    m.reg_pc = 0x0100;
    EXPECT_EQ(m.run_until_frame_end(0, 10), 10);
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(clocks(), 40);

    start(false);
    frames = 1;
    EXPECT_EQ(m.run_until_frame_end(1, 1000), 1000) << "frame_limit is the count to exceed";

    start(false);
    headless_set_message_echo(false);
    options->halt_on_unknown_opcode = true;
    m.rom[0x0100] = 0xD3;
    m.reg_pc = 0x0100;
    emulating = 1;
    EXPECT_EQ(m.run_until_frame_end(0), 1);
    EXPECT_EQ(emulating, 0);
    EXPECT_EQ(frames, 1);
    m.rom[0x0100] = 0x00;
    headless_clear_messages();
    headless_set_message_echo(true);
}

// A program that runs on from high RAM through IE (0xFFFF) into the cartridge's first bytes: the
// batch's program counter passes 0xFFFF between two charges and must fetch page 0's bytes, in
// whichever step of the chain, and show the wrapped address after it.
TEST_F(Machine, ABatchRunsOnPast0xFFFFIntoPageZero) {
    const u8 program[] = {0x3E, 0x5A, 0x18, 0xFE};  // LD A,0x5A; JR -2 (to itself)
    std::memcpy(m.rom, program, sizeof program);
    constexpr long nops = 0x10000 - 0xFF80;  // high RAM's NOPs and IE = 0, a NOP too
    for (const long steps : {nops, nops + 1, nops + 2, nops + 9}) {
        start(false);
        std::memset(m.memory + 0xFF80, 0x00, 0x80);
        m.reg_a = 0;
        m.reg_pc = 0xFF80;
        EXPECT_EQ(m.run_until_frame_end(0x7FFFFFFF, steps), steps) << steps << " steps";
        EXPECT_EQ(m.reg_pc, steps == nops ? 0x0000 : 0x0002) << steps << " steps";
        EXPECT_EQ(m.reg_a, steps == nops ? 0x00 : 0x5A) << steps << " steps";
    }
    std::memset(m.rom, 0x00, sizeof program);
}

// An unknown opcode costs no clocks: a batch that meets a run of them still stops at exactly its
// step limit, whether the limit falls among them or on the NOPs after them.
TEST_F(Machine, BatchOfUnknownOpcodesStopsAtTheStepLimit) {
    constexpr long unknown = 8;
    std::memset(m.rom + 0x0100, 0xD3, unknown);
    for (const long steps : {1L, 5L, 7L, 8L, 9L, 30L}) {
        start(false);
        m.reg_pc = 0x0100;
        EXPECT_EQ(m.run_until_frame_end(0x7FFFFFFF, steps), steps) << steps << " steps";
        EXPECT_EQ(m.reg_pc, 0x0100 + steps) << steps << " steps";
        EXPECT_EQ(clocks(), 4 * std::max(0L, steps - unknown)) << steps << " steps";
    }
    std::memset(m.rom + 0x0100, 0x00, unknown);
}
