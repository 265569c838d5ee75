// The serial port with a partner: two linked machines exchanging bytes over the cable in every
// combination of clocks, and the devices on the port (nothing, the Barcode Boy reader).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "GB.h"
#include "config.h"
#include "headless_host.h"
#include "support/test_support.h"

TEST(SerialDevices, AnEmptyPortAnswersBeforeAnyReset) {
    EXPECT_EQ(serial_function, serial_device_none);
    EXPECT_EQ(serial_function(0), 0xFF);
    EXPECT_EQ(serial_function(1), 0xFF);
    EXPECT_EQ(external_clock, 0);
}

namespace {

namespace fs = std::filesystem;

// The tests drive SB and SC themselves: the program only loops (JR -2, 12 processor clocks a step).
const std::vector<u8> looping_program = {0x18, 0xFE};

constexpr u8 first_code[18] = {1, 7, 0, 2, 1, 4, 9, 4, 0, 1, 7, 0, 2, 1, 4, 9, 4, 0};

struct Serial : ::testing::Test {
    fs::path dir;

    void SetUp() override {
        char pattern[] = "/tmp/kivo-serial-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        headless_set_message_echo(false);
        ASSERT_TRUE(headless_start(1, dir.c_str()));
        const std::string image = (dir / "loop.gb").string();
        kivo_test::write_file(image, kivo_test::cartridge_image(looping_program));
        ASSERT_TRUE(headless_load(image.c_str()));
        connected_device = 0;
        reset_devices();
        data_trans = 0;
    }
    void TearDown() override {
        connected_device = 0;
        reset_devices();
        barcode_random = std::rand;
        std::copy(std::begin(first_code), std::end(first_code), barcode);
        headless_stop();
        headless_set_message_echo(true);
        fs::remove_all(dir);
    }

    void link() {
        ASSERT_TRUE(headless_link((dir / "loop.gb").c_str()));
        ASSERT_TRUE(second_machine_runs());
    }
    // The halves of the pair's step, with the machine globals as the main loop sets them.
    static void step_first() {
        GB = GB1;
        current_gb = 1;
        memory_another = GB2->memory;
        GB1->mainloop();
    }
    static void step_second() {
        GB = GB2;
        current_gb = 2;
        memory_another = GB1->memory;
        GB2->mainloop();
        GB = GB1;
        current_gb = 1;
        memory_another = GB2->memory;
    }
    static void start_transfer(gb_system* g, u8 sb, u8 sc) {
        g->memory[REG_IF] &= 0xF7;
        g->io_reg_write(REG_SB, sb);
        g->io_reg_write(REG_SC, sc);
    }
    static bool done(const gb_system* g) { return !(g->memory[REG_SC] & 0x80) && (g->memory[REG_IF] & 0x08); }

