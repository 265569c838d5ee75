// The program's spine on the headless backend: start-up, the pacer, the batch,
// the command line, window commands during a message box, and the shutdown.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "GB.h"
#include "config.h"
#include "config_format.h"
#include "SGB.h"
#include "directdraw.h"
#include "directinput.h"
#include "host.h"
#include "program_fixture.h"

using kivo_test::Program;

namespace {

// A batch that takes a set time on the headless clock and ends one frame.
int64_t batch_ms = 0;
// Stores the pacer's frame_start_time as each batch begins, so a test can measure the gaps between
// batch starts in counter ticks, or in milliseconds when there is no counter.
std::vector<int64_t> batch_starts;
// Replaces the emulation batch: it moves the headless clock on by batch_ms, so every batch costs
// exactly that long, and sets frames to 1 so the loop counts one finished frame.
void timed_batch() {
    batch_starts.push_back(pacer.frame_start_time);
    headless::advance_ms(static_cast<uint32_t>(batch_ms));
    frames = 1;
}

class Loop : public Program {
protected:
    // batch_ms and batch_starts live at file scope, so each test resets them to start with
    // zero-length batches and no recorded starts from an earlier test.
    void SetUp() override {
        Program::SetUp();
        batch_ms = 0;
        batch_starts.clear();
    }

    // Starts with a "game" the fake batch runs, on a counter of `frequency`.
    void start_running(int64_t frequency) {
        // The frequency must be set before start(), because the pacer reads it while the program
        // starts; a frequency of 0 leaves the pacer without a counter.
        headless::set_counter_frequency(frequency);
        ASSERT_TRUE(start());
        // These batches stream no sound: the output must not pace them.
        headless::set_sound_stalled(true);
        activate();
        GB1->rom_loaded = 1;
        std::snprintf(GB1->rom_name, sizeof GB1->rom_name, "%s", "GAME");
        emulating = 1;
        // From here on, main_loop_pass calls timed_batch in place of the core, so the pacer is the
        // only thing being measured.
        batch_runner = timed_batch;
    }

