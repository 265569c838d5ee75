// Super Game Boy: packets sent bit by bit through P1 writes as a game sends them, the commands,
// the controller numbers, the screen mask, palettes and attribute maps, the video RAM transfers,
// the border picture and the switch of a Color game to Color mode once its border is complete.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "GB.h"
#include "SGB.h"
#include "config.h"
#include "headless_host.h"
#include "host.h"
#include "safe_file.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Command bytes: code << 3 | packet count.
constexpr u8 cmd(int code, int packets) { return static_cast<u8>(code << 3 | packets); }
constexpr int PAL01 = 0x00, PAL23 = 0x01, PAL03 = 0x02, ATTR_BLK = 0x04, ATTR_LIN = 0x05, ATTR_DIV = 0x06,
              ATTR_CHR = 0x07, SOU_TRN = 0x09, PAL_SET = 0x0A, PAL_TRN = 0x0B, ICON_EN = 0x0E, MLT_REQ = 0x11,
              CHR_TRN = 0x13, PCT_TRN = 0x14, ATTR_TRN = 0x15, ATTR_SET = 0x16, MASK_EN = 0x17;

long failing_write(int, const void*, unsigned long) { return -1; }
// Writes every byte inverted, so that what a later read brings back shows it was read.
long inverting_write(int fd, const void* data, unsigned long bytes) {
    std::vector<u8> inverted(static_cast<const u8*>(data), static_cast<const u8*>(data) + bytes);
    for (u8& b : inverted) b ^= 0xFF;
    return write(fd, inverted.data(), bytes);
}

struct SuperGameBoy : ::testing::Test {
    fs::path dir;
    long (*real_write)(int, const void*, unsigned long) = save_file_write;

    void SetUp() override {
        char name[] = "/tmp/kivo-sgb-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        headless_set_message_echo(false);
        start(5, false);
    }
    void TearDown() override {
        save_file_write = real_write;
        headless_stop();
        headless_set_message_echo(true);
        fs::remove_all(dir);
    }

    // A 32 KB MBC1 cartridge with 8 KB battery RAM whose program loops at 0x100.
    void start(int system_type, bool color_game, int border_option = 0) {
        std::vector<u8> image(0x8000, 0);
        image[0x100] = 0x18;  // JR -2
        image[0x101] = 0xFE;
        std::memcpy(&image[0x134], "SGBTEST", 7);
        image[0x143] = color_game ? 0x80 : 0x00;
        image[0x146] = 0x03;  // Super Game Boy functions
        image[0x147] = 0x03;
        image[0x149] = 0x02;
        const fs::path path = dir / "sgbtest.gb";
        kivo_test::write_file(path, image);
        ASSERT_TRUE(headless_start(system_type, dir.c_str()));
        options->gbc_sgb_border = border_option;
        options->video_mix_frames = false;
        ASSERT_TRUE(headless_load(path.c_str()));
        headless_clear_messages();
    }

    gb_system& m() { return *GB1; }
    void p1(u8 value) { ASSERT_EQ(m().io_reg_write(REG_P1, value), 1); }
    u8 read_p1() { return m().io_reg_read(REG_P1); }

    // One packet as a game sends it: a reset pulse, 128 bits least significant first (P14 low
    // for a 1, P15 low for a 0, each followed by both lines high) and a 0 stop bit. Without
    // the last write (hold_last) the caller ends the packet itself.
    void send_packet(const u8* bytes, bool hold_last = false) {
        p1(0x00);
        p1(0x30);
        for (int i = 0; i < 128; ++i) {
            p1((bytes[i / 8] >> (i % 8)) & 1 ? 0x10 : 0x20);
            p1(0x30);
        }
        p1(0x20);
        if (!hold_last) p1(0x30);
    }
    // A command: its bytes, padded with zeros to the packets its byte 0 names (one at least).
    void send(std::initializer_list<u8> bytes, bool hold_last = false) {
        std::vector<u8> data(bytes);
        send_bytes(data, hold_last);
    }
    void send_bytes(std::vector<u8> data, bool hold_last = false) {
        const int packets = (data[0] & 7) ? (data[0] & 7) : 1;
        data.resize(16 * packets, 0);
        for (int p = 0; p < packets; ++p) send_packet(&data[16 * p], hold_last && p == packets - 1);
    }

    // A byte of video RAM as the game's write puts it (in either mode).
    void poke(int address, u8 value) { m().mem_map[address >> 12][address & 0xFFF] = value; }
    // Lays 4096 bytes out as the screen a transfer captures: unsigned tiles at 0x8000, map at
    // 0x9800 holding tiles 0-255 in map order, so capture byte i is data byte i; the last four
    // map entries repeat tile 255.
    void screen(const std::vector<u8>& data) {
        m().memory[REG_LCDC] = 0x91;
        for (int i = 0; i < 4096; ++i) poke(0x8000 + i, data[i]);
        for (int k = 0; k < 13 * 20; ++k) poke(0x9800 + 32 * (k / 20) + k % 20, static_cast<u8>(k < 256 ? k : 255));
    }
};

