// The headless host and kivo-headless: serial capture, stopping on a text, exit
// status, the picture file, the battery file, the scripted joypad and two linked machines.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <png.h>

#include "GB.h"
#include "headless_host.h"
#include "host.h"
#include "support/sgb_border_cartridge.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// A cartridge (MBC1 with 8 KB battery RAM) whose program sends the byte at A000,
// stores 0x5A there, sends "Hi OK" on the serial port and then loops for ever.
std::vector<u8> serial_cartridge() {
    std::vector<u8> image = kivo_test::cartridge_image({
        0x3E, 0x0A,        // 0150 LD A,0A
        0xEA, 0x00, 0x00,  // 0152 LD (0000),A   RAM enable
        0xFA, 0x00, 0xA0,  // 0155 LD A,(A000)
        0xCD, 0x6E, 0x01,  // 0158 CALL send
        0x3E, 0x5A,        // 015B LD A,5A
        0xEA, 0x00, 0xA0,  // 015D LD (A000),A
        0x21, 0x7B, 0x01,  // 0160 LD HL,text
        0x2A,              // 0163 loop: LD A,(HL+)
        0xB7,              // 0164 OR A
        0x28, 0x05,        // 0165 JR Z,done
        0xCD, 0x6E, 0x01,  // 0167 CALL send
        0x18, 0xF7,        // 016A JR loop
        0x18, 0xFE,        // 016C done: JR done
        0xE0, 0x01,        // 016E send: LDH (01),A
        0x3E, 0x81,        // 0170 LD A,81
        0xE0, 0x02,        // 0172 LDH (02),A
        0xF0, 0x02,        // 0174 wait: LDH A,(02)
        0xCB, 0x7F,        // 0176 BIT 7,A
        0x20, 0xFA,        // 0178 JR NZ,wait
        0xC9,              // 017A RET
        'H', 'i', ' ', 'O', 'K', 0,  // 017B text
    }, "SERIAL");
    image[0x147] = 0x03;  // MBC1 + RAM + battery
    image[0x149] = 0x02;  // 8 KB
    kivo_test::fix_header_check(image);
    return image;
}

struct run_output {
    int status = -1;
    std::string out;
};

// `prefix` runs the program through another command (as another user, say).
run_output run_cli(const std::string& args, const std::string& prefix = "") {
    run_output result;
    const std::string command = prefix + "'" + KIVO_HEADLESS + "' " + args + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Width and height from a PNG file's header; (0, 0) when it is not one.
std::pair<int, int> png_size(const std::string& path) {
    std::ifstream png(path, std::ios::binary);
    std::vector<u8> head(24);
    png.read(reinterpret_cast<char*>(head.data()), 24);
    if (!png.good() || std::memcmp(head.data(), "\x89PNG", 4) != 0) return {0, 0};
    return {head[16] << 24 | head[17] << 16 | head[18] << 8 | head[19],
            head[20] << 24 | head[21] << 16 | head[22] << 8 | head[23]};
}

class HeadlessHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kivo_headless_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        image = dir + "/serial.gb";
        const std::vector<u8> bytes = serial_cartridge();
        kivo_test::write_file(image, bytes);
        headless_set_message_echo(false);
        headless_clear_messages();
    }
    void TearDown() override {
        headless_stop();
        headless_set_message_echo(true);
        fs::remove_all(dir);
    }
    std::string dir, image;
};

std::vector<u8> sent_bytes;
void collect(u8 byte) { sent_bytes.push_back(byte); }

TEST_F(HeadlessHostTest, SerialBytesAreCapturedAndTheRunStopsOnTheText) {
    ASSERT_TRUE(headless_start(1, dir.c_str()));
    ASSERT_TRUE(headless_load(image.c_str()));
    sent_bytes.clear();
    const headless_run_result run = headless_run_frames(600, "Hi OK", collect);
    EXPECT_TRUE(run.serial_found);
    EXPECT_FALSE(run.halted);
    EXPECT_FALSE(run.stalled);
    EXPECT_LT(run.frames, 60) << "six transfers take well under a second";
    const std::string& out = headless_serial_output();
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out.substr(1), "Hi OK");
    EXPECT_EQ(std::string(sent_bytes.begin(), sent_bytes.end()), out);
    EXPECT_GT(headless_frames_presented(), 0);

    // Without a text to wait for, the whole budget runs and nothing more is sent.
    const headless_run_result rest = headless_run_frames(30);
    EXPECT_EQ(rest.frames, 30);
    EXPECT_EQ(headless_serial_output().size(), 6u);
}

