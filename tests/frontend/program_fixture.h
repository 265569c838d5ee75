// The program started on the headless backend, in a temporary program folder, with
// a synthetic cartridge image (support/test_support.h) at hand.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "GB.h"
#include "config.h"
#include "headless/headless.h"
#include "main.h"
#include "platform.h"
#include "support/test_support.h"

namespace kivo_test {

class Program : public ::testing::Test {
protected:
    void SetUp() override {
        original_directory_ = std::filesystem::current_path();
        char pattern[] = "/tmp/kivo_frontend_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        platform_use_headless();
        headless::set_executable_path(folder_ + "/kivo");
    }

    void TearDown() override {
        stop();
        batch_runner = run_batch;
        std::filesystem::current_path(original_directory_);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    bool start(const char* command_line = "") { return program_startup(nullptr, command_line); }

    // Closes the main window and runs the loop until the quit message.
    int stop() {
        if (!hwnd) return -1;
        // Tests mark the machine as running without an image: it has no battery file.
        if (GB1 && !GB1->rom) GB1->rom_loaded = 0;
        plat_window_close(hwnd);
        int code = -1;
        for (int i = 0; i < 1000 && main_loop_pass(&code); ++i) {
        }
        return code;
    }

    void activate() {
        headless::set_active(hwnd);
        int code = 0;
        while (plat_pump_one(&code) == PLAT_PUMP_DISPATCHED) {
        }
    }

    // Delivers every pending event, and the window commands that waited for a
    // machine call, without running batches.
    void pump() {
        int code = 0;
        for (int i = 0; i < 1000; ++i) {
            const plat_pump_result r = plat_pump_one(&code);
            if (r == PLAT_PUMP_QUIT) {
                quit_ = true;
                quit_code_ = code;
                break;
            }
            run_deferred_events();
            if (r != PLAT_PUMP_DISPATCHED) break;
        }
    }

    void send(const plat_event& e) {
        headless::post_event(hwnd, e);
        pump();
    }

    // A menu selection (notification code 0) through the message loop.
    void command(int id) {
        headless::post_command(id);
        pump();
    }

    void key_down(int vk) {
        plat_event e;
        e.type = PLAT_EV_KEY_DOWN;
        e.vk = vk;
        send(e);
    }

    void key_up(int vk) {
        plat_event e;
        e.type = PLAT_EV_KEY_UP;
        e.vk = vk;
        send(e);
    }

    // The main window's client rectangle, and the text of the newest message box.
    plat_rect client() {
        plat_rect r;
        plat_window_client_rect(hwnd, &r);
        return r;
    }
    std::string last_message() {
        return headless::message_boxes().empty() ? "" : headless::message_boxes().back().text;
    }

    // A second machine, made and initialised but holding no game, with the name a game would give it.
    void make_second_machine(const char* name = "TWO") {
        GB2 = new gb_system();
        ASSERT_TRUE(GB2->init());
        std::snprintf(GB2->rom_name, sizeof GB2->rom_name, "%s", name);
    }

    // Drops the synthetic image on the window; false when the core cannot load it.
    bool load_game(const char* name = "synth.gb") {
        headless::post_drop({cartridge(name)});
        pump();
        return GB1 && GB1->rom_loaded && GB1->rom;
    }

    std::string cartridge(const char* name = "synth.gb") {
        const std::string path = folder_ + "/" + name;
        write_file(path, synthetic_cartridge());
        return path;
    }

    // Whether the machine core loads and runs an image far enough for these tests.
    static bool core_runs_frames(const std::string& image) {
        gb_system* saved = GB;
        gb_system probe;
        bool ok = probe.init() && probe.load_rom(image.c_str()) && probe.rom_loaded;
        if (ok) {
            GB = &probe;
            const int saved_bits = gb_system::gfx_bit_count;
            ok = probe.init_gfx();
            if (ok) {
                probe.reset(true);
                const int before = frames;
                frames = 0;
                for (int i = 0; i < 400000 && frames == 0; ++i) probe.mainloop();
                ok = frames > 0;
                frames = before;
            }
            gb_system::gfx_bit_count = saved_bits;
        }
        GB = saved;
        return ok;
    }

    std::filesystem::path original_directory_;
    std::string folder_;
    bool quit_ = false;   // pump() met the quit message
    int quit_code_ = -1;
};

}  // namespace kivo_test