// ---- packet protocol ----

TEST_F(SuperGameBoy, BitsArriveLeastSignificantFirstAndACommandRunsAfterItsLastPacket) {
    // The first packet of a two-packet ATTR_BLK: nothing runs yet, the bytes are kept.
    std::vector<u8> blk(32, 0);
    blk[0] = cmd(ATTR_BLK, 2);
    blk[1] = 1;
    blk[2] = 1;     // inside
    blk[3] = 0x02;  // inside palette 2
    blk[4] = 0;
    blk[5] = 0;
    blk[6] = 19;
    blk[7] = 17;
    blk[8] = 0x81;  // pulses 1,0,0,0,0,0,0,1
    send_packet(&blk[0]);
    EXPECT_EQ(sgb_buffer[8], 0x81);
    EXPECT_EQ(packets_received, 1);
    EXPECT_EQ(sgb_ATF[20 + 1], 0) << "the command waits for its second packet";
    send_packet(&blk[16]);
    EXPECT_EQ(sgb_ATF[20 + 1], 2);
    EXPECT_EQ(packets_received, 0);
    EXPECT_EQ(sgb_state, 0);
    for (int i = 0; i < 112; ++i) ASSERT_EQ(sgb_buffer[i], 0) << "byte " << i;

    // A one-packet command runs after its first stop bit.
    send({cmd(ATTR_DIV, 1), 0x40 | 0x03, 0});  // rows; row 0 on the line (0), below palette 3
    EXPECT_EQ(sgb_ATF[17 * 20], 3);
}

TEST_F(SuperGameBoy, ReadsResetPulsesAndTheTimeoutInterruptAPacket) {
    // A P1 read between bits returns to idle: the bits that follow change nothing.
    p1(0x00);
    p1(0x30);
    p1(0x10);
    p1(0x30);
    EXPECT_EQ(sgb_state, 2);
    read_p1();
    EXPECT_EQ(sgb_state, 0);
    EXPECT_EQ(cycles_SGB, 0);
    for (int i = 0; i < 8; ++i) {
        p1(0x10);
        p1(0x30);
    }
    EXPECT_EQ(sgb_buffer[0], 0x80) << "the bit before the read stays; the pulses after it add none";

    // A reset pulse in the middle restarts the packet from its first bit.
    std::vector<u8> div(16, 0);
    div[0] = cmd(ATTR_DIV, 1);
    div[1] = 0x40 | 0x02;
    p1(0x00);
    p1(0x30);
    for (int i = 0; i < 40; ++i) {
        p1(0x10);
        p1(0x30);
    }
    send_packet(div.data());
    EXPECT_EQ(sgb_ATF[17 * 20], 2);

    // 66666 clocks without a write: each step of the loop is a 12-clock JR.
    p1(0x00);
    p1(0x30);
    p1(0x20);
    ASSERT_EQ(cycles_SGB, 66666);
    for (int i = 0; i < 5555; ++i) m().mainloop();
    EXPECT_EQ(sgb_state, 2);
    EXPECT_EQ(cycles_SGB, 6);
    m().mainloop();
    EXPECT_EQ(sgb_state, 0);
    EXPECT_EQ(cycles_SGB, 66666) << "the timeout stays armed";
}

TEST_F(SuperGameBoy, APacketCountOfZeroIsDroppedWithoutRunningPastTheBuffer) {
    std::vector<u8> zero(16, 0xA5);
    zero[0] = cmd(PAL01, 0);
    for (int p = 0; p < 12; ++p) {
        send_packet(zero.data());
        ASSERT_EQ(packets_received, 0) << "packet " << p;
        ASSERT_EQ(sgb_state, 0);
    }
    EXPECT_NE(sgb_palette[0], 0xA5A5) << "the command never ran";
    for (int i = 0; i < 112; ++i) ASSERT_EQ(sgb_buffer[i], 0);
    // The receiver takes the next command as usual.
    send({cmd(PAL01, 1), 0x1F, 0x00});
    EXPECT_EQ(sgb_palette[0], 0x001F);
}

TEST_F(SuperGameBoy, CommandsWithoutEffectOnlyClearThePacketBuffer) {
    const u16 before = sgb_palette[1];
    for (int code : {0x08, 0x0C, 0x0D, 0x0F, 0x10, 0x12, 0x18, 0x1F}) {
        send({cmd(code, 1), 0x12, 0x34, 0x56});
        EXPECT_EQ(sgb_buffer[1], 0) << "code " << code;
    }
    EXPECT_EQ(sgb_palette[1], before);
    EXPECT_EQ(sgb_file_transfer, 1);
}

