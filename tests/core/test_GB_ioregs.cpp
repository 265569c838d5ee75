// I/O register writes and reads, OAM DMA, HDMA and general DMA, the Color registers.
#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "GB.h"
#include "SGB.h"
#include "config.h"
#include "headless_host.h"
#include "support/test_support.h"

namespace {

// Each test owns its machine m and points the global GB at it; SetUp clears the Super Game Boy,
// link and frame globals that the register rules read, so one test's settings cannot carry into
// the next.
struct Registers : ::testing::Test {
    gb_system m;

    void SetUp() override {
        kivo_test::test_settings();
        sgb_mode = 0;
        sgb_multiplayer = 0;
        sgb_file_transfer = 0;
        multiple_gb = 0;
        memory_another = nullptr;
        frames = 0;
        ASSERT_TRUE(m.init());
        kivo_test::give_rom(m, 0x8000);
        // Every byte depends on its offset, so a byte copied out of the image shows where it came
        // from; for example, offset 0x1201 holds (0x1201 * 7 + 0x12) & 0xFF = 0x07 + 0x12 = 0x19.
        for (int i = 0; i < 0x8000; ++i) m.rom[i] = static_cast<u8>(i * 7 + (i >> 8));
        GB = &m;
        start(false);
    }
    void TearDown() override { GB = nullptr; }

