// The core is a leaf: this program links the core library alone, with a stub host
// installed through its registration point, and runs a machine through a frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "GB.h"
#include "config.h"
#include "host.h"
#include "support/test_support.h"

namespace {

int messages = 0, polls = 0, system_polls = 0, refills = 0, screens = 0;

void stub_message(const char*) { ++messages; }
void stub_poll(int) { ++polls; }
void stub_system_keys() { ++system_polls; }
void stub_resize(int, int) {}
void stub_refill() { ++refills; }
void stub_screen() { ++screens; }

TEST(CoreAlone, RunsAFrameOnAStubHost) {
    host_functions h;
    h.debug_print = stub_message;
    h.Check_KBInput = stub_poll;
    h.check_system_keys = stub_system_keys;
    h.resize_window = stub_resize;
    h.mix_gbc_colors = stub_refill;
    install_host(h);
    draw_screen = stub_screen;

    program_configuration settings;
    options = &settings;
    gb_system machine;
    ASSERT_TRUE(machine.init());
    GB = GB1 = &machine;
    ASSERT_TRUE(machine.init_gfx());
    const std::string image =
        kivo_test::write_temporary_file(kivo_test::synthetic_cartridge(), "/tmp/kivo_core_alone_XXXXXX");
    ASSERT_FALSE(image.empty());
    const bool loaded = machine.load_rom(image.c_str());
    std::remove(image.c_str());
    ASSERT_TRUE(loaded);
    machine.reset(true);
    frames = 0;
    emulating = 1;
    for (int f = 0; f < 2; ++f) {
        machine.run_until_frame_end(0, 4000000);
        EXPECT_EQ(frames, 1);
        frames = 0;
    }
    EXPECT_EQ(screens, 2);  // each frame end presents through the installed presenter
    EXPECT_EQ(polls, 1);    // and the vertical blank between them polls the input

    // A missing image is reported through the host's message hook.
    EXPECT_FALSE(machine.load_rom("/nonexistent/image.gb"));
    EXPECT_GE(messages, 1);

    GB = GB1 = nullptr;
    options = nullptr;
    draw_screen = nullptr;
    install_host(host_functions{});
}

TEST(CoreAlone, HooksDoNothingWithoutAHost) {
    install_host(host_functions{});
    debug_print("nobody listens");
    Check_KBInput(0);
    check_system_keys();
    resize_window(160, 144);
    mix_gbc_colors();
    SUCCEED();
}

}  // namespace