TEST_F(SuperGameBoy, IconEnableCutsPacketsOffUntilTheReset) {
    send({cmd(ICON_EN, 1), 0x04});
    EXPECT_EQ(sgb_file_transfer, 0);
    send({cmd(PAL01, 1), 0x1F, 0x00});
    EXPECT_NE(sgb_palette[0], 0x001F);
    m().reset(true);
    EXPECT_EQ(sgb_file_transfer, 1);
    send({cmd(PAL01, 1), 0x1F, 0x00});
    EXPECT_EQ(sgb_palette[0], 0x001F);
}

// ---- controller numbers ----

TEST_F(SuperGameBoy, MultiplayerRequestCyclesTheControllerNumbers) {
    // Directions selected, buttons selected, P1 read, none selected: one controller read.
    const auto read_cycle = [this] {
        p1(0x20);
        read_p1();
        p1(0x10);
        read_p1();
        p1(0x30);
        return read_p1();
    };
    send({cmd(MLT_REQ, 1), 0x01});
    EXPECT_EQ(read_p1(), 0xFE) << "the first request after a reset starts at controller 14";
    EXPECT_EQ(read_cycle(), 0xFF);
    EXPECT_EQ(read_cycle(), 0xFE);
    EXPECT_EQ(read_cycle(), 0xFF);

    // Deselecting without a whole read cycle does not step.
    p1(0x20);
    p1(0x30);
    EXPECT_EQ(read_p1(), 0xFF);

    send({cmd(MLT_REQ, 1), 0x03});
    const u8 four[] = {0xFF, 0xFE, 0xFD, 0xFC, 0xFF, 0xFE};
    EXPECT_EQ(read_p1(), four[0]) << "later requests start at controller 15";
    for (int i = 1; i < 6; ++i) EXPECT_EQ(read_cycle(), four[i]) << "read " << i;

    // A P1 read polls the keys of the player it reports.
    read_cycle();  // to controller 12, player 3
    read_cycle();
    EXPECT_EQ(sgb_nextcontrol, 12);
    headless_set_buttons(3, HEADLESS_A);
    p1(0x10);
    EXPECT_EQ(read_p1() & 1, 0);
    headless_set_buttons(3, 0);

    send({cmd(MLT_REQ, 1), 0x00});
    EXPECT_EQ(sgb_multiplayer, 0);
    p1(0x30);
    EXPECT_EQ(read_p1(), 0xFF);
}

// ---- screen mask ----

TEST_F(SuperGameBoy, MaskFreezesBlanksAndColoursBothFrameBuffers) {
    u32* current = static_cast<u32*>(m().current_frame);
    u32* previous = static_cast<u32*>(m().previous_frame);
    for (int i = 0; i < 160 * 144; ++i) {
        current[i] = 0x111111;
        previous[i] = 0x222222;
    }
    int shown = headless_frames_presented();
    send({cmd(MASK_EN, 1), 1});
    EXPECT_EQ(sgb_mask, 1);
    EXPECT_EQ(current[500], 0x111111u) << "without frame mixing a freeze changes no pixel";
    EXPECT_EQ(headless_frames_presented(), shown);

    send({cmd(MASK_EN, 1), 0});
    EXPECT_EQ(m().lcd_skip_frames, 1);
    options->video_mix_frames = true;
    send({cmd(MASK_EN, 1), 1});
    EXPECT_EQ(current[500], 0x222222u) << "with mixing the last frame is shown alone";
    EXPECT_EQ(headless_frames_presented(), shown + 1);

    send({cmd(MASK_EN, 1), 2});
    EXPECT_EQ(current[0] | previous[23039], 0u);
    EXPECT_EQ(headless_frames_presented(), shown + 2);

    send({cmd(PAL01, 1), 0x1F, 0x00});  // colour 0 red; PAL01 lifts only a freeze
    EXPECT_EQ(sgb_mask, 2);
    send({cmd(MASK_EN, 1), 3});
    EXPECT_EQ(current[0], gfx_pal32[0x001F]);
    EXPECT_EQ(previous[23039], gfx_pal32[0x001F]);
    EXPECT_EQ(headless_frames_presented(), shown + 3);

    // While masked, no frame is presented.
    shown = headless_frames_presented();
    headless_run_frames(3);
    EXPECT_EQ(headless_frames_presented(), shown);
    send({cmd(MASK_EN, 1), 0});
    headless_run_frames(3);
    EXPECT_GT(headless_frames_presented(), shown);

    send({cmd(MASK_EN, 1), 1});
    send({cmd(PAL01, 1), 0x1F, 0x00});
    EXPECT_EQ(sgb_mask, 0) << "PAL01 lifts a freeze";
}

// ---- palettes ----

