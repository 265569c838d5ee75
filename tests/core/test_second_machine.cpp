// The second machine: making it ready and linking it, the Super Game Boy restart of the first
// machine, exchanging the current machine, and the main loop's batch of the linked pair.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "GB.h"
#include "SGB.h"
#include "config.h"
#include "headless_host.h"
#include "safe_file.h"
#include "support/test_support.h"

// Array allocations without exceptions (the machine's buffers) fail on demand: the countdown
// names the one that fails, -1 none. The rest go to the usual allocator.
namespace {
int failing_array_allocation = -1;
int failing_machine_allocation = 0;  // 1: the next `new (std::nothrow) gb_system` fails
}  // namespace

void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
    if (failing_array_allocation >= 0 && failing_array_allocation-- == 0) return nullptr;
    try {
        return ::operator new[](bytes);
    } catch (...) {
        return nullptr;
    }
}

void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
    if (failing_machine_allocation && bytes == sizeof(gb_system)) {
        failing_machine_allocation = 0;
        return nullptr;
    }
    try {
        return ::operator new(bytes);
    } catch (...) {
        return nullptr;
    }
}

namespace {

namespace fs = std::filesystem;

constexpr u8 SGB_FLAG = 0x03;
constexpr u8 MBC1_RAM_BATTERY = 0x03;
constexpr u8 RAM_8KB = 0x02;

// A 32 KB image that loops at 0x150, with the header flags asked.
std::vector<u8> cartridge(u8 color_flag, bool sgb, u8 cart_type = 0, u8 ram_code = 0) {
    std::vector<u8> rom = kivo_test::cartridge_image({0x18, 0xFE}, "LINKTEST");  // JR -2
    rom[0x143] = color_flag;
    rom[0x146] = sgb ? SGB_FLAG : 0;
    rom[0x147] = cart_type;
    rom[0x149] = ram_code;
    rom[0x14B] = 0x33;  // the new licensee code, which a Super Game Boy game needs
    kivo_test::fix_header_check(rom);
    return rom;
}

long refusing_write(int, const void*, unsigned long) {
    errno = ENOSPC;
    return -1;
}

struct SecondMachine : ::testing::Test {
    fs::path dir;
    long (*saved_write)(int, const void*, unsigned long) = nullptr;

    void SetUp() override {
        char pattern[] = "/tmp/kivo-second-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        headless_set_message_echo(false);
        ASSERT_TRUE(headless_start(0, dir.c_str()));
        options->gbc_sgb_border = 0;
        headless_clear_messages();
        saved_write = save_file_write;
        failing_array_allocation = -1;
        failing_machine_allocation = 0;
    }
    void TearDown() override {
        save_file_write = saved_write;
        failing_array_allocation = -1;
        failing_machine_allocation = 0;
        headless_stop();  // deletes both machines and unlinks them
        headless_set_message_echo(true);
        fs::remove_all(dir);
    }

