// The program started on the headless backend, in a temporary program folder, with
// a synthetic cartridge image at hand.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "GB.h"
#include "config.h"
#include "headless/headless.h"
#include "main.h"
#include "platform.h"

namespace kivo_test {

// A 32 KB ROM-only image: it switches the LCD on and loops, so that frames end.
inline std::vector<unsigned char> synthetic_cartridge(const char* title = "SYNTH") {
    std::vector<unsigned char> rom(0x8000, 0x00);
    const unsigned char entry[] = {0x00, 0xC3, 0x50, 0x01};  // NOP; JP 0x150
    std::copy(std::begin(entry), std::end(entry), rom.begin() + 0x100);
    static const unsigned char logo[48] = {
        0xCE, 0xED, 0x66, 0x66, 0xCC, 0x0D, 0x00, 0x0B, 0x03, 0x73, 0x00, 0x83, 0x00, 0x0C, 0x00, 0x0D,
        0x00, 0x08, 0x11, 0x1F, 0x88, 0x89, 0x00, 0x0E, 0xDC, 0xCC, 0x6E, 0xE6, 0xDD, 0xDD, 0xD9, 0x99,
        0xBB, 0xBB, 0x67, 0x63, 0x6E, 0x0E, 0xEC, 0xCC, 0xDD, 0xDC, 0x99, 0x9F, 0xBB, 0xB9, 0x33, 0x3E};
    std::copy(std::begin(logo), std::end(logo), rom.begin() + 0x104);
    for (size_t i = 0; title[i] && i < 15; ++i) rom[0x134 + i] = static_cast<unsigned char>(title[i]);
    rom[0x147] = 0x00;  // ROM only
    rom[0x148] = 0x00;  // 32 KB
    rom[0x149] = 0x00;  // no RAM
    unsigned char check = 0;
    for (int i = 0x134; i <= 0x14C; ++i) check = static_cast<unsigned char>(check - rom[i] - 1);
    rom[0x14D] = check;
    const unsigned char code[] = {
        0x3E, 0x91,  // LD A,0x91
        0xE0, 0x40,  // LDH (0x40),A: LCD on
        0x18, 0xFE,  // JR -2
    };
    std::copy(std::begin(code), std::end(code), rom.begin() + 0x150);
    return rom;
}

inline void write_file(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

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