TEST_F(SuperGameBoy, PaletteCommandsAndTheSharedColourZero) {
    // Bytes: colour 0, colours 1-3 of the first palette, colours 1-3 of the second.
    const auto pal = [](int code) {
        return std::vector<u8>{cmd(code, 1), 0x1F, 0x00, 0x01, 0x10, 0x02, 0x10, 0x03, 0x10,
                               0x04, 0x20, 0x05, 0x20, 0x06, 0x20};
    };
    send_bytes(pal(PAL23));
    EXPECT_EQ(sgb_palette[0], 0x7FFF) << "PAL23 leaves the shared colour 0";
    EXPECT_EQ(sgb_palette[8], 0x001F);
    EXPECT_EQ(sgb_palette[12], 0x001F);
    EXPECT_EQ(sgb_palette[9], 0x1001);
    EXPECT_EQ(sgb_palette[15], 0x2006);
    send_bytes(pal(PAL03));
    EXPECT_EQ(sgb_palette[0], 0x001F);
    EXPECT_EQ(sgb_palette[3], 0x1003);
    EXPECT_EQ(sgb_palette[13], 0x2004);

    // Every shade-0 pixel shows colour 0: a blank screen turns red.
    for (int a = 0x8000; a < 0xA000; ++a) poke(a, 0);
    headless_run_frames(2);
    const headless_picture picture = headless_last_picture();
    ASSERT_EQ(picture.width, 256);
    EXPECT_EQ(picture.pixels[(40 + 70) * 256 + 48 + 80], gfx_pal32[0x001F]);
}

TEST_F(SuperGameBoy, PaletteTransferAndPaletteSetPickSystemPalettesAndAnAttributeFile) {
    std::vector<u8> data(4096);
    for (int i = 0; i < 2048; ++i) {
        data[2 * i] = static_cast<u8>(i);
        data[2 * i + 1] = static_cast<u8>(i >> 8);
    }
    screen(data);
    send({cmd(PAL_TRN, 1)});
    EXPECT_EQ(sgb_palette_memory[0x123], 0x123);
    EXPECT_EQ(sgb_palette_memory[2047], 2047);

    // ATTR_TRN: file 2 gets palette 3 in every cell (bytes 0xFF), the rest 0.
    std::vector<u8> files(4096, 0);
    for (int i = 2 * 90; i < 3 * 90; ++i) files[i] = 0xFF;
    files[0] = 0x1B;  // file 0 starts 0, 1, 2, 3
    screen(files);
    send({cmd(ATTR_TRN, 1)});
    EXPECT_EQ(sgb_ATF_list[0] * 1000 + sgb_ATF_list[1] * 100 + sgb_ATF_list[2] * 10 + sgb_ATF_list[3], 123);

    // Palettes 1, 2, 0x1FF & 0x3FF, 5; bit 7 selects file 2, bit 6 lifts the mask.
    send({cmd(MASK_EN, 1), 2});
    send({cmd(PAL_SET, 1), 0x01, 0x00, 0x02, 0x00, 0xFF, 0x03, 0x05, 0x00, 0xC2});
    EXPECT_EQ(sgb_palette[0], 4);  // colour 0 of system palette 1
    EXPECT_EQ(sgb_palette[5], 9);  // colour 1 of palette 2
    EXPECT_EQ(sgb_palette[10], 0x1FF * 4 + 2);
    EXPECT_EQ(sgb_palette[15], 23);
    EXPECT_EQ(sgb_ATF[0], 3);
    EXPECT_EQ(sgb_ATF[359], 3);
    EXPECT_EQ(sgb_mask, 0);
    EXPECT_EQ(m().lcd_skip_frames, 1);

    // ATTR_SET: 50 selects file 44; bit 6 lifts the mask without skipping a frame.
    m().lcd_skip_frames = 0;
    send({cmd(MASK_EN, 1), 2});
    send({cmd(ATTR_SET, 1), 0x40 | 50});
    EXPECT_EQ(sgb_ATF[0], sgb_ATF_list[44 * 360]);
    EXPECT_EQ(sgb_mask, 0);
    EXPECT_EQ(m().lcd_skip_frames, 0);
    send({cmd(ATTR_SET, 1), 0});
    EXPECT_EQ(sgb_ATF[2], 2);
}

// ---- attribute maps ----

std::string map_rows() {
    std::string rows;
    for (int y = 0; y < 18; ++y) {
        for (int x = 0; x < 20; ++x) rows += static_cast<char>('0' + sgb_ATF[y * 20 + x]);
        rows += '\n';
    }
    return rows;
}