TEST_F(HeadlessHostTest, JoypadLinesFollowTheScriptedState) {
    ASSERT_TRUE(headless_start(0, dir.c_str()));
    ASSERT_TRUE(headless_load(image.c_str()));
    headless_set_buttons(0, HEADLESS_A | HEADLESS_LEFT | HEADLESS_START);
    Check_KBInput(0);
    EXPECT_EQ(GB1->button_a, 0);
    EXPECT_EQ(GB1->button_left, 0);
    EXPECT_EQ(GB1->button_start, 0);
    EXPECT_EQ(GB1->button_b, 1);
    EXPECT_EQ(GB1->button_select, 1);
    EXPECT_EQ(GB1->button_up, 1);
    EXPECT_EQ(GB1->button_down, 1);
    EXPECT_EQ(GB1->button_right, 1);
    headless_set_buttons(0, 0);
    Check_KBInput(0);
    EXPECT_EQ(GB1->button_a, 1);
}

TEST_F(HeadlessHostTest, ProgramExitStatusAndOutput) {
    const std::string common = "--system 1 --save-dir '" + dir + "' ";

    run_output r = run_cli(common + "--frames 300 --until-serial 'Hi OK' '" + image + "'");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Hi OK"), std::string::npos);

    r = run_cli(common + "--frames 120 --until-serial 'never sent' '" + image + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Hi OK"), std::string::npos);

    r = run_cli(common + "--frames 10 '" + dir + "/missing.gb'");
    EXPECT_EQ(r.status, 2);

    r = run_cli(common + "--frames 30 --bench --png '" + dir + "/shot.png' '" + image + "'");
    EXPECT_EQ(r.status, 0);
    ASSERT_GE(r.out.size(), 12u);
    const size_t last = r.out.rfind("frames/s: ");
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(r.out.find('\n', last), r.out.size() - 1) << "the rate is the last line";

    EXPECT_EQ(png_size(dir + "/shot.png"), std::make_pair(160, 144));
}

// In Super Game Boy mode the picture is the whole 256x224 border frame.
TEST_F(HeadlessHostTest, SuperGameBoyPictureIsTheBorderFrame) {
    const run_output r = run_cli("--system 5 --frames 30 --save-dir '" + dir + "' --png '" + dir +
                                 "/border.png' '" + image + "'");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(png_size(dir + "/border.png"), std::make_pair(256, 224));
}

// RGB of a PNG file's pixels, with its width; empty when it cannot be read.
std::vector<u8> png_pixels(const std::string& path, int& width) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return {};
    png.format = PNG_FORMAT_RGB;
    std::vector<u8> rgb(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr)) return {};
    width = static_cast<int>(png.width);
    return rgb;
}

// The border a game uploads is in the picture, its colours where the map puts them.
TEST_F(HeadlessHostTest, SuperGameBoyBorderUploadedByTheGameIsInThePicture) {
    const std::vector<u8> bytes = kivo_test::sgb_border_cartridge();
    const std::string cartridge = dir + "/border.gb";
    kivo_test::write_file(cartridge, bytes);
    const run_output r = run_cli("--system 5 --frames 60 --save-dir '" + dir + "' --png '" + dir +
                                 "/border.png' '" + cartridge + "'");
    ASSERT_EQ(r.status, 0);
    int width = 0;
    const std::vector<u8> rgb = png_pixels(dir + "/border.png", width);
    ASSERT_EQ(width, 256);
    ASSERT_EQ(rgb.size(), 256u * 224 * 3);
    const auto pixel = [&](int x, int y) {
        const u8* p = &rgb[3 * (y * 256 + x)];
        return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
    };
    EXPECT_EQ(pixel(128, 10), "0,255,0") << "rows 0-4: palette 5";
    EXPECT_EQ(pixel(255, 39), "0,255,0");
    EXPECT_EQ(pixel(10, 100), "0,0,255") << "left columns: palette 6, colour 2";
    EXPECT_EQ(pixel(47, 223), "0,0,255");
    EXPECT_EQ(pixel(240, 100), "255,0,0") << "elsewhere: palette 4";
    EXPECT_EQ(pixel(48, 200), "255,0,0");
    EXPECT_EQ(pixel(128, 112), "255,255,255") << "the game's own blank picture in the middle";
}