    std::string image(const std::string& name, const std::vector<u8>& bytes) {
        const std::string path = (dir / (name + ".gb")).string();
        kivo_test::write_file(path, bytes);
        return path;
    }
    void load_first(const std::vector<u8>& bytes) { ASSERT_TRUE(headless_load(image("first", bytes).c_str())); }
    std::vector<std::string> messages() const { return headless_messages(); }
};

// ---- init_gb2 ----

TEST_F(SecondMachine, LinkingCreatesTheSecondMachineAndPointsAtItsMemoryAtOnce) {
    load_first(cartridge(0, false));
    ASSERT_EQ(GB2, nullptr);
    ASSERT_TRUE(init_gb2());
    ASSERT_NE(GB2, nullptr);
    EXPECT_TRUE(GB2->fully_allocated());
    EXPECT_EQ(multiple_gb, 1);
    EXPECT_EQ(GB, GB1);
    EXPECT_EQ(current_gb, 1);
    EXPECT_EQ(memory_another, GB2->memory) << "the pair's first step already sees its partner";
    const u32* pixels = static_cast<const u32*>(GB2->gfx_buffer1);
    const u32* previous = static_cast<const u32*>(GB2->gfx_buffer2);
    for (int i = 0; i < 160 * 144; ++i) {
        ASSERT_EQ(pixels[i], 0u) << "pixel " << i;
        ASSERT_EQ(previous[i], 0u) << "pixel " << i;
    }
    EXPECT_TRUE(messages().empty());
}

TEST_F(SecondMachine, ASecondLinkReusesTheMachineWithoutResettingIt) {
    load_first(cartridge(0, false));
    ASSERT_TRUE(init_gb2());
    ASSERT_TRUE(headless_link(image("second", cartridge(0x80, false)).c_str()));
    gb_system* const second = GB2;
    second->reg_pc = 0x1234;
    second->memory[0xC000] = 0x5A;
    multiple_gb = 0;  // GB2 > Close rom unlinks
    ASSERT_TRUE(init_gb2());
    EXPECT_EQ(GB2, second);
    EXPECT_EQ(GB2->reg_pc, 0x1234);
    EXPECT_EQ(GB2->memory[0xC000], 0x5A);
    EXPECT_NE(GB2->rom, nullptr) << "it keeps its cartridge";
    EXPECT_EQ(multiple_gb, 1);
}

// A second machine that could not get all its memory is not kept: nothing is linked or stepped,
// and the next link tries again.
TEST_F(SecondMachine, AFailedAllocationReportsAndLinksNothing) {
    load_first(cartridge(0, false));
    // The machine itself, then each buffer: memory, cartridge RAM, video RAM, work RAM, the two frame buffers.
    for (int failing = -1; failing < 6; ++failing) {
        SCOPED_TRACE(failing);
        headless_clear_messages();
        if (failing < 0)
            failing_machine_allocation = 1;
        else
            failing_array_allocation = failing;
        EXPECT_FALSE(init_gb2());
        failing_array_allocation = -1;
        EXPECT_EQ(GB2, nullptr);
        EXPECT_EQ(multiple_gb, 0);
        EXPECT_EQ(messages(), std::vector<std::string>{"Error: Not enough memory!"});
        EXPECT_FALSE(second_machine_runs());
    }
    ASSERT_TRUE(init_gb2());
    EXPECT_TRUE(GB2->fully_allocated());
}

TEST_F(SecondMachine, AFailedAllocationLeavesAnExistingLinkAsItWas) {
    load_first(cartridge(0, false));
    multiple_gb = 1;  // the state on entry stays, whatever it is
    failing_machine_allocation = 1;
    EXPECT_FALSE(init_gb2());
    EXPECT_EQ(multiple_gb, 1);
    EXPECT_EQ(GB2, nullptr);
    EXPECT_FALSE(second_machine_runs());
}

// ---- the Super Game Boy restart ----

struct SgbRow {
    u8 color_flag;
    int gbc_mode_after;
};

TEST_F(SecondMachine, LinkingRestartsASuperGameBoyGameKeepingItsBatteryData) {
    const SgbRow rows[] = {{0x00, 0}, {0x80, 1}};
    for (const SgbRow& r : rows) {
        SCOPED_TRACE(int(r.color_flag));
        options->gbc_sgb_border = r.color_flag ? 1 : 0;  // a Color game runs as a Super Game Boy only with the border option
        load_first(cartridge(r.color_flag, true, MBC1_RAM_BATTERY, RAM_8KB));
        ASSERT_EQ(sgb_mode, 1);
        for (int i = 0; i < 16; ++i) GB1->memory[0xA000 + i] = static_cast<u8>(0xA0 + i);
        GB1->reg_pc = 0x4321;
        const int resizes = headless_last_resize().count;
        headless_clear_messages();

        ASSERT_TRUE(init_gb2());
        EXPECT_EQ(sgb_mode, 0);
        EXPECT_EQ(GB1->gbc_mode, r.gbc_mode_after);
        EXPECT_EQ(GB1->reg_pc, 0x0100) << "the first machine restarted";
        EXPECT_EQ(multiple_gb, 1);
        EXPECT_EQ(headless_last_resize().count, resizes + 1);
        EXPECT_EQ(headless_last_resize().width, 160);
        const std::vector<u8> file = kivo_test::read_file((dir / "first.sav").string());
        ASSERT_GE(file.size(), 16u);
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(file[i], 0xA0 + i);
            EXPECT_EQ(GB1->memory[0xA000 + i], 0xA0 + i) << "cartridge RAM after the restart";
        }
        EXPECT_TRUE(messages().empty());
        headless_stop();
        ASSERT_TRUE(headless_start(0, dir.c_str()));
        fs::remove(dir / "first.sav");
    }
}