TEST_F(SuperGameBoy, AttributeBlocks) {
    struct Row {
        const char* what;
        u8 control;
        int cell_inside, cell_edge, cell_outside;  // palettes after one set over (1,1)-(4,4)
    };
    const Row rows[] = {
        {"control 1: inside and edge take the inside palette", 1, 1, 1, 0},
        {"control 3: the edge takes the frame palette", 3, 1, 2, 0},
        {"control 5: inside and outside, edge unchanged", 5, 1, 0, 3},
        {"control 2: only the edge", 2, 0, 2, 0},
    };
    for (const Row& r : rows) {
        std::memset(sgb_ATF, 0, sizeof sgb_ATF);
        send({cmd(ATTR_BLK, 1), 1, r.control, 0x01 | 0x02 << 2 | 0x03 << 4, 1, 1, 4, 4});
        EXPECT_EQ(sgb_ATF[2 * 20 + 2], r.cell_inside) << r.what;
        EXPECT_EQ(sgb_ATF[1 * 20 + 3], r.cell_edge) << r.what;
        EXPECT_EQ(sgb_ATF[4 * 20 + 4], r.cell_edge) << r.what;
        EXPECT_EQ(sgb_ATF[10 * 20 + 10], r.cell_outside) << r.what;
    }

    // A count of 0 applies one set; 20 applies twelve (sets 13 on would overwrite them).
    const auto sets = [this](u8 count) {
        std::memset(sgb_ATF, 0, sizeof sgb_ATF);
        std::vector<u8> data{cmd(ATTR_BLK, 7), count};
        for (int s = 0; s < 14; ++s) {
            const u8 x = static_cast<u8>(s);
            data.insert(data.end(), {1, 1, x, 0, x, 0});  // cell (s, 0) palette 1
        }
        send_bytes(data);
        int marked = 0;
        for (int x = 0; x < 20; ++x) marked += sgb_ATF[x];
        return marked;
    };
    EXPECT_EQ(sets(0), 1);
    EXPECT_EQ(sets(20), 12);
}

TEST_F(SuperGameBoy, AttributeLinesDivisionsAndCells) {
    // ATTR_LIN: line 31 is row 17 or column 19.
    send({cmd(ATTR_LIN, 1), 2, 0x80 | 0x20 | 31, 0x40 | 31});
    EXPECT_EQ(sgb_ATF[17 * 20 + 5], 1);
    EXPECT_EQ(sgb_ATF[3 * 20 + 19], 2);
    EXPECT_EQ(sgb_ATF[17 * 20 + 19], 2) << "lines apply in order";

    // ATTR_DIV: a row division at 5.
    send({cmd(ATTR_DIV, 1), 0x40 | 0x01 << 4 | 0x02 << 2 | 0x03, 5});
    EXPECT_EQ(sgb_ATF[4 * 20], 2);
    EXPECT_EQ(sgb_ATF[5 * 20 + 7], 1);
    EXPECT_EQ(sgb_ATF[6 * 20 + 19], 3);
    EXPECT_EQ(sgb_ATF[17 * 20], 3);
    // A column division beyond the map puts the line on column 19.
    send({cmd(ATTR_DIV, 1), 0x01 << 4 | 0x02 << 2 | 0x03, 40});
    EXPECT_EQ(sgb_ATF[18], 2);
    EXPECT_EQ(sgb_ATF[19], 1);

    // ATTR_CHR, left to right from (18, 0): four cells per byte, bits 7-6 first, wrapping.
    std::memset(sgb_ATF, 3, sizeof sgb_ATF);
    send({cmd(ATTR_CHR, 1), 18, 0, 4, 0, 0, 0x1B});
    EXPECT_EQ(sgb_ATF[18], 0);
    EXPECT_EQ(sgb_ATF[19], 1);
    EXPECT_EQ(sgb_ATF[20], 2);
    EXPECT_EQ(sgb_ATF[21], 3);
    EXPECT_EQ(sgb_ATF[22], 3) << "the count ends the writing";
    // Data 0x00 sets four cells to palette 0 left to right; top to bottom it changes nothing.
    send({cmd(ATTR_CHR, 1), 0, 5, 4, 0, 0, 0x00});
    EXPECT_EQ(map_rows().substr(5 * 21, 5), "00003");
    send({cmd(ATTR_CHR, 1), 10, 10, 4, 0, 1, 0x00});
    EXPECT_EQ(sgb_ATF[10 * 20 + 10], 3);
    // Top to bottom wraps to the next column after row 17.
    send({cmd(ATTR_CHR, 1), 2, 16, 3, 0, 1, 0x54});  // 1, 1, 1
    EXPECT_EQ(sgb_ATF[16 * 20 + 2], 1);
    EXPECT_EQ(sgb_ATF[17 * 20 + 2], 1);
    EXPECT_EQ(sgb_ATF[0 * 20 + 3], 1);
    // The end of the map ends the writing, whatever the count.
    send({cmd(ATTR_CHR, 1), 19, 17, 0xFF, 0x01, 0, 0x55, 0x55});
    EXPECT_EQ(sgb_ATF[359], 1);
    EXPECT_EQ(sgb_ATF[0], 3);

    // The count counts cells, and the data ends with the command's packets: a one-packet
    // command asking for all 360 cells writes the 40 that its ten data bytes hold.
    std::memset(sgb_ATF, 3, sizeof sgb_ATF);
    send({cmd(ATTR_CHR, 1), 0, 0, 0x68, 0x01});
    EXPECT_EQ(map_rows().substr(0, 21 * 3), std::string(20, '0') + "\n" + std::string(20, '0') + "\n" +
                                                std::string(20, '3') + "\n");
    // Seven packets hold 106 bytes: 360 cells fit.
    std::vector<u8> all{cmd(ATTR_CHR, 7), 0, 0, 0x68, 0x01, 0};
    all.resize(112, 0xAA);  // palette 2 everywhere
    send_bytes(all);
    EXPECT_EQ(map_rows(), [] {
        std::string r;
        for (int y = 0; y < 18; ++y) r += std::string(20, '2') + "\n";
        return r;
    }());
}