    // A machine just reset as a Game Boy or a Color, at line 0 in mode 2, with no interrupt
    // requested and no window position waiting (which a reset keeps).
    void start(bool color) {
        // The reset reads system_type and gbc_feature, so both are set before it runs.
        m.system_type = color ? 4 : 1;
        m.rom_info->gbc_feature = color ? 1 : 0;
        m.reset(true);
        m.pending_wy = -1;
        // The top three bits of IF are set and no request bit is, so a test can see a raised
        // interrupt as IF & 2 and the like.
        m.memory[REG_IF] = 0xE0;
        m.memory[REG_LY] = 0;
        // 0x82 is bit 7 set plus mode 2, which is what the HBlank DMA tests replace with 0x80 to
        // get mode 0.
        m.memory[REG_STAT] = 0x82;
    }
    // The processor's write: the register rule, else a plain store through the page table.
    void write(u16 address, u8 value) { m.writememory(address, value); }  // as a store reaches it
    // Goes straight to the register read, not through readmemory, so the tests can compare the two
    // paths.
    u8 read(u16 address) { return m.io_reg_read(address); }
    void buttons(int up, int down, int left, int right, int a, int b, int select, int start_) {
        m.button_up = up;
        m.button_down = down;
        m.button_left = left;
        m.button_right = right;
        m.button_a = a;
        m.button_b = b;
        m.button_select = select;
        m.button_start = start_;
    }
};

// Which writes the registers complete (1) and which they leave to the caller's plain store (0):
// every address from 0xFF00 up on both hardware, and the memory below.
TEST_F(Registers, WritesLeftToTheCallerByAddress) {
    // Ranges of the low address byte whose writes io_reg_write completes itself; a color_only
    // range counts only on Color hardware.
    const struct {
        int first, last;
        bool color_only;
    } completed[] = {
        {0x00, 0x02, false}, {0x04, 0x07, false}, {0x0F, 0x0F, false}, {0x10, 0x14, false},
        {0x16, 0x1E, false}, {0x20, 0x26, false}, {0x30, 0x4B, false}, {0x4D, 0x4D, true},
        {0x4F, 0x4F, true},  {0x51, 0x56, true},  {0x68, 0x6C, true},  {0x70, 0x70, true},
        {0x72, 0x74, false}, {0x75, 0x77, true},  {0xFF, 0xFF, false},
    };
    for (bool color : {false, true}) {
        for (int low = 0; low < 0x100; ++low) {
            // Restarting before each address matters because a completed write changes state; LCDC
            // = 0x00, for one, turns the LCD off.
            start(color);
            int expected = 0;
            for (const auto& r : completed)
                if (low >= r.first && low <= r.last && (color || !r.color_only)) expected = 1;
            EXPECT_EQ(m.io_reg_write(static_cast<u16>(0xFF00 + low), 0x00), expected)
                << std::hex << 0xFF00 + low << " color " << color;
        }
    }
    // Below the register page the rule never completes a write, from ROM through OAM and the
    // unusable area up to 0xFEFF.
    for (u16 a : {0x0000, 0x2000, 0x8000, 0xA000, 0xC000, 0xE000, 0xFDFF, 0xFE00, 0xFEFF})
        EXPECT_EQ(m.io_reg_write(a, 0x00), 0) << std::hex << a;
}

// The memory dispatch takes every register address to the same rule as io_reg_write and
// io_reg_read (P1, the most used, on a path of its own): after a memory write of each address the
// registers and the units' state are what the register write and a plain store of what it leaves
// make, and a memory read of each address returns what a register read does.
TEST_F(Registers, MemoryAccessesOfTheRegistersFollowTheRegisterRules) {
    // A snapshot of the whole register page plus the timer, serial, LCD, bank, DMA and window
    // state and the global frame count, so two runs can be compared member by member.
    const auto state = [this] {
        std::vector<int> s(m.memory + 0xFF00, m.memory + 0x10000);
        for (int v : {m.timer_enabled, m.timer_period, m.timer_counter, m.serial_counter, m.lcd_enabled,
                      m.lcd_counter, m.lcd_off_counter, m.vram_bank, m.wram_bank, m.hdma_active, m.gdma_stall,
                      m.last_stat_line, m.window_line, m.pending_wy, frames})
            s.push_back(v);
        return s;
    };
    // Buttons use 0 for pressed and 1 for released; a mixed pattern makes P1 reads differ between
    // the two groups.
    buttons(0, 1, 1, 0, 1, 0, 1, 1);
    for (const bool color : {false, true}) {
        for (const u8 value : {0x00, 0x10, 0xA5}) {
            for (int low = 0; low < 0x100; ++low) {
                const u16 a = static_cast<u16>(0xFF00 + low);
                start(color);
                // frames is cleared in both runs because an LCDC write can count a frame end,
                // which would otherwise skew the comparison.
                frames = 0;
                write(a, value);
                const std::vector<int> expected = state();
                start(color);
                frames = 0;
                m.writememory(a, value);
                EXPECT_EQ(state(), expected) << std::hex << "write " << a << " = " << int(value) << " color " << color;
                start(color);
                // The select bits vary with value; value 0x10, for example, stores 0x10 | 0xCF =
                // 0xDF, so only the action group is selected.
                m.memory[REG_P1] = static_cast<u8>(value | 0xCF);
                const u8 through_registers = read(a);
                const std::vector<int> after_register_read = state();
                start(color);
                m.memory[REG_P1] = static_cast<u8>(value | 0xCF);
                // The read's result and its side effects on the snapshot must both match those of
                // the register read.
                EXPECT_EQ(m.readmemory(a), through_registers) << std::hex << "read " << a << " color " << color;
                EXPECT_EQ(state(), after_register_read) << std::hex << "read " << a << " color " << color;
            }
        }
    }
}

// In Super Game Boy mode a memory write of P1 reaches the packet receiver while it takes
// packets, and a memory read of P1 ends the packet in progress.
TEST_F(Registers, MemoryAccessesOfP1ReachTheSuperGameBoyReceiver) {
    // sgb_file_transfer decides whether a reset pulse moves the receiver: sgb_state becomes 1 with
    // it on and stays 0 with it off.
    sgb_mode = 1;
    for (const int transfer : {0, 1}) {
        sgb_file_transfer = transfer;
        // sgb_reset_state starts each pass from an idle receiver, so the only change seen is the
        // one the P1 write makes.
        sgb_reset_state();
        m.writememory(REG_P1, 0x00);  // a reset pulse
        EXPECT_EQ(sgb_state, transfer) << "file transfer " << transfer;
        // Writing 0x00 clears both select bits in the stored P1, which is what makes it a reset
        // pulse.
        EXPECT_EQ(m.memory[REG_P1] & 0x30, 0x00);
        m.readmemory(REG_P1);
        EXPECT_EQ(sgb_state, 0) << "file transfer " << transfer;
    }
    // The Super Game Boy globals are shared by every test, so they are returned to their idle
    // values here.
    sgb_reset_state();
    sgb_file_transfer = 0;
    sgb_mode = 0;
}

TEST_F(Registers, JoypadReadsTheSelectedGroups) {
    struct Row {
        u8 select;
        int up, down, left, right, a, b, sel, st;
        u8 value;
    };
    // Bits 4 and 5 of select choose the groups (a clear bit selects); the Up and Right row selects
    // the directions with 0x20 and reads 0xC0 | 0x20 | 0x0A = 0xEA, bits 0 (Right) and 2 (Up)
    // clear.
    const Row rows[] = {
        {0x20, 1, 1, 1, 1, 1, 1, 1, 1, 0xEF},
        {0x20, 0, 1, 1, 0, 1, 1, 1, 1, 0xEA},  // Up and Right
        {0x10, 1, 1, 1, 1, 0, 1, 1, 0, 0xD6},  // A and Start
        {0x10, 0, 0, 0, 0, 1, 1, 1, 1, 0xDF},  // directions do not show
        {0x00, 1, 1, 1, 1, 0, 1, 1, 1, 0xCF},  // A alone: its bit is the OR with Right
        {0x00, 1, 1, 1, 0, 0, 1, 1, 1, 0xCE},  // A and Right
        {0x30, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF},
    };
    for (const Row& r : rows) {
        // The select is written before the buttons change, so the expected value shows the buttons
        // at read time, not at write time.
        write(REG_P1, r.select);
        buttons(r.up, r.down, r.left, r.right, r.a, r.b, r.sel, r.st);
        EXPECT_EQ(read(REG_P1), r.value) << "select " << int(r.select);
        // The read also stores its result, so the register image agrees with what the processor
        // saw.
        EXPECT_EQ(m.memory[REG_P1], r.value);
    }
}

TEST_F(Registers, JoypadWriteTakesOnlyTheSelectBits) {
    m.memory[REG_P1] = 0xCF;
    // The stored 0xCF keeps its top bits and low nibble; of the value 0xEF, bit 5 set and bit 4
    // clear are taken, giving 0xC0 | 0x20 | 0x0F = 0xEF.
    write(REG_P1, 0xFF & ~0x10);
    EXPECT_EQ(m.memory[REG_P1], 0xEF);
}

TEST_F(Registers, JoypadInSuperGameBoyMultiplayerShowsThePlayerWithNoGroupSelected) {
    sgb_mode = 1;
    sgb_multiplayer = 1;
    // With no group selected the expected 0xFD is 0xF0 with sgb_nextcontrol's 0x0D as its low
    // nibble.
    sgb_nextcontrol = 0x0D;
    // Only the second player's A key is pressed, so a cleared bit 0 under select 0x10 proves that
    // player's keys were read.
    headless_set_buttons(2, HEADLESS_A);
    write(REG_P1, 0x30);
    EXPECT_EQ(read(REG_P1), 0xFD);
    write(REG_P1, 0x10);
    EXPECT_EQ(read(REG_P1) & 1, 0) << "player 2's keys were polled";
    headless_set_buttons(2, 0);
    sgb_multiplayer = 0;
    // With multiplayer off and no group selected, P1 reads 0xFF and no longer shows
    // sgb_nextcontrol.
    write(REG_P1, 0x30);
    EXPECT_EQ(read(REG_P1), 0xFF);
    sgb_mode = 0;
}

TEST_F(Registers, TimerAndInterruptRegisters) {
    m.memory[REG_LY] = 77;
    write(REG_LY, 5);
    EXPECT_EQ(m.memory[REG_LY], 77) << "LY is read-only";

    m.memory[REG_DIV] = 0x33;
    m.div_counter = 100;
    // A DIV write zeroes the register whatever the value, but leaves div_counter alone.
    write(REG_DIV, 0x99);
    EXPECT_EQ(m.memory[REG_DIV], 0);
    EXPECT_EQ(m.div_counter, 100);

    struct Row {
        u8 tac, tma;
        int enabled, period, counter;
    };
    // TAC bits 0-1 choose the period (1 is 16, 2 is 64, 3 is 256, 0 is 1024) and bit 2 enables the
    // timer, with enabled holding the bit's value 4; counter shows whether each write reloaded the
    // counter or kept the 77 set before it.
    const Row rows[] = {
        {0x05, 0x00, 4, 16, 16},  {0x06, 0x00, 4, 64, 64},   {0x07, 0x00, 4, 256, 256},
        {0x04, 0x00, 4, 1024, 1024}, {0x04, 0xD8, 4, 1024, 77}, {0x01, 0xD8, 0, 16, 16},
        {0x00, 0xD8, 0, 1024, 77},
    };
    for (const Row& r : rows) {
        // 77 is neither a period nor a TMA value, so a kept counter is easy to tell from a
        // reloaded one.
        m.timer_counter = 77;
        m.memory[REG_TMA] = r.tma;
        write(REG_TAC, r.tac);
        // TAC is stored with its upper five bits set; 0x05 becomes 0xFD.
        EXPECT_EQ(m.memory[REG_TAC], r.tac | 0xF8);
        EXPECT_EQ(m.timer_enabled, r.enabled) << int(r.tac);
        EXPECT_EQ(m.timer_period, r.period) << int(r.tac);
        EXPECT_EQ(m.timer_counter, r.counter) << int(r.tac) << " TMA " << int(r.tma);
    }

    write(REG_IF, 0x05);
    // IF keeps its three top bits set, so 0x05 is stored as 0xE5; IE keeps only the five interrupt
    // bits, so 0xFF becomes 0x1F.
    EXPECT_EQ(m.memory[REG_IF], 0xE5);
    write(REG_IE, 0xFF);
    EXPECT_EQ(m.memory[REG_IE], 0x1F);
}

TEST_F(Registers, SerialControlStartsATransferOfEightBitPeriods) {
    write(REG_SB, 0x5A);
    EXPECT_EQ(m.memory[REG_SB], 0x5A);
    write(REG_SC, 0x83);
    // On monochrome hardware 0x83 still uses a 512-count bit period, so the eight bits take 8 *
    // 512 = 4096.
    EXPECT_EQ(m.serial_bit_period, 512) << "no fast clock on monochrome hardware";
    EXPECT_EQ(m.serial_counter, 4096);
    start(true);
    write(REG_SC, 0x83);
    // On Color, bit 1 of SC gives the fast clock, and the eight bits take 128, a period of 16.
    EXPECT_EQ(m.serial_counter, 128);
    m.serial_counter = 5;
    write(REG_SC, 0x03);
    // A write with bit 7 clear is stored but leaves the serial counter as it was.
    EXPECT_EQ(m.serial_counter, 5) << "only a set bit 7 starts a transfer";
    EXPECT_EQ(m.memory[REG_SC], 0x03);
}

TEST_F(Registers, LcdcSwitchesTheLcdAndTheMapOffsets) {
    // Clearing bit 7 turns the LCD off: the off counter starts at 456, one frame end is counted,
    // STAT drops to mode 0 and LY to 0.
    write(REG_LCDC, 0x11);
    EXPECT_EQ(m.lcd_enabled, 0);
    EXPECT_EQ(m.lcd_off_counter, 456);
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(m.memory[REG_STAT] & 3, 0);
    EXPECT_EQ(m.memory[REG_LY], 0);
    m.memory[REG_LY] = 40;
    // 0xD9 turns the LCD back on with bits 3 and 6 set, which choose the 0x1C00 maps, and bit 4,
    // which chooses tile data offset 0; LY goes from 40 back to 0 and STAT to mode 2.
    write(REG_LCDC, 0x91 | 0x08 | 0x40);
    EXPECT_EQ(m.lcd_enabled, 1);
    EXPECT_EQ(m.lcd_counter, 350);
    EXPECT_EQ(m.lcd_skip_frames, 4);
    EXPECT_EQ(m.memory[REG_STAT] & 3, 2);
    EXPECT_EQ(m.memory[REG_LY], 0);
    EXPECT_EQ(m.bg_map_offset, 0x1C00);
    EXPECT_EQ(m.win_map_offset, 0x1C00);
    EXPECT_EQ(m.tile_data_offset, 0);
    // 0x81 clears bits 3, 4 and 6: both maps go to 0x1800 and tile data to offset 0x800.
    write(REG_LCDC, 0x81);
    EXPECT_EQ(m.bg_map_offset, 0x1800);
    EXPECT_EQ(m.win_map_offset, 0x1800);
    EXPECT_EQ(m.tile_data_offset, 0x800);
    EXPECT_EQ(frames, 1) << "no change of bit 7, no frame end";
    start(true);
    write(REG_LCDC, 0x11);
    write(REG_LCDC, 0x91);
    // On Color, switching the LCD back on skips 1 frame where monochrome skips 4.
    EXPECT_EQ(m.lcd_skip_frames, 1);
}

TEST_F(Registers, WindowSwitchedOnBelowItsLineStaysOffForTheFrame) {
    write(REG_LCDC, 0x91);
    m.memory[REG_WY] = 50;
    m.memory[REG_LY] = 100;
    // Bit 5 enables the window while LY 100 is already past WY 50, so window_line is set to 154,
    // the value that keeps it off for the frame.
    write(REG_LCDC, 0xB1);
    EXPECT_EQ(m.window_line, 154);
    m.window_line = -1;
    write(REG_LCDC, 0x91);
    m.memory[REG_LY] = 30;
    // Here LY 30 is above WY 50, so the window can still start this frame and window_line keeps
    // its -1.
    write(REG_LCDC, 0xB1);
    EXPECT_EQ(m.window_line, -1);
}

TEST_F(Registers, WyWrittenNearTheTopOfAFrameWaitsForVerticalBlank) {
    write(REG_LCDC, 0xB1);
    m.memory[REG_WY] = 2;
    m.memory[REG_LY] = 5;
    // At LY 5 the new WY does not reach the register; it waits in pending_wy and the old 2 stays.
    write(REG_WY, 70);
    EXPECT_EQ(m.memory[REG_WY], 2);
    EXPECT_EQ(m.pending_wy, 70);

    m.pending_wy = -1;
    m.memory[REG_LY] = 60;
    m.window_line = -1;
    // At LY 60 the write takes effect at once; WY 20 is at or above the current line, so
    // window_line becomes 154.
    write(REG_WY, 20);
    EXPECT_EQ(m.memory[REG_WY], 20);
    EXPECT_EQ(m.window_line, 154) << "moved above the current line: no window this frame";

    write(REG_WY, 90);
    EXPECT_EQ(m.window_line, 0) << "moved below again: the window comes back";
    EXPECT_EQ(m.memory[REG_WY], 90);
}

TEST_F(Registers, StatWriteKeepsModeBitsAndRaisesInVerticalBlankOnMonochromeOnly) {
    m.memory[REG_STAT] = 0x85;
    write(REG_STAT, 0xFF);
    // The low three bits (mode and coincidence) come from the stored 0x85 and bits 3-7 from the
    // value: 0x78 | 0x80 | 0x05 = 0xFD.
    EXPECT_EQ(m.memory[REG_STAT], 0xFD);
    for (bool color : {false, true}) {
        start(color);
        m.memory[REG_STAT] = 0x81;
        m.memory[REG_LY] = 147;
        m.last_stat_line = 3;
        write(REG_STAT, 0x00);
        EXPECT_EQ(m.memory[REG_IF] & 2, color ? 0 : 2) << "color " << color;
        EXPECT_EQ(m.last_stat_line, color ? -1 : 147);
    }
}

TEST_F(Registers, LycWriteUpdatesTheCoincidenceAndRaisesOncePerLine) {
    m.memory[REG_LY] = 12;
    // Bit 6 of STAT enables the LYC interrupt and the mode is 2, so a match with LY 12 sets
    // coincidence bit 2 and requests IF bit 1.
    m.memory[REG_STAT] = 0xC0 | 2;
    write(REG_LYC, 12);
    EXPECT_EQ(m.memory[REG_STAT] & 4, 4);
    EXPECT_EQ(m.memory[REG_IF] & 2, 2);
    m.memory[REG_IF] = 0xE0;
    write(REG_LYC, 12);
    EXPECT_EQ(m.memory[REG_IF] & 2, 0) << "already raised on this line";
    write(REG_LYC, 13);
    EXPECT_EQ(m.memory[REG_STAT] & 4, 0);
    // The LCD is turned off before this LYC write; the value is stored, but the coincidence bit is
    // not updated from LY.
    write(REG_LCDC, 0x11);
    m.memory[REG_LY] = 13;
    write(REG_LYC, 13);
    EXPECT_EQ(m.memory[REG_LYC], 13);
    EXPECT_EQ(m.memory[REG_STAT] & 4, 0) << "no coincidence update with the LCD off";
}

TEST_F(Registers, OamDmaCopies160BytesThroughThePageTable) {
    // Source page 0x12 is read through the page table, here ROM offsets 0x1200-0x129F, into OAM
    // 0xFE00-0xFE9F; the DMA register keeps the written page.
    write(REG_DMA, 0x12);
    for (int i = 0; i < 160; ++i) ASSERT_EQ(m.memory[0xFE00 + i], m.rom[0x1200 + i]) << i;
    EXPECT_EQ(m.memory[REG_DMA], 0x12);
    for (int i = 0; i < 160; ++i) m.memory[0xC300 + i] = static_cast<u8>(255 - i);
    // A work RAM source: the first byte is 255 and the last, index 159, is 255 - 159 = 96.
    write(REG_DMA, 0xC3);
    EXPECT_EQ(m.memory[0xFE00], 255);
    EXPECT_EQ(m.memory[0xFE9F], 255 - 159);
    write(REG_DMA, 0xFF);  // the source runs to 0xFF9F, still inside the image
    EXPECT_EQ(m.memory[0xFE00], m.memory[0xFF00]);
}

TEST_F(Registers, PaletteShades) {
    // Each two-bit field gives one colour's shade, lowest bits first; 0x1B is 00 01 10 11, so
    // colours 0-3 get 3, 2, 1, 0.
    write(REG_BGP, 0x1B);
    EXPECT_EQ(m.bgp_shade[0], 3);
    EXPECT_EQ(m.bgp_shade[1], 2);
    EXPECT_EQ(m.bgp_shade[2], 1);
    EXPECT_EQ(m.bgp_shade[3], 0);
    m.obp0_shade[0] = 2;
    write(REG_OBP0, 0x1B);
    // 0x1B would give colour 0 shade 3, yet obp0_shade[0] keeps its 2, so sprite colour 0 is never
    // written.
    EXPECT_EQ(m.obp0_shade[0], 2) << "colour 0 of a sprite palette is transparent";
    EXPECT_EQ(m.obp0_shade[3], 0);
    // 0xE4 is 11 10 01 00, giving colour 1 shade 1 and colour 3 shade 3.
    write(REG_OBP1, 0xE4);
    EXPECT_EQ(m.obp1_shade[1], 1);
    EXPECT_EQ(m.obp1_shade[3], 3);
    EXPECT_EQ(m.memory[REG_OBP1], 0xE4);
}

TEST_F(Registers, ColorRegistersArePlainStoresOnMonochromeHardware) {
    const u16 addresses[] = {REG_KEY1, REG_VBK, REG_HDMA1, REG_HDMA5, REG_RP, REG_BCPS, REG_SVBK, 0xFF6C, 0xFF75, 0xFF76};
    for (u16 a : addresses) {
        // SetUp leaves a monochrome machine, where these Color addresses are not completed and the
        // caller's plain store decides what they hold.
        EXPECT_EQ(m.io_reg_write(a, 0xA5), 0) << std::hex << a;
        m.memory[a] = 0xA5;
        EXPECT_EQ(read(a), 0xA5) << std::hex << a;
    }
    EXPECT_EQ(m.rom_info->gbc_feature, 0) << "BCPS marks a game only in Color mode";
}

TEST_F(Registers, ColorBankAndSpeedRegisters) {
    start(true);
    write(REG_KEY1, 0xFF);
    EXPECT_EQ(m.memory[REG_KEY1], 0x01);
    m.memory[REG_KEY1] = 0x80;
    write(REG_KEY1, 0x00);
    EXPECT_EQ(m.memory[REG_KEY1], 0x80);

    write(REG_VBK, 0x03);
    // Only bit 0 of VBK counts, so 0x03 selects bank 1; pages 8 and 9 then point 0x2000 into the
    // video RAM buffer, and the register reads back 0xFF with its unused bits set.
    EXPECT_EQ(m.vram_bank, 1);
    EXPECT_EQ(m.mem_map[8], m.vram_buf + 0x2000);
    EXPECT_EQ(m.mem_map[9], m.vram_buf + 0x3000);
    EXPECT_EQ(m.memory[REG_VBK], 0xFF);

    // Bank 0 is not selectable: SVBK 0 maps bank 1 at page 13, and the register reads 0xF8, only
    // its low three bits clear.
    write(REG_SVBK, 0x00);
    EXPECT_EQ(m.wram_bank, 1);
    EXPECT_EQ(m.mem_map[13], m.wram_buf + 0x1000);
    EXPECT_EQ(read(REG_SVBK), 0xF8);
    // The low three bits of 0xFB give bank 3, mapped at wram_buf + 0x3000.
    write(REG_SVBK, 0xFB);
    EXPECT_EQ(m.wram_bank, 3);
    EXPECT_EQ(m.mem_map[13], m.wram_buf + 0x3000);

    // Only bit 0 of 0xFF6C is kept on a write and shown on a read, so a stored 0xFE reads 0.
    write(0xFF6C, 0xFF);
    EXPECT_EQ(m.memory[0xFF6C], 1);
    m.memory[0xFF6C] = 0xFE;
    EXPECT_EQ(read(0xFF6C), 0);
    write(0xFF75, 0xFF);
    // Only bits 4-6 of 0xFF75 can be read back, so 0xFF reads 0x70.
    EXPECT_EQ(read(0xFF75), 0x70);
    m.memory[0xFF76] = 0x12;
    write(0xFF76, 0x99);
    EXPECT_EQ(m.memory[0xFF76], 0x12) << "read-only in Color mode";
    // 0xFF72 is completed as a plain read-write byte.
    write(0xFF72, 0x99);
    EXPECT_EQ(m.memory[0xFF72], 0x99);
}

TEST_F(Registers, ColorPaletteMemoryWithAutoIncrement) {
    start(true);
    m.rom_info->gbc_feature = 0;
    // Bit 7 of BCPS turns on auto-increment, with index 0 in bits 0-5; the write also sets
    // gbc_feature.
    write(REG_BCPS, 0x80);
    EXPECT_EQ(m.rom_info->gbc_feature, 1) << "a BCPS write marks a Color game";
    // Even indices are the low byte of a colour word and odd ones the high byte, so 0xFF then 0x7F
    // make colour 0 0x7FFF and step BCPS to index 2 (0x82).
    write(REG_BCPD, 0xFF);
    write(REG_BCPD, 0x7F);
    EXPECT_EQ(m.bg_palette[0], 0x7FFF);
    EXPECT_EQ(m.memory[REG_BCPS], 0x82);
    EXPECT_EQ(m.memory[REG_BCPD], 0xFF) << "the data register shows the next byte";
    m.bg_palette[1] = 0x1234;
    // Index 3 is the high byte of colour 1, so the read gives 0x12 from 0x1234, and the write of
    // 0xFF is masked to 0x7F.
    write(REG_BCPS, 0x03);
    EXPECT_EQ(read(REG_BCPD), 0x12);
    write(REG_BCPD, 0xFF);
    EXPECT_EQ(m.bg_palette[1], 0x7F34) << "bit 15 of a colour word stays clear";
    EXPECT_EQ(m.memory[REG_BCPS], 0x03) << "no auto-increment";
    // Index 63, the high byte of colour 31, is the last; after the write, auto-increment wraps it
    // to 0 and BCPS reads 0x80.
    write(REG_BCPS, 0xBF);
    write(REG_BCPD, 0x55);
    EXPECT_EQ(m.memory[REG_BCPS], 0x80) << "index 63 wraps to 0";
    EXPECT_EQ(m.bg_palette[31] >> 8, 0x55);

    m.rom_info->gbc_feature = 0;
    // 0x88 is auto-increment at index 8, the low byte of colour 4, so the next two writes make
    // obj_palette[4] 0x4321 and leave OCPS at index 10 (0x8A).
    write(REG_OCPS, 0x88);
    EXPECT_EQ(m.rom_info->gbc_feature, 0) << "OCPS does not mark the game";
    write(REG_OCPD, 0x21);
    write(REG_OCPD, 0x43);
    EXPECT_EQ(m.obj_palette[4], 0x4321);
    EXPECT_EQ(m.memory[REG_OCPS], 0x8A);
}

TEST_F(Registers, InfraredPortReadsLightFromEitherLed) {
    start(true);
    write(REG_RP, 0xFF);
    // Bit 1 is never kept from a write; bit 0 is the machine's own LED and bits 6-7 enable
    // reading.
    EXPECT_EQ(m.memory[REG_RP], 0xFD) << "the receive bit is never stored";
    EXPECT_EQ(read(REG_RP), 0xFD) << "own LED on, reading enabled";
    write(REG_RP, 0xC0);
    // With the LED off, reading enabled and no partner, bit 1 reads 1 (0xC2); the 0xFD read above
    // had bit 1 clear from the machine's own LED.
    EXPECT_EQ(read(REG_RP), 0xC2);
    // memory_another points at this local array, so it is cleared again before the test returns.
    u8 partner[0x10000] = {};
    partner[REG_RP] = 0x01;
    memory_another = partner;
    EXPECT_EQ(read(REG_RP), 0xC2) << "an unlinked partner's LED is not seen";
    multiple_gb = 1;
    // Only with multiple_gb set is the partner's LED bit seen, clearing bit 1.
    EXPECT_EQ(read(REG_RP), 0xC0);
    write(REG_RP, 0x00);
    // With bits 6-7 clear, bit 1 reads 1 even though the linked partner's LED is still on.
    EXPECT_EQ(read(REG_RP), 0x02) << "reading disabled";
    multiple_gb = 0;
    memory_another = nullptr;
}

TEST_F(Registers, WaveRamReadsFFWhileChannel3Plays) {
    write(0xFF30, 0x12);
    EXPECT_EQ(read(0xFF30), 0x12);
    // While channel 3 plays, a wave RAM write is still stored, but reads return 0xFF.
    m.ch3_on = 1;
    write(0xFF31, 0x34);
    EXPECT_EQ(m.memory[0xFF31], 0x34);
    EXPECT_EQ(read(0xFF31), 0xFF);
}

TEST_F(Registers, EchoAreaMirrorsWorkRam) {
    start(true);
    // With work RAM bank 3 selected, 0xD000-0xDFFF lands in wram_buf from 0x3000, and the echo
    // copy goes to the flat image 0x2000 higher.
    write(REG_SVBK, 3);
    write(0xD123, 0x5A);
    EXPECT_EQ(m.wram_buf[0x3123], 0x5A);
    EXPECT_EQ(m.memory[0xF123], 0x5A);
    write(0xFDFF, 0x77);
    EXPECT_EQ(m.memory[0xFDFF], 0x77);
    EXPECT_EQ(m.wram_buf[0x3DFF], 0x77);
    write(0xC010, 0x11);
    EXPECT_EQ(m.memory[0xE010], 0x11);
    m.memory[0xFE00] = 0;
    write(0xDE00, 0x66);
    // The echo covers only 0xC000-0xDDFF, so a write at 0xDE00 leaves OAM's first byte at 0.
    EXPECT_EQ(m.memory[0xFE00], 0) << "0xDE00-0xDFFF has no echo";
    write(0xFE00, 0x44);
    EXPECT_EQ(m.wram_buf[0x3E00], 0x66) << "0xFE00 has no echo at 0xDE00";
}

TEST_F(Registers, HdmaSourceAndDestinationRegisters) {
    start(true);
    // 0x80-0x9F is the video RAM range, which the source register does not accept, so 0x85 is
    // stored as 0.
    write(REG_HDMA1, 0x85);
    EXPECT_EQ(m.memory[REG_HDMA1], 0x00) << "a source in video RAM is taken as 0";
    // The low nibble of HDMA2 is dropped, so 0x3F becomes 0x30 and the source is 0x0030 until
    // HDMA1 is set.
    write(REG_HDMA2, 0x3F);
    EXPECT_EQ(m.hdma_source, 0x0030);
    write(REG_HDMA1, 0xD1);
    EXPECT_EQ(m.hdma_source, 0xD130);
    write(REG_HDMA3, 0xFF);
    EXPECT_EQ(m.memory[REG_HDMA3], 0x1F);
    // HDMA3 keeps five bits and HDMA4 the top nibble, so the destination is 0x8000 + 0x1FF0 =
    // 0x9FF0.
    write(REG_HDMA4, 0xFF);
    EXPECT_EQ(m.hdma_dest, 0x9FF0);
    EXPECT_EQ(m.memory[REG_HDMA4], 0xF0);
}

TEST_F(Registers, GeneralDmaCopiesAtOnceAndStalls) {
    start(true);
    for (int i = 0; i < 32; ++i) m.memory[0xC200 + i] = static_cast<u8>(i + 1);
    write(REG_HDMA1, 0xC2);
    write(REG_HDMA2, 0x00);
    write(REG_HDMA3, 0x01);
    write(REG_HDMA4, 0x00);
    const u8 hdma5 = m.memory[REG_HDMA5];
    // With bit 7 clear this is a general DMA of (1 + 1) * 16 = 32 bytes from 0xC200 to 0x8100,
    // done within the write.
    write(REG_HDMA5, 0x01);  // two blocks
    for (int i = 0; i < 32; ++i) ASSERT_EQ(m.vram_buf[0x100 + i], i + 1) << i;
    EXPECT_EQ(m.vram_buf[0x120], 0);
    // The copy stalls the processor for gdma_stall 16 and leaves hdma_length at 32; the stored
    // HDMA5 is the one from before the write.
    EXPECT_EQ(m.gdma_stall, 16);
    EXPECT_EQ(m.hdma_length, 32);
    EXPECT_EQ(m.memory[REG_HDMA5], hdma5);
    // Source and destination both advance by the 32 bytes copied, and the four registers are
    // rewritten to show the new positions.
    EXPECT_EQ(m.hdma_source, 0xC220);
    EXPECT_EQ(m.hdma_dest, 0x8120);
    EXPECT_EQ(m.memory[REG_HDMA1], 0xC2);
    EXPECT_EQ(m.memory[REG_HDMA2], 0x20);
    EXPECT_EQ(m.memory[REG_HDMA3], 0x01);
    EXPECT_EQ(m.memory[REG_HDMA4], 0x20);
}

TEST_F(Registers, DmaDestinationWrapsInsideVideoRam) {
    start(true);
    // With no cartridge RAM and 0xA000-0xBFFF filled with 0xEE, any byte that lands outside video
    // RAM would show there.
    m.rom_info->ram_size_code = 0;
    std::fill(m.memory + 0xA000, m.memory + 0xC000, 0xEE);
    write(REG_HDMA1, 0x40);
    write(REG_HDMA2, 0x00);
    write(REG_HDMA3, 0x1F);
    write(REG_HDMA4, 0xF0);
    // 0x7F gives 128 blocks, 2048 bytes; the first 16 fill 0x1FF0-0x1FFF, and the rest continue
    // from 0x0000, so ROM 0x47FF ends at 0x1FF0 + 0x7FF - 0x2000 = 0x07EF.
    write(REG_HDMA5, 0x7F);  // 2048 bytes from 0x9FF0: runs past the end of video RAM
    EXPECT_EQ(m.vram_buf[0x1FF0], m.rom[0x4000]);
    EXPECT_EQ(m.vram_buf[0x0000], m.rom[0x4010]) << "wraps to 0x8000";
    EXPECT_EQ(m.vram_buf[0x07EF], m.rom[0x47FF]);
    for (int a = 0xA000; a < 0xC000; ++a) ASSERT_EQ(m.memory[a], 0xEE) << std::hex << a;
    // The destination wraps too: 0x9FF0 + 0x800 leaves 0x87F0, and HDMA3 shows its high byte 0x07.
    EXPECT_EQ(m.hdma_dest, 0x87F0);
    EXPECT_EQ(m.memory[REG_HDMA3], 0x07);

    // A source near the top of the address space wraps to 0x0000; HBlank blocks wrap the same way.
    write(REG_HDMA1, 0xFF);
    write(REG_HDMA2, 0xF0);
    write(REG_HDMA3, 0x1F);
    write(REG_HDMA4, 0xF0);
    m.memory[REG_STAT] = 0x80;  // mode 0
    // Bit 7 makes this an HBlank DMA of two blocks; in mode 0 the first block runs at once,
    // copying 0xFFF0-0xFFFF to 0x9FF0.
    write(REG_HDMA5, 0x81);
    EXPECT_EQ(m.vram_buf[0x1FF0], m.memory[0xFFF0]);
    EXPECT_EQ(m.hdma_dest, 0x8000);
    EXPECT_EQ(m.hdma_source, 0x0000);
    // Each do_hdma call moves one block; after the wraps, the next one reads ROM from 0x0000 into
    // 0x8000.
    m.do_hdma();
    EXPECT_EQ(m.vram_buf[0x0000], m.rom[0x0000]);
    EXPECT_EQ(m.hdma_dest, 0x8010);
    for (int a = 0xA000; a < 0xC000; ++a) ASSERT_EQ(m.memory[a], 0xEE) << std::hex << a;
}

TEST_F(Registers, HBlankDmaBlocksAndCancel) {
    start(true);
    write(REG_HDMA1, 0x10);
    write(REG_HDMA2, 0x00);
    write(REG_HDMA3, 0x00);
    write(REG_HDMA4, 0x00);
    m.memory[REG_STAT] = 0x80;  // mode 0: the first block goes at once
    // 0x80 is one HBlank block; in mode 0 it runs at once, so the transfer is already finished
    // when the write returns.
    write(REG_HDMA5, 0x80);
    EXPECT_EQ(m.vram_buf[0x000F], m.rom[0x100F]);
    EXPECT_EQ(m.vram_buf[0x0010], 0);
    // A finished transfer shows HDMA5 as 0xFF, and the low address registers have moved on by 16.
    EXPECT_EQ(m.memory[REG_HDMA5], 0xFF);
    EXPECT_EQ(m.hdma_active, 0) << "one block, and it is done";
    EXPECT_EQ(m.memory[REG_HDMA2], 0x10);
    EXPECT_EQ(m.memory[REG_HDMA4], 0x10);

    m.memory[REG_STAT] = 0x82;  // mode 2: nothing until the next HBlank
    // In mode 2 no block moves yet; 0x82 is three blocks, 48 bytes, and HDMA5 shows the blocks
    // left minus one.
    write(REG_HDMA5, 0x82);
    EXPECT_EQ(m.hdma_active, 1);
    EXPECT_EQ(m.vram_buf[0x0010], 0);
    EXPECT_EQ(m.memory[REG_HDMA5], 0x02);
    EXPECT_EQ(m.hdma_length, 48);
    m.do_hdma();
    EXPECT_EQ(m.vram_buf[0x001F], m.rom[0x101F]);
    EXPECT_EQ(m.memory[REG_HDMA5], 0x01);
    // A write with bit 7 clear while an HBlank DMA is active cancels it, and HDMA5 reads 0xFF as
    // for a finished transfer.
    write(REG_HDMA5, 0x00);
    EXPECT_EQ(m.hdma_active, 0) << "cancelled";
    EXPECT_EQ(m.memory[REG_HDMA5], 0xFF);
}

}  // namespace