// With the halt option (the default) an unknown opcode ends the run at once, however many
// frames were asked for, and says where it stopped.
TEST_F(HeadlessHostTest, UnknownOpcodeEndsTheRun) {
    std::vector<u8> bytes = serial_cartridge();
    bytes[0x150] = 0xD3;
    const std::string stuck = dir + "/stuck.gb";
    kivo_test::write_file(stuck, bytes);

    ASSERT_TRUE(headless_start(1, dir.c_str()));
    ASSERT_TRUE(headless_load(stuck.c_str()));
    headless_clear_messages();
    const headless_run_result run = headless_run_frames(600, "Hi OK");
    EXPECT_TRUE(run.halted);
    EXPECT_FALSE(run.serial_found);
    EXPECT_LE(run.frames, 1);
    ASSERT_EQ(headless_messages().size(), 1u);
    EXPECT_EQ(headless_messages()[0], "Unknown opcode! PC:151, opcode:d3");
    headless_stop();

    // The program: the awaited text never came; with no text awaited, the stop itself is told.
    run_output r =
        run_cli("--system 1 --frames 600 --until-serial 'Hi OK' --save-dir '" + dir + "' '" + stuck + "'");
    EXPECT_EQ(r.status, 1);
    r = run_cli("--system 1 --frames 600 --save-dir '" + dir + "' '" + stuck + "'");
    EXPECT_EQ(r.status, 3);
}