// ---- transfers and border ----

struct Border : SuperGameBoy {
    // Tiles: 0 all index 0; 1 all index 1; 2 index 1 in the top-left pixel only;
    // 3 all index 15.
    std::vector<u8> tiles() {
        std::vector<u8> t(4096, 0);
        for (int r = 0; r < 8; ++r) {
            t[32 * 1 + 2 * r] = 0xFF;
            for (int p : {0, 1, 16, 17}) t[32 * 3 + p + 2 * r] = 0xFF;
        }
        t[32 * 2] = 0x80;
        return t;
    }
    // Map: every entry tile 1 in palette 4, but for the entries set; border palette p
    // colour c = 0x1000 + 16p + c.
    std::vector<u8> map_and_palettes(std::initializer_list<std::array<int, 4>> entries) {
        std::vector<u8> d(4096, 0);
        for (int i = 0; i < 1024; ++i) d[2 * i] = 1;
        for (const auto& e : entries) {  // column, row, tile, attributes
            d[2 * (32 * e[1] + e[0])] = static_cast<u8>(e[2]);
            d[2 * (32 * e[1] + e[0]) + 1] = static_cast<u8>(e[3]);
        }
        for (int i = 0; i < 64; ++i) {
            const u16 colour = static_cast<u16>(0x1000 + 64 + i);
            d[2048 + 2 * i] = static_cast<u8>(colour);
            d[2048 + 2 * i + 1] = static_cast<u8>(colour >> 8);
        }
        return d;
    }
    void chr(int half) {
        screen(tiles());
        send({cmd(CHR_TRN, 1), static_cast<u8>(half)});
    }
    void pct(std::initializer_list<std::array<int, 4>> entries, bool hold_last = false) {
        screen(map_and_palettes(entries));
        send({cmd(PCT_TRN, 1)}, hold_last);
    }
    u16 border_at(int x, int y) { return sgb_border_buffer[y * 256 + x]; }
};

TEST_F(Border, IsDrawnOnceBothTileHalvesAndTheMapHaveArrived) {
    const int borders = headless_borders_presented();
    chr(0);
    chr(1);
    EXPECT_EQ(border_uploaded, 0);
    pct({});
    EXPECT_EQ(border_uploaded, 1);
    EXPECT_EQ(headless_borders_presented(), borders + 1);
    EXPECT_EQ(sgb_CGB_support, 0);
    EXPECT_EQ(border_at(100, 100), 0x1000 + 65);

    // Map first and one tile half: nothing until the other half; a map after one half draws.
    std::memset(sgb_border_buffer, 0, sizeof sgb_border_buffer);
    pct({});
    chr(0);
    EXPECT_EQ(border_at(100, 100), 0);
    chr(1);
    EXPECT_EQ(border_at(100, 100), 0x1000 + 65);
    std::memset(sgb_border_buffer, 0, sizeof sgb_border_buffer);
    chr(1);
    pct({});
    EXPECT_EQ(border_at(100, 100), 0x1000 + 65);
}

TEST_F(Border, TilesPalettesFlipsAndColourZero) {
    send({cmd(PAL01, 1), 0x34, 0x12});  // the game's colour 0: 0x1234
    chr(0);
    chr(1);
    pct({{0, 0, 1, 2 << 2},            // palette bits 2: border palette 6
         {1, 0, 1, 5 << 2},            // 5: palette 5
         {2, 0, 3, 7 << 2},            // index 15 of palette 7
         {3, 0, 2, 0x40},              // top-left pixel, flipped left to right
         {4, 0, 2, 0x80},              // flipped top to bottom
         {5, 0, 0x80 | 1, 0},          // tile 129: the high half, same pictures
         {6, 0, 0, 0},                 // index 0
         {0, 27, 2, 0}, {0, 28, 3, 0}});  // row 27 is the last drawn
    EXPECT_EQ(border_at(0, 0), 0x1000 + 96 + 1);
    EXPECT_EQ(border_at(8, 0), 0x1000 + 80 + 1);
    EXPECT_EQ(border_at(16, 7), 0x1000 + 112 + 15);
    EXPECT_EQ(border_at(24 + 7, 0), 0x1000 + 64 + 1);
    EXPECT_EQ(border_at(24, 0), 0x1234) << "index 0 shows the game's colour 0";
    EXPECT_EQ(border_at(32, 7), 0x1000 + 64 + 1);
    EXPECT_EQ(border_at(32, 0), 0x1234);
    EXPECT_EQ(border_at(40, 3), 0x1000 + 64 + 1);
    EXPECT_EQ(border_at(0, 216), 0x1000 + 64 + 1);
    EXPECT_EQ(border_at(1, 216), 0x1234);
    EXPECT_EQ(border_at(1, 223), 0x1234) << "map row 28 never appears";
    EXPECT_EQ(col0_used, 1) << "tiles 2 and 0 show palette 4's colour 0 in the top-left corner";

    // A new colour 0 recolours the border's colour-0 pixels through PAL01 or PAL03, never PAL_SET.
    int borders = headless_borders_presented();
    send({cmd(PAL03, 1), 0x1F, 0x00});
    EXPECT_EQ(border_at(24, 0), 0x001F);
    EXPECT_EQ(border_at(0, 0), 0x1000 + 96 + 1);
    EXPECT_EQ(headless_borders_presented(), borders + 1);
    send({cmd(PAL_SET, 1)});
    EXPECT_EQ(border_at(24, 0), 0x001F);
    EXPECT_EQ(headless_borders_presented(), borders + 1);
    send({cmd(PAL23, 1), 0x00, 0x7C});
    EXPECT_EQ(headless_borders_presented(), borders + 1);
}

