// The second machine in the program on the headless backend, through the menu as
// the user chooses it: GB2 > Load rom and Load same as GB1 link the pair and double
// the window (a load that fails leaves it single), both games run and show side by side, player 2's keys drive the right
// one, only the left one sounds; GB2 > Close rom, the resets and the system types;
// the ".sv2" battery file, its round trip and its failed write.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "GB.h"
#include "SGB.h"
#include "config.h"
#include "dialogs.h"
#include "directdraw.h"
#include "directinput.h"
#include "key_names.h"
#include "menu_commands.h"
#include "menu_ids.h"
#include "program_fixture.h"
#include "safe_file.h"

using kivo_test::Program;
namespace fs = std::filesystem;

namespace {

// What a synthetic game does after it switches the LCD on.
struct game_kind {
    unsigned char bgp = 0xFC;  // 0xFF: every pixel black, 0xFC (the boot value): white
    bool ram = false;          // MBC1 with 8 KB of battery RAM
    bool sgb = false;          // Super Game Boy capable
    bool tone = false;         // plays a tone on channel 1
};

// A 32 KB image that sets its palette (and a tone), switches the LCD on and then reads
// the buttons over and over into 0xFF80 (bit 0: A, 0 while pressed).
std::vector<u8> game_image(const char* title, const game_kind& kind) {
    std::vector<u8> code;
    auto put = [&](u8 value, u8 port) {
        code.insert(code.end(), {0x3E, value, 0xE0, port});  // LD A,value; LDH (port),A
    };
    if (kind.tone) {
        put(0x80, 0x26);  // NR52: sound on
        put(0x77, 0x24);  // NR50: full volume
        put(0xFF, 0x25);  // NR51: every channel to both sides
        put(0x80, 0x11);  // NR11: half duty
        put(0xF0, 0x12);  // NR12: loudest, no envelope
        put(0x00, 0x13);
        put(0x87, 0x14);  // NR14: start
    }
    put(kind.bgp, 0x47);
    put(0x91, 0x40);  // LCD on
    code.insert(code.end(), {
        0x3E, 0x10, 0xE0, 0x00,  // LD A,0x10; LDH (P1),A: the buttons
        0xF0, 0x00, 0xE0, 0x80,  // LDH A,(P1); LDH (0x80),A
        0x18, 0xF6,              // JR back to the first LD
    });
    std::vector<u8> rom = kivo_test::cartridge_image(code, title);
    if (kind.ram) {
        rom[0x147] = 0x03;  // MBC1 + RAM + battery
        rom[0x149] = 0x02;  // 8 KB
    }
    if (kind.sgb) {
        rom[0x146] = 0x03;
        rom[0x14B] = 0x33;
    }
    kivo_test::fix_header_check(rom);
    return rom;
}

long failing_writes(int, const void*, unsigned long) { return -1; }

class SecondMachine : public Program {
protected:
    void SetUp() override {
        Program::SetUp();
        gb1_loaded_file_name.clear();
        ASSERT_TRUE(start());
        activate();
        fs::create_directory(folder_ + "/save");
        ASSERT_TRUE(core_runs_frames(game("probe")));
    }
    void TearDown() override {
        save_file_write = real_write_;
        Program::TearDown();
    }
    long (*const real_write_)(int, const void*, unsigned long) = save_file_write;