// A script must see a lost output: any write that failed gives status 3, over every other.
TEST_F(HeadlessHostTest, AnOutputThatCannotBeWrittenGivesStatusThree) {
    const std::string common = "--system 1 --frames 30 --save-dir '" + dir + "' ";
    const std::string nowhere = dir + "/missing-folder";
    EXPECT_EQ(run_cli(common + "--png '" + nowhere + "/a.png' '" + image + "'").status, 3);
    EXPECT_EQ(run_cli(common + "--wav '" + nowhere + "/a.wav' '" + image + "'").status, 3);
    EXPECT_EQ(run_cli(common + "--until-serial 'never sent' --png '" + nowhere + "/a.png' '" + image + "'").status, 3);

    const std::string save = dir + "/serial.sav";
    std::ofstream(save, std::ios::binary) << std::string(8192, 'K');
    fs::permissions(save, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(run_cli(common + "'" + image + "'").status, 3) << "a read-only save is not written";
    EXPECT_EQ(fs::file_size(save), 8192u);
    std::ifstream in(save, std::ios::binary);
    EXPECT_EQ(in.get(), 'K');
}

// A Super Game Boy restarts without it for the link, after writing its battery file: when that
// write fails, nothing is linked, the save is as it was and the status is a failed write's.
TEST_F(HeadlessHostTest, ALinkWhoseSaveCannotBeWrittenGivesStatusThree) {
    const std::string save = dir + "/serial.sav", other = dir + "/other.gb";
    kivo_test::write_file(other, kivo_test::synthetic_cartridge("OTHER"));
    std::ofstream(save, std::ios::binary) << std::string(8192, 'K');
    fs::permissions(save, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const run_output r =
        run_cli("--system 5 --frames 30 --save-dir '" + dir + "' --link '" + other + "' '" + image + "'");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(fs::file_size(save), 8192u);
    std::ifstream in(save, std::ios::binary);
    EXPECT_EQ(in.get(), 'K');
    EXPECT_FALSE(fs::exists(dir + "/other.sv2")) << "nothing was linked";
}

// An image (or the linked one) that is a pipe is refused at once: status 2, not a wait for ever.
TEST_F(HeadlessHostTest, AnImageThatIsAPipeIsRefusedWithoutWaiting) {
    const std::string pipe = dir + "/pipe.gb";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    const std::string common = "--system 1 --frames 5 --save-dir '" + dir + "' ";
    EXPECT_EQ(run_cli(common + "'" + pipe + "'", "timeout 20 ").status, 2) << "124 means it waited";
    EXPECT_EQ(run_cli(common + "--link '" + pipe + "' '" + image + "'", "timeout 20 ").status, 2);
}

// A save that could not be read is kept aside, and the game's RAM is saved in its place.
TEST_F(HeadlessHostTest, ASaveThatCannotBeReadIsKeptAndTheGameIsSaved) {
    const std::string save = dir + "/serial.sav";
    std::ofstream(save, std::ios::binary) << "short";
    const run_output r =
        run_cli("--system 1 --frames 300 --until-serial 'Hi OK' --save-dir '" + dir + "' '" + image + "'");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Hi OK"), std::string::npos);
    std::ifstream kept(save + ".unreadable", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "short");
    const std::vector<u8> saved = kivo_test::read_file(save);
    ASSERT_EQ(saved.size(), 8192u);
    EXPECT_EQ(saved[0], 0x5A) << "the progress of the run";
}

// Where it cannot be moved aside (a folder the user may not write), nothing is written and the
// run ends with status 3.
TEST_F(HeadlessHostTest, ASaveThatCannotBeKeptAsideGivesStatusThree) {
    std::string prefix;
    if (geteuid() == 0) {
        if (std::system("setpriv --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "running as root without setpriv";
        prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
    }
    const std::string folder = dir + "/saves";
    fs::create_directory(folder);
    const std::string save = folder + "/serial.sav";
    std::ofstream(save, std::ios::binary) << "short";
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const run_output r = run_cli("--system 1 --frames 300 --until-serial 'Hi OK' --save-dir '" + folder + "' '" +
                                     image + "'",
                                 prefix);
    fs::permissions(folder, fs::perms::owner_all);
    if (r.status == 126 || r.status == 127) GTEST_SKIP() << "the program cannot be run as another user here";
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.out.find("Hi OK"), std::string::npos) << "the game ran";
    std::ifstream in(save, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "short");
    EXPECT_FALSE(fs::exists(save + ".unreadable"));
}

TEST_F(HeadlessHostTest, BatteryFileIsWrittenAtTheEndAndReadAtTheStart) {
    const std::string args = "--system 1 --frames 300 --until-serial 'Hi OK' --save-dir '" + dir +
                             "' '" + image + "'";
    ASSERT_EQ(run_cli(args).status, 0);
    ASSERT_TRUE(fs::exists(dir + "/serial.sav"));
    EXPECT_EQ(fs::file_size(dir + "/serial.sav"), 8192u);

    // The second run sends the byte that the first one left in cartridge RAM.
    const run_output second = run_cli(args);
    ASSERT_EQ(second.status, 0);
    ASSERT_FALSE(second.out.empty());
    EXPECT_EQ(static_cast<u8>(second.out[0]), 0x5A);
}

// An MBC3 cartridge with a clock and 8 KB of battery RAM that writes 0 to the day counter (as a
// game that sets its calendar does), latches the clock and sends its seconds, minutes and hours,
// then loops.
std::vector<u8> clock_cartridge() {
    std::vector<u8> image = kivo_test::cartridge_image({
        0x3E, 0x0A,        // 0150 LD A,0A
        0xEA, 0x00, 0x00,  // 0152 LD (0000),A   RAM and clock enable
        0x3E, 0x0B,        // 0155 LD A,0B
        0xEA, 0x00, 0x40,  // 0157 LD (4000),A   day counter
        0xAF,              // 015A XOR A
        0xEA, 0x00, 0xA0,  // 015B LD (A000),A   day 0
        0x3E, 0x08,        // 015E LD A,08
        0xEA, 0x00, 0x40,  // 0160 LD (4000),A   seconds register
        0x3E, 0x00,        // 0163 LD A,00
        0xEA, 0x00, 0x60,  // 0165 LD (6000),A
        0x3E, 0x01,        // 0168 LD A,01
        0xEA, 0x00, 0x60,  // 016A LD (6000),A   latch
        0xFA, 0x00, 0xA0,  // 016D LD A,(A000)
        0xCD, 0x8B, 0x01,  // 0170 CALL send
        0x3E, 0x09,        // 0173 LD A,09
        0xEA, 0x00, 0x40,  // 0175 LD (4000),A   minutes
        0xFA, 0x00, 0xA0,  // 0178 LD A,(A000)
        0xCD, 0x8B, 0x01,  // 017B CALL send
        0x3E, 0x0A,        // 017E LD A,0A
        0xEA, 0x00, 0x40,  // 0180 LD (4000),A   hours
        0xFA, 0x00, 0xA0,  // 0183 LD A,(A000)
        0xCD, 0x8B, 0x01,  // 0186 CALL send
        0x18, 0xFE,        // 0189 done: JR done
        0xE0, 0x01,        // 018B send: LDH (01),A
        0x3E, 0x81,        // 018D LD A,81
        0xE0, 0x02,        // 018F LDH (02),A
        0xF0, 0x02,        // 0191 wait: LDH A,(02)
        0xCB, 0x7F,        // 0193 BIT 7,A
        0x20, 0xFA,        // 0195 JR NZ,wait
        0xC9,              // 0197 RET
    }, "CLOCK");
    image[0x147] = 0x10;  // MBC3 + clock + RAM + battery
    image[0x149] = 0x02;  // 8 KB
    kivo_test::fix_header_check(image);
    return image;
}

// The clock runs on while the program is closed: a battery file whose time base lies an hour, a
// minute and a second back shows that much more at the next run, also after the game wrote the
// day counter.
TEST_F(HeadlessHostTest, TheClockRunsOnBetweenTwoRuns) {
    const std::string clock_image = dir + "/clock.gb";
    kivo_test::write_file(clock_image, clock_cartridge());
    const std::string args = "--system 1 --frames 60 --save-dir '" + dir + "' '" + clock_image + "'";
    const run_output first = run_cli(args);
    ASSERT_EQ(first.status, 0);
    ASSERT_EQ(first.out.size(), 4u) << "three counters and the line end";
    const std::string save = dir + "/clock.sav";
    std::vector<u8> battery = kivo_test::read_file(save);
    ASSERT_EQ(battery.size(), 8192u + 24u);
    const u32 seconds = kivo_test::le32(battery, 8192), minutes = kivo_test::le32(battery, 8196);
    const u32 hours = kivo_test::le32(battery, 8200);
    EXPECT_LT(seconds + 60 * (minutes + 60 * hours), 10u) << "a fresh clock starts near 0";
    kivo_test::put_le32(battery, 8192 + 20, kivo_test::le32(battery, 8192 + 20) - 3661);
    kivo_test::write_file(save, battery);

    const run_output second = run_cli(args);
    ASSERT_EQ(second.status, 0);
    ASSERT_EQ(second.out.size(), 4u);
    const u32 shown = static_cast<u8>(second.out[0]) + 60 * (static_cast<u8>(second.out[1]) +
                                                             60 * static_cast<u8>(second.out[2]));
    const u32 saved = seconds + 60 * (minutes + 60 * hours);
    EXPECT_GE(shown, saved + 3661);
    EXPECT_LE(shown, saved + 3661 + 30) << "no more than the runs took";
}

}  // namespace

// ---- two linked machines ----

namespace {

// A cartridge that sends `byte` once on the given clock (SC 0x81 internal, 0x80 external), shows
// what came back as its background palette (tile 0 is blank, so the whole picture takes BGP's
// colour 0: the low two bits of the byte received), and then sends that byte again on its own clock.
std::vector<u8> exchange_cartridge(u8 byte, u8 sc) {
    return kivo_test::cartridge_image({
        0x31, 0xFE, 0xFF,  // 0150 LD SP,FFFE
        0x3E, byte,        // 0153 LD A,byte
        0xE0, 0x01,        // 0155 LDH (01),A
        0x3E, sc,          // 0157 LD A,sc
        0xE0, 0x02,        // 0159 LDH (02),A
        0xF0, 0x02,        // 015B wait: LDH A,(02)
        0xCB, 0x7F,        // 015D BIT 7,A
        0x20, 0xFA,        // 015F JR NZ,wait
        0xF0, 0x01,        // 0161 LDH A,(01)   the byte received
        0xE0, 0x47,        // 0163 LDH (47),A   as the background palette
        0xE0, 0x01,        // 0165 LDH (01),A   sent again
        0x3E, 0x81,        // 0167 LD A,81
        0xE0, 0x02,        // 0169 LDH (02),A
        0xF0, 0x02,        // 016B wait2: LDH A,(02)
        0xCB, 0x7F,        // 016D BIT 7,A
        0x20, 0xFA,        // 016F JR NZ,wait2
        0x18, 0xFE,        // 0171 JR 0171
    }, "LINK");
}

// The one colour of a stretch of the picture, as "r,g,b", or "mixed".
std::string colour_of(const std::vector<u8>& rgb, int width, int x0, int x1, int height) {
    const u8* first = &rgb[3 * x0];
    for (int y = 0; y < height; ++y)
        for (int x = x0; x < x1; ++x)
            if (std::memcmp(&rgb[3 * (y * width + x)], first, 3) != 0) return "mixed";
    return std::to_string(first[0]) + "," + std::to_string(first[1]) + "," + std::to_string(first[2]);
}

}  // namespace

TEST_F(HeadlessHostTest, LinkedMachinesSendAByteEachWayAndShowWhatTheyGot) {
    const std::string clocking = dir + "/clock.gb", waiting = dir + "/wait.gb";
    kivo_test::write_file(clocking, exchange_cartridge('A', 0x81));
    kivo_test::write_file(waiting, exchange_cartridge('B', 0x80));
    const std::string common = "--system 1 --frames 20 --save-dir '" + dir + "' --png '" + dir + "/pair.png' ";
    int width = 0;

    // The first machine supplies the clock: it sends A and gets B, then sends B again.
    run_output r = run_cli(common + "--link '" + waiting + "' '" + clocking + "'");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "AB\n");
    EXPECT_EQ(png_size(dir + "/pair.png"), std::make_pair(320, 144));
    std::vector<u8> rgb = png_pixels(dir + "/pair.png", width);
    ASSERT_EQ(width, 320);
    const std::string shade2 = colour_of(rgb, 320, 0, 160, 144);    // 'B' = 0x42
    const std::string shade1 = colour_of(rgb, 320, 160, 320, 144);  // 'A' = 0x41
    EXPECT_NE(shade2, "mixed");
    EXPECT_NE(shade1, "mixed");
    EXPECT_NE(shade1, shade2);
    EXPECT_TRUE(fs::exists(dir + "/clock.sav"));
    EXPECT_TRUE(fs::exists(dir + "/wait.sv2")) << "the second machine's battery file";

    // The second machine supplies the clock: the first sends B and gets A, then sends A again.
    r = run_cli(common + "--link '" + clocking + "' '" + waiting + "'");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "BA\n");
    rgb = png_pixels(dir + "/pair.png", width);
    ASSERT_EQ(width, 320);
    EXPECT_EQ(colour_of(rgb, 320, 0, 160, 144), shade1);
    EXPECT_EQ(colour_of(rgb, 320, 160, 320, 144), shade2);

    // Alone, the clocking machine gets 0xFF from the empty port.
    r = run_cli(common + "'" + clocking + "'");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "A\xFF\n");
    rgb = png_pixels(dir + "/pair.png", width);
    ASSERT_EQ(width, 160);
    const std::string shade3 = colour_of(rgb, 160, 0, 160, 144);
    EXPECT_NE(shade3, shade1);
    EXPECT_NE(shade3, shade2);

    r = run_cli(common + "--link '" + dir + "/missing.gb' '" + clocking + "'");
    EXPECT_EQ(r.status, 2) << "a second image that cannot be loaded";
}