    // Steps the first machine alone until its transfer ends, at most `steps` steps; the byte it got, or -1.
    static int transfer_alone(u8 sb, u8 sc, int steps = 1000) {
        start_transfer(GB1, sb, sc);
        for (int i = 0; i < steps && (GB1->memory[REG_SC] & 0x80); ++i) GB1->mainloop();
        return done(GB1) ? GB1->memory[REG_SB] : -1;
    }
};

// ---- the link cable ----

struct LinkRow {
    const char* what;
    u8 first_sc, second_sc;
    int first_gets, second_gets;  // -1: still waiting, or (no transfer) untouched
};

TEST_F(Serial, LinkedMachinesExchangeBytesByWhoSuppliesTheClock) {
    link();
    const LinkRow rows[] = {
        {"first clocks, second waits", 0x81, 0x80, 0x34, 0x12},
        {"second clocks, first waits", 0x80, 0x81, 0x34, 0x12},
        {"first clocks, second has no transfer", 0x81, 0x00, 0xFF, -1},
        {"both clock: each asks its device", 0x81, 0x81, 0xFF, 0xFF},
        {"both wait: nothing ends", 0x80, 0x80, -1, -1},
    };
    for (const LinkRow& r : rows) {
        SCOPED_TRACE(r.what);
        data_trans = 0;
        start_transfer(GB1, 0x12, r.first_sc);
        start_transfer(GB2, 0x34, r.second_sc);
        for (int i = 0; i < 2000; ++i) step_linked_pair();  // 24000 clocks each, far past 4096
        EXPECT_EQ(done(GB1) ? GB1->memory[REG_SB] : -1, r.first_gets);
        EXPECT_EQ(done(GB2) ? GB2->memory[REG_SB] : -1, r.second_gets);
        if (r.second_gets < 0 && !(r.second_sc & 0x80)) {
            EXPECT_EQ(GB2->memory[REG_SB], 0x34);
        }
        EXPECT_EQ(data_trans, 0) << "no byte left waiting";
        EXPECT_EQ(GB, GB1);
        EXPECT_EQ(memory_another, GB2->memory);
    }
}

// The clocking machine ends its transfer in its own step; the waiting one receives at the start
// of its next step, which is the second half of the same pair step or the first of the next.
TEST_F(Serial, EachSideEndsItsTransferInItsOwnStep) {
    link();
    start_transfer(GB1, 0x12, 0x81);
    start_transfer(GB2, 0x34, 0x80);
    int steps = 0;
    for (; steps < 1000 && (GB1->memory[REG_SC] & 0x80); ++steps) {
        step_first();
        if (GB1->memory[REG_SC] & 0x80) step_second();
    }
    ASSERT_TRUE(done(GB1));
    EXPECT_EQ(steps, 4096 / 12 + 1) << "the first machine's 4096 clocks, in steps of 12";
    EXPECT_EQ(GB1->memory[REG_SB], 0x34);
    EXPECT_EQ(data_trans, 1);
    EXPECT_EQ(data_sent, 0x12);
    EXPECT_EQ(GB2->memory[REG_SC], 0x80) << "the second machine has not run its step yet";
    EXPECT_EQ(GB2->memory[REG_IF] & 0x08, 0);
    step_second();
    EXPECT_TRUE(done(GB2));
    EXPECT_EQ(GB2->memory[REG_SB], 0x12);
    EXPECT_EQ(data_trans, 0);

    start_transfer(GB1, 0x56, 0x80);
    start_transfer(GB2, 0x78, 0x81);
    for (steps = 0; steps < 1000 && (GB2->memory[REG_SC] & 0x80); ++steps) {
        step_first();
        step_second();
    }
    ASSERT_TRUE(done(GB2));
    EXPECT_EQ(GB2->memory[REG_SB], 0x56);
    EXPECT_EQ(GB1->memory[REG_SC], 0x80) << "the first machine receives in its next step";
    step_first();
    EXPECT_TRUE(done(GB1));
    EXPECT_EQ(GB1->memory[REG_SB], 0x78);
}

// A byte left waiting (its receiver stopped waiting) is taken by the next machine that waits on
// the external clock; an unlinked machine never takes it.
TEST_F(Serial, AWaitingByteNeedsTheLink) {
    data_trans = 1;
    data_sent = 0x99;
    EXPECT_EQ(transfer_alone(0x11, 0x80, 1000), -1);
    EXPECT_EQ(data_trans, 1);
    link();
    start_transfer(GB1, 0x11, 0x80);
    step_first();
    EXPECT_TRUE(done(GB1));
    EXPECT_EQ(GB1->memory[REG_SB], 0x99);
    EXPECT_EQ(data_trans, 0);
}

// ---- the devices ----

TEST_F(Serial, ResettingTheDevicesFollowsTheChosenDevice) {
    const struct {
        int device;
        int (*expected)(int);
    } rows[] = {{1, serial_device_barcode}, {0, serial_device_none}, {7, serial_device_none}};
    for (const auto& r : rows) {
        barcode_state = 3;
        barcode_index = 9;
        external_clock = 1;
        connected_device = r.device;
        reset_devices();
        EXPECT_EQ(serial_function, r.expected) << "device " << r.device << " (any other value keeps the last)";
        EXPECT_EQ(barcode_state, 1);
        EXPECT_EQ(barcode_index, 0);
        EXPECT_EQ(external_clock, 0);
    }
}

int fixed_digits[] = {3, 1, 14, 1, 5};  // 14: only the last digit counts
int next_digit = 0;
int fixed_random() { return fixed_digits[next_digit++ % 5]; }

TEST_F(Serial, TheBarcodeBoyAnswersTheHandshakeAndClocksInItsCodeThenANewOne) {
    connected_device = 1;
    reset_devices();
    barcode_random = fixed_random;
    next_digit = 0;

    EXPECT_EQ(transfer_alone(0x00, 0x80, 2000), -1) << "no clock from the reader before the handshake";
    EXPECT_EQ(transfer_alone(0x10, 0x81), 0x10) << "the handshake is echoed";
    EXPECT_EQ(external_clock, 1);
    EXPECT_EQ(transfer_alone(0x00, 0x80), 7) << "before the start byte";
    EXPECT_EQ(transfer_alone(0x07, 0x81), 0xFF);

    // Entries 1 to 17, then entry 0 of the new code.
    for (int i = 1; i < 18; ++i) EXPECT_EQ(transfer_alone(0x00, 0x80), first_code[i]) << "byte " << i;
    EXPECT_EQ(transfer_alone(0x00, 0x80), 1);
    EXPECT_EQ(transfer_alone(0x00, 0x80), 0xFF) << "after the code";
    const u8 new_code[18] = {1, 7, 0, 2, 3, 1, 4, 1, 5, 1, 7, 0, 2, 3, 1, 4, 1, 5};
    for (int i = 0; i < 18; ++i) EXPECT_EQ(barcode[i], new_code[i]) << "entry " << i;

    EXPECT_EQ(transfer_alone(0x07, 0x81), 0xFF);
    for (int i = 1; i < 18; ++i) EXPECT_EQ(transfer_alone(0x00, 0x80), new_code[i]) << "byte " << i;

    EXPECT_EQ(transfer_alone(0x55, 0x81), 0xFF);
    EXPECT_EQ(barcode_state, 3);
    EXPECT_EQ(transfer_alone(0x00, 0x80), 0xFF);
    EXPECT_EQ(transfer_alone(0x42, 0x81), 0xFF);
    EXPECT_EQ(barcode_state, 0);
}

}  // namespace