    // Runs passes for `ms` of headless time; a pass that neither ran a batch nor
    // slept moves the clock on by one millisecond, as a busy poll would.
    void run_for(uint32_t ms) {
        const uint32_t end = plat_time_ms() + ms;
        int code = 0;
        // The signed difference keeps the comparison correct even if the millisecond clock wraps
        // between now and end.
        while (static_cast<int32_t>(end - plat_time_ms()) > 0) {
            const size_t before = batch_starts.size();
            const uint64_t slept = headless::slept_ms();
            ASSERT_TRUE(main_loop_pass(&code));
            // Without this step a pass that only polled would leave the headless clock where it
            // was, and the loop would never reach end.
            if (batch_starts.size() == before && headless::slept_ms() == slept) headless::advance_ms(1);
        }
    }
};

TEST_F(Loop, FramePeriodFollowsTheCounter) {
    // Each row pairs a counter frequency with the expected period in ticks: 3579545 / 59931 and
    // 10000000 / 167427 both come to about 59.73 frames per second. With frequency 0 there is no
    // counter, and the period falls back to 33 milliseconds.
    struct { int64_t frequency; bool counter; uint32_t period; } rows[] = {
        {3579545, true, 59931},
        {10000000, true, 167427},
        {0, false, 33},
    };
    for (const auto& r : rows) {
        headless::set_counter_frequency(r.frequency);
        pacer_init();
        EXPECT_EQ(pacer.counter_available, r.counter) << r.frequency;
        EXPECT_EQ(pacer.frame_period, r.period) << r.frequency;
        EXPECT_EQ(pacer.next_frame_time, pacer_now()) << "the first batch may start at once";
    }
}

TEST_F(Loop, WithoutACounterBatchesAre33MillisecondsApart) {
    start_running(0);
    options->reduce_cpu_usage = false;
    // With reduce_cpu_usage off the loop polls, and 3300 ms of zero-length batches spaced 33 ms
    // apart gives exactly 100 batch starts.
    run_for(3300);
    ASSERT_EQ(batch_starts.size(), 100u);
    for (size_t i = 1; i < batch_starts.size(); ++i) EXPECT_EQ(batch_starts[i] - batch_starts[i - 1], 33);
}

TEST_F(Loop, BatchesFollowTheCounterPeriodWithoutCatchingUp) {
    start_running(10000000);
    options->reduce_cpu_usage = false;
    run_for(200);
    batch_ms = 50;  // three late batches
    run_for(150);
    batch_ms = 1;
    run_for(300);
    ASSERT_GT(batch_starts.size(), 20u);
    const int64_t period = pacer.frame_period;
    // At 10 MHz one millisecond is 10000 ticks.
    const int64_t one_ms = 10000;
    for (size_t i = 1; i < batch_starts.size(); ++i) {
        const int64_t gap = batch_starts[i] - batch_starts[i - 1];
        EXPECT_GE(gap, period) << "batch " << i << " came early: a late batch must not be caught up";
        // A gap may stretch to the end of a 50 ms batch plus one millisecond of polling, but no
        // further; taking the larger of the two bounds lets a single check cover both on-time and
        // late batches.
        EXPECT_LT(gap, std::max<int64_t>(period + one_ms, 50 * one_ms + one_ms)) << i;
    }
}

// Reduce CPU usage gives the rest of the period back in one wait for a message or
// the frame time (no sleep that a message could not end), asked right after the
// batch; a pass woken early, by a message, waits again for what is left.
TEST_F(Loop, ReduceCpuWaitsOnceForTheRestOfThePeriod) {
    // waits lists the timeouts, in microseconds, of every message wait made during the two passes.
    // An empty list means the loop never waited for a message, either because it polls or because
    // speed-up runs batches back to back.
    struct { int64_t frequency; bool reduce; int speed; std::vector<unsigned> waits; } rows[] = {
        {10000000, true, 0, {11742, 8742}},  // 16.74 ms period, 5 ms batch, then 3 ms later
        {0, true, 0, {28000, 25000}},        // 33 ms period, 5 ms batch, then 3 ms later
        {10000000, false, 0, {}},            // off: the loop polls
        {10000000, true, 1, {}},             // speed-up: batches follow each other
    };
    for (const auto& r : rows) {
        start_running(r.frequency);
        options->reduce_cpu_usage = r.reduce;
        batch_ms = 5;
        speedup = r.speed;
        const uint64_t slept_before = headless::slept_ms();
        const size_t waits_before = headless::message_waits().size();
        int code = 0;
        ASSERT_TRUE(main_loop_pass(&code));
        EXPECT_EQ(batch_starts.size(), 1u);
        // Three milliseconds pass, as if a message had woken the loop early; the second pass must
        // then wait only for what is left of the period.
        headless::advance_ms(3);
        if (!r.speed) {
            ASSERT_TRUE(main_loop_pass(&code));
            EXPECT_EQ(batch_starts.size(), 1u) << "the frame time has not come";
        }
        // Only waits made since this row began are compared, because the headless log keeps the
        // waits of earlier rows.
        const std::vector<unsigned> waits(headless::message_waits().begin() + static_cast<long>(waits_before),
                                          headless::message_waits().end());
        EXPECT_EQ(waits, r.waits) << r.frequency << " reduce " << r.reduce;
        EXPECT_EQ(headless::slept_ms(), slept_before) << "no sleep that a message cannot end";
        // speedup is a global, so it is cleared before stop() to keep it from reaching the next
        // row.
        speedup = 0;
        batch_starts.clear();
        stop();
    }
}

// A sound output slower than the machine paces it: the streaming would wait in the
// next batch for the output to play past the block it writes next. The pacer's one
// wait lasts until then when that is later than the frame time.
TEST_F(Loop, TheWaitLastsUntilTheOutputHasPlayedPastTheNextBlock) {
    constexpr unsigned block_frames = 735;
    constexpr int next_block = 3;
    // Worked case, a quarter into the block: the cursor at 2205 + 184 leaves 736 − 184 = 552
    // frames to play. At 44100 Hz that is about 12517 us, which is longer than the 11742 us left
    // until the frame time, so the output decides the wait.
    struct { const char* what; bool stalled; int speed; unsigned cursor; std::vector<unsigned> waits; } rows[] = {
        // 16.74 ms period, 5 ms batch: 11742 us left, 8742 us 3 ms later.
        {"in the block before", false, 0, next_block * block_frames - 1, {11742, 8742}},
        {"in the block after", false, 0, (next_block + 1) * block_frames + 1, {11742, 8742}},
        // 736 frames to play are 16689 us, from the batch's end.
        {"at the block's start", false, 0, next_block * block_frames, {16689, 13689}},
        {"a quarter into the block", false, 0, next_block * block_frames + 184, {12517, 9517}},
        {"half through the block", false, 0, next_block * block_frames + 368, {11742, 8742}},  // 8344 us
        {"at its last frame", false, 0, (next_block + 1) * block_frames, {11742, 8742}},
        {"output stalled", true, 0, next_block * block_frames, {11742, 8742}},
        {"speed-up", false, 1, next_block * block_frames, {}},
    };
    for (const auto& r : rows) {
        start_running(10000000);
        // This overrides the stall set by start_running; only the stalled row takes the output out
        // of the pacing.
        headless::set_sound_stalled(r.stalled);
        // A step of 0 holds the play cursor still, so its position is only what
        // advance_play_cursor puts there.
        headless::set_play_cursor_step(0);
        headless::advance_play_cursor(r.cursor);
        // The position is given as the frame index times 4, so the next block starts at frame 3 ×
        // 735 = 2205.
        sound_next_position = next_block * static_cast<int>(block_frames) * 4;
        batch_ms = 5;
        speedup = r.speed;
        const size_t waits_before = headless::message_waits().size();
        int code = 0;
        ASSERT_TRUE(main_loop_pass(&code));
        headless::advance_ms(3);
        if (!r.speed) {
            ASSERT_TRUE(main_loop_pass(&code));
            EXPECT_EQ(batch_starts.size(), 1u) << r.what << ": the next batch waits";
        }
        const std::vector<unsigned> waits(headless::message_waits().begin() + static_cast<long>(waits_before),
                                          headless::message_waits().end());
        EXPECT_EQ(waits, r.waits) << r.what;
        sound_next_position = 0;
        speedup = 0;
        batch_starts.clear();
        stop();
    }
}

TEST_F(Loop, SpeedUpRemovesTheWait) {
    start_running(10000000);
    batch_ms = 1;
    speedup = 1;
    int code = 0;
    // Ten passes while speed-up is held produce ten batches, even though each 1 ms batch is far
    // shorter than the 16.74 ms period.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(main_loop_pass(&code));
    speedup = 0;
    EXPECT_EQ(batch_starts.size(), 10u) << "every pass runs a batch while speed-up is held";
}

TEST_F(Loop, AutomaticFrameSkipRisesToNineAndFallsToZeroWithTheTitle) {
    start_running(10000000);
    options->reduce_cpu_usage = false;
    options->video_auto_frameskip = true;
    batch_ms = 30;  // every batch ends after its deadline
    const size_t titles_before = headless::titles().size();
    int code = 0;
    // Twelve passes of 30 ms batches push the automatic skip up to its cap of 9 and no higher.
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(main_loop_pass(&code));
    EXPECT_EQ(options->video_frame_skip, 9);
    EXPECT_EQ(headless::titles().size() - titles_before, 12u) << "the title is set after every frame";
    EXPECT_EQ(headless::titles().back(), "KIVO - GAME, frameskip: 9");

    batch_ms = 1;
    // With 1 ms batches every frame ends early, and within 400 ms the skip drops back to 0.
    run_for(400);
    EXPECT_EQ(options->video_frame_skip, 0);
    EXPECT_EQ(headless::titles().back(), "KIVO - GAME, frameskip: 0");

    // A value above 9 from elsewhere only falls.
    options->video_frame_skip = 12;
    batch_ms = 30;
    // One late pass leaves 12 as it is: the automatic rise does not apply above the cap of 9.
    ASSERT_TRUE(main_loop_pass(&code));
    EXPECT_EQ(options->video_frame_skip, 12);
    batch_ms = 1;
    run_for(40);
    EXPECT_LT(options->video_frame_skip, 12);

    // Switched off: the title keeps its last text.
    options->video_auto_frameskip = false;
    const std::string last = headless::titles().back();
    run_for(100);
    EXPECT_EQ(headless::titles().back(), last);
}

TEST_F(Loop, NothingRunsWithoutAGameOrWhilePaused) {
    start_running(10000000);
    GB1->rom_loaded = 0;
    int code = 0;
    uint64_t before = headless::slept_ms();
    ASSERT_TRUE(main_loop_pass(&code));
    // With no game loaded a pass sleeps 50 ms in one go instead of polling; a paused game does the
    // same below.
    EXPECT_EQ(headless::slept_ms() - before, 50u);
    GB1->rom_loaded = 1;
    paused = true;
    before = headless::slept_ms();
    ASSERT_TRUE(main_loop_pass(&code));
    EXPECT_EQ(headless::slept_ms() - before, 50u);
    paused = false;
    emulating = 0;
    // With emulating cleared the pass runs no batch either, so no batch start is ever recorded in
    // this test.
    ASSERT_TRUE(main_loop_pass(&code));
    EXPECT_TRUE(batch_starts.empty());
}

TEST(CommandLine, PathRules) {
    const std::string start = "/home/user/games";
    struct { const char* line; std::string path; } rows[] = {
        {"", ""},
        {"x.gb", "/home/user/games/x.gb"},  // a short name names a file too
        {"a", "/home/user/games/a"},
        {"\"\"", ""},  // an empty quoted argument: nothing
        {"ab.gb", "/home/user/games/ab.gb"},
        {"/roms/tetris.gb", "/roms/tetris.gb"},
        {"/roms/tetris.gb  ", "/roms/tetris.gb  "},  // no quote: passed whole
        {"\"/roms/my game.gb\"", "/roms/my game.gb"},
        {"\"/roms/a.gb\" -x", "/roms/a.gb\" -"},  // only the very last character is dropped
        {"\"rel dir/a.gb\"", "/home/user/games/rel dir/a.gb"},
    };
    // A relative name is joined to start. A leading quote is removed together with the very last
    // character, and any other text is passed through unchanged; for example, "\"/roms/a.gb\" -x"
    // loses only its first quote and its final x.
    for (const auto& r : rows) EXPECT_EQ(command_line_path(r.line, start), r.path) << r.line;

    const std::string long_path = "/" + std::string(1000, 'a');
    // A path of 1001 characters, whether bare or quoted, comes back cut to 599 characters.
    EXPECT_EQ(command_line_path(long_path.c_str(), start).size(), 599u);
    EXPECT_EQ(command_line_path(("\"" + long_path + "\"").c_str(), start).size(), 599u);
}

TEST_F(Program, OverLongTitlesAreCutToTheTitleBuffer) {
    ASSERT_TRUE(start());
    GB1->rom_loaded = 1;
    std::memset(GB1->rom_name, 'A', 256);
    // The name is 256 characters plus a terminator, so rom_name must hold at least 257 bytes.
    GB1->rom_name[256] = '\0';
    GB2 = new gb_system();
    GB2->rom_loaded = 1;
    std::memset(GB2->rom_name, 'B', 256);
    GB2->rom_name[256] = '\0';
    // "KIVO - " is seven characters, so the unlinked title without frame skip is 7 + 256 = 263
    // characters. A frame-skip suffix or the second machine's name would make it longer, and it is
    // then cut to 267.
    const std::string first = "KIVO - " + std::string(256, 'A');
    struct row {
        bool linked, frame_skip;
        size_t length;
    } rows[] = {{false, false, 263}, {false, true, 267}, {true, false, 267}, {true, true, 267}};
    for (const row& r : rows) {
        multiple_gb = r.linked;
        set_window_title(r.frame_skip);
        const std::string title = headless::titles().back();
        EXPECT_EQ(title.size(), r.length) << r.linked << r.frame_skip;
        EXPECT_EQ(title.rfind(first, 0), 0u) << r.linked << r.frame_skip;
    }
    multiple_gb = 0;
    GB1->rom_loaded = 0;
    GB2->rom_loaded = 0;
}

TEST_F(Program, StartsInOrderAndShutsDownWritingTheSettings) {
    ASSERT_TRUE(start());
    EXPECT_TRUE(headless::window_shown());
    EXPECT_TRUE(headless::drops_accepted());
    ASSERT_FALSE(headless::titles().empty());
    EXPECT_EQ(headless::titles().front(), "KIVO");
    EXPECT_EQ(sizen_w, headless::default_frame_width);
    EXPECT_EQ(sizen_h, headless::default_frame_height);
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->program_directory, folder_);
    EXPECT_EQ(options->save_directory, folder_ + "/save");
    EXPECT_EQ(options->state_directory, folder_ + "/state");
    EXPECT_EQ(options->rom_directory, folder_);
    EXPECT_EQ(headless::sound().mixrate, 44100);
    EXPECT_EQ(headless::sound().sample_frames, 7350);
    EXPECT_EQ(headless::sound().sample_mode, 0x152u);
    EXPECT_EQ(headless::sound().play_calls, 1);
    EXPECT_TRUE(headless::message_boxes().empty());
    ASSERT_FALSE(headless::outer_rects().empty());
    const plat_rect outer = headless::outer_rects().back();
    // The outer rectangle is the client area plus the frame sizes sizen_w and sizen_h.
    EXPECT_EQ(outer.right - outer.left, 320 + sizen_w) << "the client area is 320x288";
    EXPECT_EQ(outer.bottom - outer.top, 288 + sizen_h);