// Without its battery file written, the reset and the read-back would put the old file's RAM over
// the game's progress: the first machine keeps running as it was, and nothing is linked.
TEST_F(SecondMachine, AFailedBatteryWriteLeavesTheSuperGameBoyGameRunning) {
    load_first(cartridge(0, true, MBC1_RAM_BATTERY, RAM_8KB));
    ASSERT_EQ(sgb_mode, 1);
    for (int i = 0; i < 16; ++i) GB1->memory[0xA000 + i] = static_cast<u8>(0x30 + i);
    GB1->reg_pc = 0x4321;
    save_file_write = refusing_write;
    headless_clear_messages();

    EXPECT_FALSE(init_gb2());
    EXPECT_EQ(messages(), std::vector<std::string>{"Writing save file failed!"});
    EXPECT_EQ(sgb_mode, 1);
    EXPECT_EQ(GB1->reg_pc, 0x4321) << "no reset";
    for (int i = 0; i < 16; ++i) EXPECT_EQ(GB1->memory[0xA000 + i], 0x30 + i);
    EXPECT_EQ(multiple_gb, 0);
    EXPECT_EQ(GB2, nullptr);
    EXPECT_FALSE(fs::exists(dir / "first.sav"));
}

// A Super Game Boy game closed before linking leaves nothing to restart: the mode goes, no
// battery file is written, and the second machine is made ready.
TEST_F(SecondMachine, LinkingAfterAClosedSuperGameBoyGameOnlyLeavesTheMode) {
    load_first(cartridge(0, true, MBC1_RAM_BATTERY, RAM_8KB));
    ASSERT_EQ(sgb_mode, 1);
    delete[] GB1->rom;  // File > Close rom
    GB1->rom = nullptr;
    GB1->rom_loaded = 0;
    ASSERT_TRUE(init_gb2());
    EXPECT_EQ(sgb_mode, 0);
    EXPECT_EQ(multiple_gb, 1);
    EXPECT_FALSE(fs::exists(dir / "first.sav"));
}

// ---- switch_gb ----

TEST_F(SecondMachine, SwitchingNeedsASecondMachineWithACartridge) {
    load_first(cartridge(0, false));
    switch_gb();
    EXPECT_EQ(GB, GB1);
    EXPECT_EQ(current_gb, 1);
    ASSERT_TRUE(init_gb2());
    switch_gb();  // the second machine has no cartridge
    EXPECT_EQ(GB, GB1);
    EXPECT_EQ(current_gb, 1);
    EXPECT_EQ(memory_another, GB2->memory);

    ASSERT_TRUE(headless_link(image("second", cartridge(0, false)).c_str()));
    switch_gb();
    EXPECT_EQ(GB, GB2);
    EXPECT_EQ(current_gb, 2);
    EXPECT_EQ(memory_another, GB1->memory);
    switch_gb();
    EXPECT_EQ(GB, GB1);
    EXPECT_EQ(current_gb, 1);
    EXPECT_EQ(memory_another, GB2->memory);
}

// ---- reset_second_machine ----

// The Super Game Boy set belongs to the first machine, whatever the second was reset to: here an
// unlinked second machine whose game asks for a Super Game Boy, set to one.
TEST_F(SecondMachine, TheSecondMachinesResetLeavesTheSuperGameBoySetToTheFirst) {
    load_first(cartridge(0, true));
    ASSERT_TRUE(headless_link(image("second", cartridge(0, true)).c_str()));
    multiple_gb = 0;  // the second machine exists, unlinked, as after File > GB2 > Close rom
    GB2->system_type = 5;
    sgb_mode = 1;
    border_uploaded = 1;
    sgb_mask = 2;
    sgb_multiplayer = 1;
    sgb_color_switch_pending = 1;
    const int resizes = headless_last_resize().count;
    reset_second_machine();
    EXPECT_EQ(sgb_mode, 1);
    EXPECT_EQ(border_uploaded, 1);
    EXPECT_EQ(sgb_mask, 2);
    EXPECT_EQ(sgb_multiplayer, 1);
    EXPECT_EQ(sgb_color_switch_pending, 1);
    EXPECT_EQ(GB2->gbc_mode, 0);  // a monochrome game, not a Super Game Boy one
    EXPECT_EQ(headless_last_resize().count, resizes);
    EXPECT_EQ(GB2->reg_pc, 0x0100);
}