    std::string game(const char* name, const game_kind& kind = {}) {
        const std::string path = folder_ + "/" + name + ".gb";
        kivo_test::write_file(path, game_image(name, kind));
        return path;
    }
    // File > Load rom... or GB2 > Load rom..., the file chosen in the dialog.
    void load_first(const std::string& path) {
        headless::queue_open_file_answer(PLAT_FILE_CHOSEN, path);
        command(IDM_LOAD_ROM);
    }
    void load_second(const std::string& path) {
        headless::queue_open_file_answer(PLAT_FILE_CHOSEN, path);
        command(IDM_GB2_LOAD_ROM);
    }
    // Frames as the main loop runs them, without its wait.
    void run_frames(int n) {
        for (int i = 0; i < n; ++i) {
            run_batch();
            frames = 0;
        }
    }
    std::string save(const char* name) { return folder_ + "/save/" + name; }
    // The first byte of a file, -1 when there is none.
    static int first_byte(const std::string& path) {
        const std::vector<u8> bytes = kivo_test::read_file(path);
        return bytes.empty() ? -1 : bytes[0];
    }
    // The pixel in the middle of the newest picture blitted with its left edge at x.
    static bool picture_at(int x, uint32_t* pixel) {
        const auto& all = headless::blits();
        for (auto b = all.rbegin(); b != all.rend(); ++b) {
            if (b->dest.left != x || b->width != 160) continue;
            *pixel = b->pixels[72 * 160 + 80];
            return true;
        }
        return false;
    }
};

TEST_F(SecondMachine, LoadRomLinksThePairDoublesTheWindowAndShowsBothGames) {
    load_first(game("white"));
    ASSERT_TRUE(GB1->rom_loaded);
    load_second(game("black", {.bgp = 0xFF}));
    ASSERT_NE(GB2, nullptr);
    EXPECT_EQ(GB2->rom_loaded, 1);
    EXPECT_STREQ(GB2->rom_name, "black");
    EXPECT_EQ(multiple_gb, 1);
    EXPECT_EQ(memory_another, GB2->memory) << "the first machine's partner, before the first step";
    EXPECT_EQ(headless::titles().back(), "KIVO - white --- black");
    EXPECT_EQ(client().right, 640) << "twice the width at 2x";
    EXPECT_EQ(client().bottom, 288);
    EXPECT_EQ(target_blt_rect.left, 0);
    EXPECT_EQ(target_blt_rect.right, 320) << "the first machine takes the left half";
    EXPECT_EQ(headless::open_file_calls().size(), 2u);
    EXPECT_EQ(gb1_loaded_file_name, folder_ + "/white.gb") << "the second machine's path is not remembered";

    const int blits = headless::blit_count();
    run_frames(4);
    EXPECT_GE(headless::blit_count(), blits + 8) << "both machines present every frame";
    uint32_t left = 0, right = 0;
    ASSERT_TRUE(picture_at(0, &left));
    ASSERT_TRUE(picture_at(320, &right)) << "the second machine's picture goes into the right half";
    EXPECT_NE(left, right) << "each half shows its own game";
    EXPECT_EQ(headless::blits().back().dest.right - headless::blits().back().dest.left, 320);
    EXPECT_EQ(target_blt_rect.left, 0) << "the presenters move a copy of the rectangle";
    EXPECT_EQ(GB, GB1);
    EXPECT_EQ(current_gb, 1);

    // GB2 > Close rom: one machine in a single-width window again.
    command(IDM_GB2_CLOSE_ROM);
    EXPECT_EQ(multiple_gb, 0);
    EXPECT_EQ(GB2->rom, nullptr);
    EXPECT_EQ(GB2->rom_loaded, 0);
    EXPECT_EQ(client().right, 320);
    EXPECT_EQ(target_blt_rect.right, 320);
    EXPECT_EQ(headless::titles().back(), "KIVO - white --- black") << "the title stays while GB1 runs";
    const int after_close = headless::blit_count();
    run_frames(2);
    EXPECT_EQ(headless::blit_count(), after_close + 2) << "only the first machine runs";
    ASSERT_TRUE(picture_at(0, &left));
    EXPECT_EQ(headless::blits().back().dest.right, 320);
}

// While paused, nothing presents a frame: a new window size shows both last pictures
// again, each in its half.
TEST_F(SecondMachine, APausedPairIsRepaintedInBothHalves) {
    load_first(game("white"));
    load_second(game("grey", {.bgp = 0xFE}));
    run_frames(2);
    uint32_t left = 0, right = 0;
    ASSERT_TRUE(picture_at(0, &left));
    ASSERT_TRUE(picture_at(320, &right));
    command(IDM_PAUSE);
    const int blits = headless::blit_count();
    command(IDM_SIZE_3X);
    EXPECT_EQ(client().right, 960);
    EXPECT_EQ(target_blt_rect.right, 480);
    ASSERT_GE(headless::blit_count(), blits + 2);
    uint32_t left_again = 0, right_again = 0;
    ASSERT_TRUE(picture_at(0, &left_again));
    ASSERT_TRUE(picture_at(480, &right_again)) << "the second machine's picture in the new right half";
    EXPECT_EQ(left_again, left);
    EXPECT_EQ(right_again, right);
    EXPECT_EQ(GB, GB1);
    EXPECT_EQ(current_gb, 1);
    EXPECT_EQ(memory_another, GB2->memory);
    command(IDM_PAUSE);
}

TEST_F(SecondMachine, LoadSameAsGb1TakesTheImageLastChosenForTheFirstMachine) {
    const std::string image = game("one", {.ram = true});
    // A drop does not choose the file: there is no image to take, the message says
    // which one is missing, and nothing is linked.
    headless::post_drop({image});
    pump();
    ASSERT_TRUE(GB1->rom_loaded);
    const size_t boxes = headless::message_boxes().size();
    command(IDM_GB2_LOAD_SAME_AS_GB1);
    EXPECT_EQ(multiple_gb, 0);
    EXPECT_EQ(client().right, 320) << "the window stays single";
    EXPECT_EQ(target_blt_rect.right, 320);
    ASSERT_EQ(headless::message_boxes().size(), boxes + 1);
    EXPECT_EQ(last_message(), "Cannot open file!\nNo image has been opened with File > Load rom... yet.");
    EXPECT_EQ(headless::titles().back(), "KIVO - one");

    load_first(image);
    command(IDM_GB2_LOAD_SAME_AS_GB1);
    EXPECT_EQ(GB2->rom_loaded, 1);
    EXPECT_STREQ(GB2->rom_name, "one");
    EXPECT_EQ(headless::titles().back(), "KIVO - one --- one");
    EXPECT_EQ(client().right, 640);
    run_frames(2);
    EXPECT_NE(GB2->reg_pc, 0x0100) << "both games run";

    // The same game in both machines keeps two battery files.
    GB1->memory[0xA000] = 0x11;
    GB2->memory[0xA000] = 0x22;
    plat_window_close(hwnd);
    EXPECT_EQ(first_byte(save("one.sav")), 0x11);
    EXPECT_EQ(first_byte(save("one.sv2")), 0x22);
    EXPECT_EQ(multiple_gb, 0) << "nothing is linked once the machines are gone";
    EXPECT_EQ(memory_another, nullptr);
}

// The image of the last File > Load rom... is gone, or no longer loads: the message
// names it, and the window stays (or becomes) single with the first game alone.
TEST_F(SecondMachine, AFailedLoadSameAsGb1LeavesTheWindowSingle) {
    const std::string image = game("one");
    load_first(image);
    ASSERT_TRUE(GB1->rom_loaded);
    command(IDM_GB2_LOAD_SAME_AS_GB1);
    ASSERT_TRUE(GB2 && GB2->rom_loaded);
    ASSERT_EQ(client().right, 640);

    // Gone while the pair runs: nothing can start, so nothing changes.
    fs::remove(image);
    command(IDM_GB2_LOAD_SAME_AS_GB1);
    EXPECT_EQ(last_message(), "Cannot open file!\n" + image);
    EXPECT_EQ(GB2->rom_loaded, 1) << "the second game goes on";
    EXPECT_EQ(multiple_gb, 1);
    EXPECT_EQ(client().right, 640);

    // Gone with no second game: the window stays single.
    command(IDM_GB2_CLOSE_ROM);
    ASSERT_EQ(client().right, 320);
    size_t boxes = headless::message_boxes().size();
    command(IDM_GB2_LOAD_SAME_AS_GB1);
    EXPECT_EQ(headless::message_boxes().size(), boxes + 1);
    EXPECT_EQ(last_message(), "Cannot open file!\n" + image);
    EXPECT_EQ(multiple_gb, 0);
    EXPECT_EQ(client().right, 320);

    // There again but broken: the loader says why, and the window is single again.
    kivo_test::write_file(image, {'h', 'i'});
    boxes = headless::message_boxes().size();
    const std::string title = headless::titles().back();
    command(IDM_GB2_LOAD_SAME_AS_GB1);
    EXPECT_GT(headless::message_boxes().size(), boxes);
    EXPECT_EQ(multiple_gb, 0);
    EXPECT_EQ(GB2->rom_loaded, 0);
    EXPECT_EQ(client().right, 320);
    EXPECT_EQ(target_blt_rect.right, 320) << "the first game takes the whole window";
    EXPECT_EQ(headless::titles().back(), title) << "nothing was linked: the title stays";
    const int blits = headless::blit_count();
    run_frames(2);
    EXPECT_EQ(headless::blit_count(), blits + 2) << "the first machine runs alone";
    EXPECT_EQ(headless::blits().back().dest.right, 320);
    EXPECT_TRUE(GB1->rom_loaded);
}

TEST_F(SecondMachine, ACancelledOrFailedLoadLeavesTheWindowSingle) {
    command(IDM_GB2_LOAD_ROM);
    EXPECT_EQ(last_message(), "Load GB1 rom first.");
    EXPECT_EQ(GB2, nullptr) << "nothing is made without a first game";

    load_first(game("one"));
    kivo_test::write_file(folder_ + "/broken.gb", {'h', 'i'});
    struct row {
        const char* name;
        bool chosen;
    } rows[] = {{"cancelled", false}, {"failed", true}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const size_t boxes = headless::message_boxes().size();
        if (r.chosen) load_second(folder_ + "/broken.gb");
        else command(IDM_GB2_LOAD_ROM);  // no answer queued: the dialog is cancelled
        if (r.chosen) EXPECT_EQ(last_message(), "Error loading rom!");
        else EXPECT_EQ(headless::message_boxes().size(), boxes) << "a cancel shows nothing";
        ASSERT_NE(GB2, nullptr);
        EXPECT_EQ(multiple_gb, 0) << "a second machine without a game is not linked";
        EXPECT_EQ(GB2->rom_loaded, 0);
        EXPECT_EQ(client().right, 320) << "no black right half";
        EXPECT_EQ(target_blt_rect.right, 320);
        EXPECT_EQ(headless::titles().back(), "KIVO - one");
        const int blits = headless::blit_count();
        run_frames(2);
        EXPECT_EQ(headless::blit_count(), blits + 2) << "the first machine runs alone";
    }

    // A later load into the same second machine reuses it.
    gb_system* const second = GB2;
    load_second(game("two"));
    EXPECT_EQ(GB2, second);
    EXPECT_EQ(GB2->rom_loaded, 1);
    // A cancel while the second machine holds a game: it goes on, linked.
    command(IDM_GB2_LOAD_ROM);
    EXPECT_EQ(GB2->rom_loaded, 1);
    EXPECT_STREQ(GB2->rom_name, "two");
    EXPECT_EQ(multiple_gb, 1);
    EXPECT_EQ(client().right, 640);
}

TEST_F(SecondMachine, TheSecondBatteryFileTakesSv2AndComesBack) {
    load_first(game("one", {.ram = true}));
    load_second(game("two", {.ram = true}));
    ASSERT_TRUE(GB2->rom_loaded);
    for (int i = 0; i < 8192; ++i) GB2->memory[0xA000 + i] = static_cast<u8>(i * 7);
    const std::vector<u8> progress(GB2->memory + 0xA000, GB2->memory + 0xA000 + 8192);

    // The hard reset writes it and reads it back.
    command(IDM_GB2_HARD_RESET);
    EXPECT_EQ(kivo_test::read_file(save("two.sv2")), progress);
    EXPECT_EQ(std::memcmp(GB2->memory + 0xA000, progress.data(), 8192), 0);
    EXPECT_FALSE(fs::exists(save("two.sav"))) << "never the first machine's name";

    // Closed and loaded again: the RAM comes from the ".sv2" file.
    command(IDM_GB2_CLOSE_ROM);
    EXPECT_EQ(kivo_test::read_file(save("two.sv2")), progress);
    load_second(folder_ + "/two.gb");
    EXPECT_EQ(std::memcmp(GB2->memory + 0xA000, progress.data(), 8192), 0);

    // A write that fails is shown, the file keeps the last save and the game runs on.
    GB2->memory[0xA000] ^= 0xFF;
    save_file_write = failing_writes;
    command(IDM_GB2_CLOSE_ROM);
    save_file_write = real_write_;
    EXPECT_EQ(last_message(), "Writing save file failed!");
    EXPECT_EQ(kivo_test::read_file(save("two.sv2")), progress);
    EXPECT_EQ(multiple_gb, 1) << "the close waits for a written file";
    EXPECT_EQ(GB2->rom_loaded, 1);
    command(IDM_GB2_CLOSE_ROM);
    EXPECT_EQ(multiple_gb, 0);
    EXPECT_EQ(first_byte(save("two.sv2")), progress[0] ^ 0xFF);
}

// Every command that resets, replaces or closes a game writes its battery file first. When
// that write fails the command stops: a reset or a load would read the old file back over the
// RAM, and the progress since would be gone. The game runs on with its RAM, and the same
// command goes ahead once the file can be written again.
TEST_F(SecondMachine, ACommandWhoseBatteryFileCannotBeWrittenLeavesTheGameRunning) {
    const std::string first_image = game("one", {.ram = true});
    const std::string first_sgb = game("sgb", {.ram = true, .sgb = true});
    const std::string second_image = game("two", {.ram = true});
    const std::string other = game("other", {.ram = true});
    // A menu load whose dialog did not open keeps its answer for the next try.
    bool answer_waiting = false;
    auto menu_load = [&](int id) {
        return [&, id] {
            const size_t dialogs = headless::open_file_calls().size();
            if (!answer_waiting) headless::queue_open_file_answer(PLAT_FILE_CHOSEN, other);
            command(id);
            answer_waiting = headless::open_file_calls().size() == dialogs;
        };
    };
    const auto ctrl_r = [&] {
        key_down(VK_CONTROL);
        key_down(VK_R);
        key_up(VK_R);
        key_up(VK_CONTROL);
    };
    struct row {
        const char* name;
        int machine;      // whose game the command resets, replaces or closes
        bool linked;      // the second machine holds a game
        bool sgb;         // the first machine runs a Super Game Boy game
        std::function<void()> run;
        // The second game is chosen and loaded before the first machine leaves Super Game Boy
        // mode, so the file is asked for before the write that fails.
        bool file_chosen_first = false;
    } rows[] = {
        {"System > Hard reset", 1, false, false, [&] { command(IDM_HARD_RESET); }},
        {"Ctrl+R", 1, false, false, ctrl_r},
        {"File > Load rom...", 1, false, false, menu_load(IDM_LOAD_ROM)},
        {"a drop", 1, false, false, [&] { headless::post_drop({other}); pump(); }},
        {"System > Color", 1, false, false, [&] { command(IDM_SYSTEM_COLOR); }},
        {"System > Super Game Boy", 1, false, false, [&] { command(IDM_SYSTEM_SUPER_GB); }},
        {"File > Close rom", 1, false, false, [&] { command(IDM_CLOSE_ROM); }},
        {"the link of a Super Game Boy game", 1, false, true, menu_load(IDM_GB2_LOAD_ROM), true},
        {"Hard reset while linked", 1, true, false, [&] { command(IDM_HARD_RESET); }},
        {"GB2 > Hard reset", 2, true, false, [&] { command(IDM_GB2_HARD_RESET); }},
        {"GB2 > Load rom...", 2, true, false, menu_load(IDM_GB2_LOAD_ROM)},
        {"GB2 > Load same as GB1", 2, true, false, [&] { command(IDM_GB2_LOAD_SAME_AS_GB1); }},
        {"GB2 > System > Color", 2, true, false, [&] { command(IDM_GB2_SYSTEM_COLOR); }},
        {"GB2 > Close rom", 2, true, false, [&] { command(IDM_GB2_CLOSE_ROM); }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The old files hold 0x11: read back, they would show.
        const std::vector<u8> old(8192, 0x11);
        kivo_test::write_file(save(r.sgb ? "sgb.sav" : "one.sav"), old);
        kivo_test::write_file(save("two.sv2"), old);
        load_first(r.sgb ? first_sgb : first_image);
        if (r.linked) load_second(second_image);
        ASSERT_EQ(multiple_gb, r.linked ? 1 : 0);
        run_frames(3);
        gb_system* const target = r.machine == 1 ? GB1 : GB2;
        const std::string battery = save(r.machine == 2 ? "two.sv2" : r.sgb ? "sgb.sav" : "one.sav");
        for (int i = 0; i < 8192; ++i) target->memory[0xA000 + i] = static_cast<u8>(i * 7 + 1);
        const std::vector<u8> progress(target->memory + 0xA000, target->memory + 0xA000 + 8192);
        const std::string name = target->rom_name, title = headless::titles().back();
        const int pc = target->reg_pc, type = target->system_type, sgb = sgb_mode;
        const plat_rect window = client();
        ASSERT_NE(pc, 0x0100);
        const size_t boxes = headless::message_boxes().size();
        const size_t dialogs = headless::open_file_calls().size();

        save_file_write = failing_writes;
        r.run();
        save_file_write = real_write_;
        EXPECT_EQ(headless::message_boxes().size(), boxes + 1);
        EXPECT_EQ(last_message(), "Writing save file failed!");
        EXPECT_EQ(headless::open_file_calls().size(), dialogs + (r.file_chosen_first ? 1 : 0))
            << "no file is asked for but the one to link";
        EXPECT_EQ(target->rom_loaded, 1);
        EXPECT_EQ(target->rom_name, name);
        EXPECT_EQ(target->reg_pc, pc) << "not reset";
        EXPECT_EQ(target->system_type, type);
        EXPECT_EQ(sgb_mode, sgb);
        EXPECT_EQ(multiple_gb, r.linked ? 1 : 0);
        EXPECT_EQ(headless::titles().back(), title);
        EXPECT_EQ(client().right, window.right);
        EXPECT_EQ(client().bottom, window.bottom);
        EXPECT_EQ(std::memcmp(target->memory + 0xA000, progress.data(), 8192), 0) << "the RAM is kept";
        EXPECT_EQ(kivo_test::read_file(battery), old) << "the old file is still there";
        target->memory[0xFF80] = 0;
        run_frames(2);
        EXPECT_NE(target->memory[0xFF80], 0) << "the game runs on: it reads the buttons again";
        EXPECT_EQ(std::memcmp(target->memory + 0xA000, progress.data(), 8192), 0);

        // Writable again: the command goes ahead, with the progress in the battery file.
        r.run();
        EXPECT_FALSE(answer_waiting);
        EXPECT_EQ(kivo_test::read_file(battery), progress);
        EXPECT_EQ(headless::message_boxes().size(), boxes + 1) << "no new message";
        command(IDM_GB2_CLOSE_ROM);
        command(IDM_CLOSE_ROM);
        command(IDM_SYSTEM_AUTOMATIC);
        command(IDM_GB2_SYSTEM_AUTOMATIC);
    }
}

TEST_F(SecondMachine, SystemTypesAndResetsOfTheSecondMachine) {
    // Without a second machine the resets do nothing; a system type makes it, unlinked.
    command(IDM_GB2_HARD_RESET);
    command(IDM_GB2_SOFT_RESET);
    EXPECT_EQ(GB2, nullptr);
    EXPECT_EQ(soft_reset, 0);
    command(IDM_GB2_SYSTEM_ORIGINAL);
    ASSERT_NE(GB2, nullptr);
    EXPECT_EQ(multiple_gb, 0);
    EXPECT_EQ(GB2->system_type, 1);
    EXPECT_EQ(client().right, 320) << "an unlinked machine does not widen the window";

    load_first(game("one"));
    load_second(game("two", {.ram = true}));
    struct row {
        int id, type;
        bool resets;
    } rows[] = {
        {IDM_GB2_SYSTEM_COLOR, 4, true},
        {IDM_GB2_SYSTEM_COLOR, 4, false},  // the same type again: the marks only
        {IDM_GB2_SYSTEM_GBA, 3, true},
        {IDM_GB2_SYSTEM_POCKET, 2, true},
        {IDM_GB2_SYSTEM_AUTOMATIC, 0, true},
    };
    for (const row& r : rows) {
        fs::remove(save("two.sv2"));
        GB2->reg_pc = 0x4321;
        command(r.id);
        EXPECT_EQ(GB2->system_type, r.type) << r.id;
        EXPECT_EQ(GB2->reg_pc == 0x0100, r.resets) << r.id;
        EXPECT_EQ(fs::exists(save("two.sv2")), r.resets) << r.id << ": the battery file around the reset";
        for (const menu_choice& c : menu_gb2_system)
            EXPECT_EQ(plat_menu_checked(menu, c.id), c.id == r.id) << r.id << ", item " << c.id;
    }
    EXPECT_EQ(GB2->gbc_mode, 0) << "Automatic: a monochrome game";
    command(IDM_GB2_SYSTEM_COLOR);
    EXPECT_EQ(GB2->gbc_mode, 1);
    EXPECT_EQ(GB1->gbc_mode, 0) << "the first machine keeps its mode";

    command(IDM_GB2_SOFT_RESET);
    EXPECT_EQ(soft_reset, 2);
    soft_reset = 0;
}

// The Super Game Boy mode and border are one set for both machines: a reset of the
// second machine, whatever header it kept from a closed game, leaves the first
// machine's as they are.
TEST_F(SecondMachine, AResetOfTheSecondMachineLeavesTheFirstMachinesSuperGameBoyMode) {
    struct row {
        const char* name;
        bool first_sgb, second_sgb;
        std::vector<int> commands;
    } rows[] = {
        {"hard reset, first a Super Game Boy", true, false, {IDM_GB2_HARD_RESET}},
        {"hard reset, second a Super Game Boy", false, true, {IDM_GB2_HARD_RESET}},
        {"system type, first a Super Game Boy", true, false, {IDM_GB2_SYSTEM_ORIGINAL}},
        {"system types, second a Super Game Boy", false, true,
         {IDM_GB2_SYSTEM_ORIGINAL, IDM_GB2_SYSTEM_AUTOMATIC}},
    };
    for (const row& r : rows) {
        load_first(game("first", {.sgb = r.first_sgb}));
        load_second(game("second", {.sgb = r.second_sgb}));
        EXPECT_EQ(sgb_mode, 0) << r.name << ": linked machines never run as Super Game Boys";
        command(IDM_GB2_CLOSE_ROM);
        command(IDM_HARD_RESET);  // the first machine's own reset, unlinked
        ASSERT_EQ(sgb_mode, r.first_sgb ? 1 : 0) << r.name;
        const plat_rect before = client();
        for (int id : r.commands) command(id);
        EXPECT_EQ(sgb_mode, r.first_sgb ? 1 : 0) << r.name;
        EXPECT_EQ(client().right, before.right) << r.name << ": the window keeps its size";
        EXPECT_EQ(client().bottom, before.bottom) << r.name;
        command(IDM_GB2_SYSTEM_AUTOMATIC);
        command(IDM_CLOSE_ROM);
    }
}

TEST_F(SecondMachine, LinkingASuperGameBoyGameRestartsItWithItsBatteryFile) {
    load_first(game("sgb", {.ram = true, .sgb = true}));
    ASSERT_EQ(sgb_mode, 1);
    EXPECT_EQ(client().right, 512);
    GB1->memory[0xA000] = 0x5A;
    load_second(game("two"));
    EXPECT_EQ(sgb_mode, 0);
    EXPECT_EQ(GB1->memory[0xA000], 0x5A) << "the RAM the battery file held just before";
    EXPECT_EQ(first_byte(save("sgb.sav")), 0x5A);
    EXPECT_EQ(client().right, 640);
    EXPECT_EQ(client().bottom, 288);
    EXPECT_EQ(target_blt_rect.right, 320) << "no border frame: the whole left half";
}

// The Super Game Boy game runs on, unrestarted and in its frame, until a second game
// is in: a cancelled or failed load of either kind changes nothing.
TEST_F(SecondMachine, ACancelledOrFailedSecondLoadLeavesTheSuperGameBoyGame) {
    const std::string broken = folder_ + "/broken.gb";
    kivo_test::write_file(broken, {'h', 'i'});
    struct row {
        const char* name;
        int command;
        const char* chosen;  // null: the chooser is cancelled
    } rows[] = {
        {"Load rom, cancelled", IDM_GB2_LOAD_ROM, nullptr},
        {"Load rom, a broken image", IDM_GB2_LOAD_ROM, "broken"},
        {"Load same as GB1, the image broken since", IDM_GB2_LOAD_SAME_AS_GB1, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string first = game("sgb", {.sgb = true});
        load_first(first);
        ASSERT_EQ(sgb_mode, 1);
        run_frames(2);
        GB1->memory[0xC000] = 0x5A;
        if (r.command == IDM_GB2_LOAD_SAME_AS_GB1) kivo_test::write_file(first, {'h', 'i'});
        if (r.chosen) headless::queue_open_file_answer(PLAT_FILE_CHOSEN, folder_ + "/" + r.chosen + ".gb");
        command(r.command);
        EXPECT_EQ(sgb_mode, 1) << "still a Super Game Boy game";
        EXPECT_EQ(GB1->memory[0xC000], 0x5A) << "not restarted";
        EXPECT_EQ(multiple_gb, 0);
        EXPECT_EQ(client().right, 512) << "the window keeps the frame's size";
        EXPECT_EQ(client().bottom, 448);
    }
    load_first(game("sgb", {.sgb = true}));
    load_second(game("two"));
    EXPECT_EQ(sgb_mode, 0) << "a game loaded: now the pair is linked";
    EXPECT_EQ(multiple_gb, 1);
    EXPECT_EQ(client().right, 640);
}

TEST_F(SecondMachine, PlayerTwosKeysDriveTheSecondMachine) {
    options->player_keys[1][KEY_SLOT_A] = 0x24;  // J
    const int player_one_a = options->player_keys[0][KEY_SLOT_A];
    load_first(game("one"));
    load_second(game("two"));
    struct row {
        const char* name;
        int key;
        int first_a, second_a;  // bit 0 of each machine's button read: 0 pressed
    } rows[] = {
        {"nothing held", 0, 1, 1},
        {"player 1's A", player_one_a, 0, 1},
        {"player 2's A", 0x24, 1, 0},
    };
    for (const row& r : rows) {
        headless::release_all_keys();
        if (r.key) headless::set_key_state(r.key, true);
        run_frames(3);
        EXPECT_EQ(GB1->memory[0xFF80] & 1, r.first_a) << r.name;
        EXPECT_EQ(GB2->memory[0xFF80] & 1, r.second_a) << r.name;
    }
    headless::release_all_keys();
}

TEST_F(SecondMachine, OnlyTheFirstMachineSounds) {
    struct row {
        const char* name;
        bool first_tone, second_tone, heard;
    } rows[] = {
        // The silent row first: the ring keeps what an earlier row played.
        {"the second plays", false, true, false},
        {"the first plays", true, false, true},
    };
    for (const row& r : rows) {
        load_first(game("first", {.tone = r.first_tone}));
        load_second(game("second", {.tone = r.second_tone}));
        run_frames(30);
        bool sound = false;
        for (unsigned i = 0; i < headless::ring_frames() * 2; ++i) sound = sound || headless::ring()[i] != 0;
        EXPECT_EQ(sound, r.heard) << r.name;
        command(IDM_GB2_CLOSE_ROM);
    }
}

}  // namespace