TEST_F(Border, ColourZeroOutsideTheCornersLeavesTheBorderAlone) {
    chr(0);
    chr(1);
    pct({{10, 10, 0, 0}, {10, 0, 0, 0}});  // index 0 at (80, 80) and (80, 0): no corner
    EXPECT_EQ(col0_used, 0);
    const int borders = headless_borders_presented();
    send({cmd(PAL01, 1), 0x1F, 0x00});
    EXPECT_EQ(headless_borders_presented(), borders);
    EXPECT_EQ(border_at(80, 80), 0x7FFF);
}

TEST_F(Border, CaptureReadsTheMapFromItsTopLeftInEitherTileMode) {
    // Map at 0x9C00, signed tiles: tile number 0 is at 0x9000, 0x80 at 0x8800.
    u8* const mem = m().memory;
    mem[REG_LCDC] = 0x89;
    mem[REG_SCX] = 13;
    mem[REG_SCY] = 7;
    for (int i = 0; i < 16; ++i) {
        poke(0x9000 + i, static_cast<u8>(0xA0 + i));  // tile 0
        poke(0x8800 + i, static_cast<u8>(0xB0 + i));  // tile 0x80
    }
    poke(0x9C00, 0x00);
    poke(0x9C01, 0x80);
    poke(0x9C00 + 32 * 12 + 19, 0x80);
    sgb_render_screen();
    EXPECT_EQ(sgb_screenbuffer[0], 0xA0);
    EXPECT_EQ(sgb_screenbuffer[16 + 15], 0xBF);
    EXPECT_EQ(sgb_screenbuffer[4160 - 16], 0xB0);
}

TEST_F(Border, SoundTransferStaysInsideTheCaptureAndTheStore) {
    const auto transfer = [this](int address, int length) {
        std::vector<u8> d(4096);
        for (int i = 0; i < 4096; ++i) d[i] = static_cast<u8>(1 + i % 200);  // never 0
        d[0] = static_cast<u8>(length);
        d[1] = static_cast<u8>(length >> 8);
        d[2] = static_cast<u8>(address);
        d[3] = static_cast<u8>(address >> 8);
        screen(d);
        std::memset(sgb_sound_score, 0, 8192);
        send({cmd(SOU_TRN, 1)});
        int stored = 0;
        for (int i = 0; i < 8192; ++i) stored += sgb_sound_score[i] != 0;
        return stored;
    };
    EXPECT_EQ(transfer(0x2AFF, 16), 0);
    EXPECT_EQ(transfer(0x2B00 + 8192, 16), 0);
    EXPECT_EQ(transfer(0x2B00, 16), 16);
    EXPECT_EQ(sgb_sound_score[0], 5);
    EXPECT_EQ(transfer(0x2B00, 0xFFFF), 4156) << "no more than the capture holds after its header";
    EXPECT_EQ(transfer(0x2B00 + 8192 - 10, 0xFFFF), 10) << "no more than the store holds";
}

TEST_F(Border, SuperGameBoyResetRestoresTheStartState) {
    chr(0);
    send({cmd(MLT_REQ, 1), 0x03});
    send({cmd(PAL01, 1), 0x1F, 0x00});
    sgb_palette[100] = 0x4321;
    sgb_ATF[7] = 2;
    sgb_border_buffer[9] = 0x55;
    sgb_reset();
    EXPECT_EQ(sgb_palette[0], 0x7FFF);
    EXPECT_EQ(sgb_palette[21], 0x56B5);
    EXPECT_EQ(sgb_palette[23], 0x0000);
    EXPECT_EQ(sgb_palette[100], 0x4321) << "border palettes stay";
    EXPECT_EQ(sgb_ATF[7], 0);
    EXPECT_EQ(sgb_multiplayer + sgb_fourplayers + sgb_CGB_support + sgb_state + packets_received, 0);
    EXPECT_EQ(sgb_nextcontrol, 15);
    EXPECT_EQ(sgb_ft + sgb_file_transfer, 2);
    EXPECT_EQ(sgb_borderchar[32], 0);
    EXPECT_EQ(sgb_border[0], 0);
    EXPECT_EQ(sgb_border[1], 4);
    EXPECT_EQ(sgb_border[2047], 4);
    EXPECT_EQ(sgb_border_buffer[9], 0x55) << "the border picture stays";
}