// The headless host loads the second game with the program's reset: a border the first machine
// has uploaded stays.
TEST_F(SecondMachine, LinkingInTheHeadlessHostKeepsTheFirstMachinesBorder) {
    load_first(cartridge(0x80, true));
    border_uploaded = 1;
    ASSERT_TRUE(headless_link(image("second", cartridge(0, false)).c_str()));
    EXPECT_EQ(border_uploaded, 1);
    EXPECT_EQ(GB, GB1);
    EXPECT_EQ(current_gb, 1);
    EXPECT_EQ(memory_another, GB2->memory);
}

// ---- current_machine_scope ----

TEST_F(SecondMachine, TheScopeMakesAMachineCurrentAndPutsTheFormerOneBack) {
    load_first(cartridge(0, false));
    ASSERT_TRUE(headless_link(image("second", cartridge(0, false)).c_str()));
    {
        const current_machine_scope as_second(GB2);
        EXPECT_EQ(GB, GB2);
        EXPECT_EQ(current_gb, 2);
        EXPECT_EQ(memory_another, GB1->memory);
        {
            const current_machine_scope as_first(GB1);
            EXPECT_EQ(GB, GB1);
            EXPECT_EQ(current_gb, 1);
            EXPECT_EQ(memory_another, GB2->memory);
        }
        EXPECT_EQ(GB, GB2);
    }
    EXPECT_EQ(GB, GB1);
    EXPECT_EQ(current_gb, 1);
    EXPECT_EQ(memory_another, GB2->memory);
}

// ---- the batch ----

TEST_F(SecondMachine, ALinkedBatchEndsAfterTwoFrameEndsOnTheFirstMachineAgain) {
    load_first(cartridge(0, false));
    const long alone = run_frame_batch();
    frames = 0;
    ASSERT_TRUE(headless_link(image("second", cartridge(0, false)).c_str()));
    ASSERT_TRUE(second_machine_runs());
    GB = GB2;
    GB2->reset(true);
    GB = GB1;
    GB1->reset(true);
    switch_gb();  // the second machine current between batches
    const int first_frames = GB1->frame_counter, second_frames = GB2->frame_counter;
    const long linked = run_frame_batch();
    EXPECT_EQ(frames, 2);
    // Both reset at once and run the same loop: each reaches its first frame end in the same step.
    EXPECT_EQ(linked, alone);
    EXPECT_EQ(GB, GB1);
    EXPECT_EQ(current_gb, 1);
    EXPECT_EQ(memory_another, GB2->memory);
    EXPECT_EQ(GB1->frame_counter - first_frames, 1);
    EXPECT_EQ(GB2->frame_counter - second_frames, 1);
}

// Lockstep is by instruction, not by clock: a machine whose instructions take longer reaches its
// frame ends in fewer steps, and the batch ends on the second frame end of either.
TEST_F(SecondMachine, ALinkedBatchCountsTheFrameEndsOfBothMachinesTogether) {
    load_first(kivo_test::cartridge_image({0xF3, 0x76}));  // DI; HALT: idle steps of 4 clocks
    const std::string second = image("second", kivo_test::cartridge_image({0xC3, 0x50, 0x01}));  // JP 0x150: 16
    ASSERT_TRUE(headless_link(second.c_str()));
    GB = GB2;
    GB2->reset(true);
    GB = GB1;
    GB1->reset(true);
    const int first_frames = GB1->frame_counter, second_frames = GB2->frame_counter;
    const long steps = run_frame_batch();
    EXPECT_EQ(frames, 2);
    EXPECT_EQ(GB1->frame_counter - first_frames, 0);
    EXPECT_EQ(GB2->frame_counter - second_frames, 2);
    EXPECT_LT(steps, 70386 / 4) << "before the first machine's own frame end";
}

TEST_F(SecondMachine, ALinkedSecondMachineWithoutAGameIsNotStepped) {
    load_first(cartridge(0, false));
    ASSERT_TRUE(init_gb2());
    GB2->reg_pc = 0x0150;
    EXPECT_FALSE(second_machine_runs());
    run_frame_batch();
    EXPECT_EQ(frames, 1) << "the batch ends with the first machine's own frame end";
    EXPECT_EQ(GB2->reg_pc, 0x0150);
    EXPECT_EQ(GB2->frame_counter, 0);
}

}  // namespace