    // stop() returns the exit code 0 and leaves options and GB1 cleared.
    EXPECT_EQ(stop(), 0);
    EXPECT_EQ(options, nullptr);
    EXPECT_EQ(GB1, nullptr);
    EXPECT_TRUE(headless::sound().closed);
    EXPECT_TRUE(std::filesystem::exists(folder_ + "/kivo.cfg"));
}

TEST_F(Program, FailedStartUpsExitNonzeroAndReleaseEverything) {
    headless::set_display_open_fails(true);
    // When the display cannot be opened, WinMain returns 1 after two boxes: the creation failure,
    // then the init failure captioned KIVO. Nothing stays allocated and no settings file is
    // written.
    EXPECT_EQ(WinMain(nullptr, nullptr, "", 1), 1);
    ASSERT_GE(headless::message_boxes().size(), 2u);
    EXPECT_EQ(headless::message_boxes()[0].text, "DirectDraw Create failed!");
    EXPECT_EQ(headless::message_boxes()[1].text, "DirectDraw Init failed! Quitting...");
    EXPECT_EQ(headless::message_boxes()[1].caption, "KIVO");
    EXPECT_EQ(options, nullptr);
    EXPECT_EQ(GB1, nullptr);
    EXPECT_EQ(plat_main_window(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/kivo.cfg")) << "no settings are written";
}

TEST_F(Program, DisplayDepthsOtherThan16Or32BitsAreRefusedWithAClearMessage) {
    // Both the 24-bit and the 8-bit formats fail start-up in the same way, and neither palette
    // table is built.
    for (const auto kind : {headless::pixels_24, headless::pixels_8}) {
        const size_t shown = headless::message_boxes().size();
        headless::set_pixel_format(kind);
        EXPECT_EQ(WinMain(nullptr, nullptr, "", 1), 1);
        const auto& boxes = headless::message_boxes();
        ASSERT_GE(boxes.size(), shown + 2);
        EXPECT_EQ(boxes[shown].text,
                  "DirectDraw: The display's pixel format is not supported (16 or 32 bits per pixel only)!");
        EXPECT_EQ(boxes[shown + 1].text, "DirectDraw Init failed! Quitting...");
        EXPECT_EQ(gfx_pal16, nullptr);
        EXPECT_EQ(gfx_pal32, nullptr);
    }
}

TEST_F(Program, WithoutSoundTheProgramRunsSilent) {
    headless::set_sound_init_fails(true);
    ASSERT_TRUE(start());
    ASSERT_EQ(headless::message_boxes().size(), 1u);
    EXPECT_EQ(headless::message_boxes()[0].text, "FSOUND_Init failed!");
    // -1 marks sound as unavailable, which is distinct from 0 for off, and the value is saved to
    // the settings file in that form.
    EXPECT_EQ(options->sound_on, -1);
    EXPECT_EQ(headless::sound().play_calls, 0);
    stop();
    std::ifstream cfg(folder_ + "/kivo.cfg");
    std::stringstream text;
    text << cfg.rdbuf();
    EXPECT_NE(text.str().find("#Sound on:\n-1\n"), std::string::npos);
}

TEST_F(Program, ASoundSettingLeftUnavailableByAnEarlierRunPlaysWhenSoundWorks) {
    {
        program_configuration stored;
        stored.program_directory = folder_;
        stored.rom_directory = folder_;
        stored.save_directory = folder_ + "/save";
        stored.state_directory = folder_ + "/state";
        stored.sound_on = -1;
        std::ofstream out(folder_ + "/kivo.cfg");
        out << stored;
    }
    ASSERT_TRUE(start());
    // When sound works at start-up, the stored -1 is replaced by 1 and the channel is played once.
    EXPECT_EQ(options->sound_on, 1);
    EXPECT_EQ(headless::sound().play_calls, 1);
}

// kivo a.gb: a name of four characters or fewer is loaded as any other.
TEST_F(Program, AShortCommandLineNameIsLoaded) {
    // The cartridge is placed in the program's folder and the current directory set there, so the
    // bare name resolves to it.
    kivo_test::write_file(folder_ + "/a.gb", kivo_test::synthetic_cartridge());
    std::filesystem::current_path(folder_);
    ASSERT_TRUE(start("a.gb"));
    ASSERT_EQ(GB1->rom_loaded, 1) << "the short name is loaded";
    // rom_name is the file name without its extension.
    EXPECT_STREQ(GB1->rom_name, "a");
    EXPECT_EQ(headless::titles().back(), "KIVO - a");
    EXPECT_TRUE(headless::message_boxes().empty());
}

TEST_F(Program, ARelativeCommandLinePathMeansTheStartingDirectory) {
    const std::string start_dir = folder_ + "/elsewhere";
    std::filesystem::create_directory(start_dir);
    kivo_test::write_file(start_dir + "/synth.gb", kivo_test::synthetic_cartridge());
    std::filesystem::current_path(start_dir);
    ASSERT_TRUE(start("synth.gb"));
    // start() moves to the program's directory to read the settings, but the ROM path was already
    // resolved against start_dir.
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(folder_))
        << "the settings are read in the program's directory";
    ASSERT_TRUE(GB1->rom_loaded);
    EXPECT_STREQ(GB1->rom_name, "synth");
    EXPECT_EQ(headless::titles().back(), "KIVO - synth");
    const plat_rect outer = headless::outer_rects().back();
    // Once the game loads, the window is sized to 160 × video_size plus the frame width.
    EXPECT_EQ(outer.right - outer.left, 160 * options->video_size + sizen_w);

    // Without a save folder the battery file goes to the current directory: the
    // program's, not the one it was started from.
    EXPECT_EQ(stop(), 0);
    EXPECT_TRUE(std::filesystem::exists(folder_ + "/synth.sav"));
    EXPECT_FALSE(std::filesystem::exists(start_dir + "/synth.sav"));
}

TEST_F(Program, AWindowCommandDuringAMachineMessageBoxWaitsForTheBatch) {
    ASSERT_TRUE(start());
    activate();
    GB1->rom_loaded = 1;
    emulating = 1;
    // The batch lambda and its hook capture nothing, so they report back to the test through these
    // statics.
    static gb_system* seen_machine;
    static plat_window* seen_window;
    batch_runner = [] {
        // The core reports a failure in the middle of an instruction; meanwhile the
        // nested loop delivers a close request and a drop.
        headless::set_message_box_hook([](const headless::message_box_record&) {
            plat_event close;
            close.type = PLAT_EV_CLOSE;
            headless::post_event(hwnd, close);
            headless::post_drop({"/nowhere/other.gb"});
            int code = 0;
            // This pumps until the queue is empty, as the nested loop of a message box would, so
            // the close request and the drop are both delivered while the batch is still running.
            while (plat_pump_one(&code) == PLAT_PUMP_DISPATCHED) {
            }
        });
        debug_print("Unknown opcode!");
        headless::set_message_box_hook(nullptr);
        // These are recorded after the box returns: had the close been carried out inside the box,
        // GB1 and hwnd would already be null here.
        seen_machine = GB1;
        seen_window = hwnd;
        frames = 1;
    };
    int code = 0;
    ASSERT_TRUE(main_loop_pass(&code));
    EXPECT_NE(seen_machine, nullptr) << "the machine survived the box";
    EXPECT_NE(seen_window, nullptr);
    // After the batch the close request ran: the shutdown posted the quit message.
    EXPECT_EQ(hwnd, nullptr);
    EXPECT_EQ(GB1, nullptr);
    bool quit = false;
    // A later pass handles the quit message; main_loop_pass then returns false and leaves code at
    // 0.
    for (int i = 0; i < 10 && !quit; ++i) quit = !main_loop_pass(&code);
    EXPECT_TRUE(quit);
    EXPECT_EQ(code, 0);
}

TEST_F(Program, FocusPausesAndMutesUnlessTheUserPauseHoldsIt) {
    ASSERT_TRUE(start());
    activate();
    GB1->rom_loaded = 1;
    auto pump = [] {
        int code = 0;
        while (plat_pump_one(&code) == PLAT_PUMP_DISPATCHED) {
        }
    };
    // With no active window the pump delivers a deactivation, which pauses the game and mutes the
    // sound; activate() undoes both.
    headless::set_active(nullptr);
    pump();
    EXPECT_TRUE(paused);
    EXPECT_TRUE(headless::sound().muted);
    activate();
    EXPECT_FALSE(paused);
    EXPECT_FALSE(headless::sound().muted);

    headless::set_active(hwnd, true);  // activated while minimised: a deactivation
    pump();
    EXPECT_TRUE(paused);
    activate();
    EXPECT_FALSE(paused);

    // Pressing and releasing Ctrl+P sets the user pause, menupause, which a later activation must
    // not clear.
    headless::key(0x1D, true);  // Ctrl
    headless::key(0x19, true);  // P
    pump();
    headless::key(0x19, false);
    headless::key(0x1D, false);
    pump();
    EXPECT_TRUE(menupause);
    EXPECT_TRUE(paused);
    headless::set_active(nullptr);
    pump();
    activate();
    EXPECT_TRUE(paused) << "activation keeps the user pause";
    EXPECT_TRUE(headless::sound().muted);
}

TEST_F(Program, ThePictureFollowsTheClientArea) {
    ASSERT_TRUE(start());
    // Each row gives the client size, the SGB mode and the link. At 512x448 in SGB mode the
    // 320x288 picture sits at (512 − 320) / 2 = 96 and (448 − 288) / 2 = 80; at 300x200 the same
    // placement shrinks with the client; when linked the first machine takes the left 320 pixels
    // of a client 640 wide.
    struct { int width, height; int sgb, linked; plat_rect expect; } rows[] = {
        {512, 448, 1, 0, {96, 80, 416, 368}},
        {300, 200, 1, 0, {56, 36, 244, 165}},
        {640, 288, 0, 1, {0, 0, 320, 288}},
        {320, 288, 0, 0, {0, 0, 320, 288}},
    };
    for (const auto& r : rows) {
        // plat_window_resize takes outer sizes, so the frame sizes are added to reach the wanted
        // client area.
        plat_window_resize(hwnd, r.width + sizen_w, r.height + sizen_h);
        sgb_mode = r.sgb;
        multiple_gb = r.linked;
        place_picture();
        EXPECT_EQ(target_blt_rect.left, r.expect.left) << r.width << "x" << r.height;
        EXPECT_EQ(target_blt_rect.top, r.expect.top);
        EXPECT_EQ(target_blt_rect.right, r.expect.right);
        EXPECT_EQ(target_blt_rect.bottom, r.expect.bottom);
    }
    sgb_mode = 0;
    multiple_gb = 0;
}

TEST_F(Program, DroppedFilesLoadOnlyTheFirstImage) {
    ASSERT_TRUE(start());
    activate();
    headless::post_drop({folder_ + "/notes.txt"});
    int code = 0;
    // A file that is not a ROM is refused with a message, and GB1 stays empty.
    ASSERT_TRUE(main_loop_pass(&code));
    ASSERT_FALSE(headless::message_boxes().empty());
    EXPECT_EQ(headless::message_boxes().back().text, "Not a GB rom!");
    EXPECT_EQ(GB1->rom_loaded, 0);

    const std::string image = cartridge();
    // Of the two dropped files only the first is loaded, and the window is brought to the front.
    headless::post_drop({image, folder_ + "/second.gb"});
    ASSERT_TRUE(main_loop_pass(&code));
    ASSERT_TRUE(GB1->rom_loaded);
    EXPECT_EQ(headless::titles().back(), "KIVO - synth");
    EXPECT_GT(headless::to_front_count(), 0);
}

TEST_F(Program, ABatchOfTwoLinkedMachinesEndsAfterTwoFrameEnds) {
    ASSERT_TRUE(start());
    const std::string image = cartridge();
    // This confirms the image really completes frames, so the frame counts below mean something.
    ASSERT_TRUE(core_runs_frames(image));
    ASSERT_TRUE(GB1->load_rom(image.c_str()));
    GB1->reset(true);
    make_second_machine();
    // GB points at GB2 while the second machine is set up, and back at GB1 before the batch.
    GB = GB2;
    ASSERT_TRUE(GB2->init_gfx());
    ASSERT_TRUE(GB2->load_rom(image.c_str()));
    GB2->reset(true);
    GB = GB1;
    multiple_gb = 1;
    frames = 0;
    // A linked batch ends only after each machine has finished a frame, so frames is 2. Afterwards
    // GB points at GB1 again, with memory_another on GB2's memory.
    run_batch();
    EXPECT_EQ(frames, 2);
    EXPECT_EQ(GB, GB1);
    EXPECT_EQ(current_gb, 1);
    EXPECT_EQ(memory_another, GB2->memory);

    // A linked second machine without a game is not stepped.
    GB2->rom_loaded = 0;
    const u16 pc = GB2->reg_pc;
    frames = 0;
    run_batch();
    // Only GB1's frame counts, and GB2's program counter has not moved.
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(GB2->reg_pc, pc);
    multiple_gb = 0;
}

}  // namespace