// ---- switch to Color mode ----

struct ColorSwitch : Border {
    // Everything of a border but the last P1 write, which the game's LDH (00),A then makes
    // from work RAM.
    void border_ending_in_an_instruction() {
        chr(0);
        chr(1);
        pct({}, true);
        m().mem_map[0xC][0] = 0xE0;  // LDH (00),A
        m().mem_map[0xC][1] = 0x00;
        m().mem_map[0xC][2] = 0x18;  // JR -2
        m().mem_map[0xC][3] = 0xFE;
        m().reg_pc = 0xC000;
        m().reg_a = 0x30;
    }
    // The cartridge's 8 KB of RAM, which lives in the address space image.
    u8* ram() { return m().memory + 0xA000; }
    void fill_ram(u8 value) { std::memset(ram(), value, 0x2000); }
};

TEST_F(ColorSwitch, AColorGameRestartsInColorModeBetweenInstructions) {
    start(5, true, 2);
    ASSERT_EQ(sgb_mode, 1);
    ASSERT_EQ(m().gbc_mode, 0);
    fill_ram(0x3C);
    save_file_write = inverting_write;
    border_ending_in_an_instruction();
    m().mainloop();
    EXPECT_EQ(sgb_mode, 0);
    EXPECT_EQ(m().gbc_mode, 1);
    EXPECT_EQ(border_uploaded, 1);
    EXPECT_EQ(m().reg_pc, 0x0100) << "the reset came after the instruction, not inside it";
    EXPECT_EQ(m().reg_a, 0x11);
    EXPECT_EQ(ram()[0x100], 0xC3) << "the battery file was written, then read back";
    EXPECT_TRUE(headless_messages().empty());
    EXPECT_EQ(headless_last_picture().width, 256) << "the border stays around the Color game";
}

TEST_F(ColorSwitch, EndsTheBatchAndRunsFromTheHeadlessLoop) {
    start(5, true, 2);
    border_ending_in_an_instruction();
    const headless_run_result run = headless_run_frames(1);
    EXPECT_EQ(run.frames, 1);
    EXPECT_EQ(sgb_mode, 0);
    EXPECT_EQ(m().gbc_mode, 1);
    EXPECT_EQ(sgb_color_switch_pending, 0);
}

TEST_F(ColorSwitch, AFailedBatteryWriteKeepsTheGameRunningAsItIs) {
    start(5, true, 2);
    fill_ram(0x3C);
    save_file_write = failing_write;
    border_ending_in_an_instruction();
    m().mainloop();
    EXPECT_EQ(sgb_mode, 1);
    EXPECT_EQ(m().gbc_mode, 0);
    EXPECT_EQ(m().reg_pc, 0xC002) << "no reset";
    EXPECT_EQ(ram()[0x100], 0x3C);
    ASSERT_EQ(headless_messages().size(), 1u);
    EXPECT_EQ(headless_messages()[0], "Writing save file failed!");
}

TEST_F(ColorSwitch, OnlyAColorGameWithTheInitialBorderOptionSwitches) {
    const struct {
        int system_type;
        bool color_game;
        int border_option;
        bool switches;
    } rows[] = {
        {5, true, 2, true},
        {6, true, 2, true},
        {5, true, 0, false},
        {5, false, 2, false},
        {4, false, 2, true},  // system type Color with an SGB-flagged monochrome game
        {0, true, 2, true},
    };
    for (const auto& r : rows) {
        start(r.system_type, r.color_game, r.border_option);
        ASSERT_EQ(sgb_mode, 1) << r.system_type;
        border_ending_in_an_instruction();
        m().mainloop();
        EXPECT_EQ(sgb_mode, r.switches ? 0 : 1) << r.system_type << " " << r.color_game << " " << r.border_option;
        EXPECT_EQ(border_uploaded, 1);
    }
}

TEST_F(ColorSwitch, BorderOptionOneKeepsBothModes) {
    start(5, true, 1);
    ASSERT_EQ(sgb_mode, 1);
    ASSERT_EQ(m().gbc_mode, 1);
    border_ending_in_an_instruction();
    m().mainloop();
    EXPECT_EQ(sgb_mode, 1);
    EXPECT_EQ(m().reg_pc, 0xC002);
}

}  // namespace
