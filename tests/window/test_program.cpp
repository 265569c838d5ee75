// The real program under an X display: it shows 2048's title screen, a key press
// reaches the game, and closing the window writes the battery file and exits 0.
// Without a display it says so and exits nonzero.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "window/x_user.h"

namespace fs = std::filesystem;

namespace {

using x_user::screenshot;
using x_user::take_screenshot;
using x_user::wait_exit;

// The title screen's big tiles: strongly red and strongly green areas.
struct colour_count {
    int red = 0, green = 0;
    int cx = 0, cy = 0;  // centre of the coloured pixels
};
// Classifies each pixel from its RGB triple at offset (y*width+x)*3: red when r beats both g and b
// by more than 80, green when g beats both by more than 60. For example, (200,100,90) counts as
// red because 200 > 180 and 200 > 170. The centre is the average position of all pixels of either
// colour.
colour_count count_tiles(const screenshot& s) {
    colour_count c;
    long sx = 0, sy = 0, n = 0;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            const unsigned char* p = &s.rgb[(static_cast<size_t>(y) * s.width + x) * 3];
            const int r = p[0], g = p[1], b = p[2];
            const bool red = r > g + 80 && r > b + 80;
            const bool green = g > r + 60 && g > b + 60;
            c.red += red;
            c.green += green;
            if (red || green) {
                sx += x;
                sy += y;
                ++n;
            }
        }
    // With no coloured pixels the centre stays at 0,0.
    if (n) {
        c.cx = static_cast<int>(sx / n);
        c.cy = static_cast<int>(sy / n);
    }
    return c;
}

// Returns -1 when the two pictures differ in size; otherwise counts the pixels whose triples
// differ in any channel.
long differing_pixels(const screenshot& a, const screenshot& b) {
    if (a.rgb.size() != b.rgb.size()) return -1;
    long n = 0;
    for (size_t i = 0; i < a.rgb.size(); i += 3)
        n += a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2];
    return n;
}

TEST(RealProgram, WithoutADisplayItSaysSoAndExitsNonzero) {
    const fs::path program = fs::path(KIVO_HEADLESS).parent_path() / "kivo";
    ASSERT_TRUE(fs::exists(program)) << program;
    char pattern[] = "/tmp/kivo_nodisplay_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    const std::string log = folder + "/output.txt";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0) _exit(126);
        // Both streams go to one log: stdout truncates it and stderr appends, so the test reads
        // everything the program printed.
        if (!freopen(log.c_str(), "w", stdout) || !freopen(log.c_str(), "a", stderr)) _exit(125);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        execl(program.c_str(), "kivo", static_cast<char*>(nullptr));
        // Reached only when execl fails; 126 and 125 mark a failed chdir or freopen, so each setup
        // failure shows as a distinct exit code.
        _exit(127);
    }
    int code = wait_exit(pid, 20);
    // A result of -1 is treated as the child still running, so it is killed and reaped before the
    // log is read.
    if (code == -1) {
        kill(pid, SIGKILL);
        wait_exit(pid, 5);
    }
    std::ifstream in(log);
    const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(code, 1) << output;
    EXPECT_NE(output.find("cannot open a display"), std::string::npos) << output;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

TEST(RealProgram, Plays2048AndWritesItsBatteryFileOnClose) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (the CI runs this under xvfb-run)";
    const std::string rom = std::string(KIVO_TESTROMS) + "/homebrew/2048/2048.gb";
    if (!fs::exists(rom)) GTEST_SKIP() << "test ROM folder absent: " << rom;
    const fs::path program = fs::path(KIVO_HEADLESS).parent_path() / "kivo";
    ASSERT_TRUE(fs::exists(program)) << program;
    if (std::system("command -v import >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick's import is missing";

    char pattern[] = "/tmp/kivo_window_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    // The program keeps its settings and battery files beside its executable.
    fs::copy_file(program, folder + "/kivo");
    fs::create_directory(folder + "/save");

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0) _exit(126);
        // Overwrite flag 0 keeps any audio driver already chosen in the environment.
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        execl((folder + "/kivo").c_str(), "kivo", rom.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Kills the child only if it has not already exited, then removes the folder; every path out
    // of the test calls this.
    auto finish = [&] {
        if (wait_exit(pid, 0) == -1) {
            kill(pid, SIGKILL);
            wait_exit(pid, 5);
        }
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    };

    screenshot title;
    colour_count tiles;
    // Polls for up to 40 × 250 ms = 10 s until both colours cover more than 500 pixels.
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        title = take_screenshot(folder);
        tiles = count_tiles(title);
        if (tiles.red > 500 && tiles.green > 500) break;
    }
    EXPECT_GT(tiles.red, 500) << "the title screen's red tile is not shown";
    EXPECT_GT(tiles.green, 500) << "the title screen's green tile is not shown";
    // Stops here if the title screen never showed, since the key and close checks need it.
    if (HasFailure()) {
        finish();
        return;
    }

    x_user::user input;
    if (!input.usable()) {
        finish();
        GTEST_SKIP() << "no XTest extension to press keys with";
    }
    // Without a window manager the window under the pointer gets the keys.
    input.click(tiles.cx, tiles.cy);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const screenshot before = take_screenshot(folder);
    // Holds Return for 200 ms.
    input.key(x_user::key_return, true);
    x_user::user::pause(200);
    input.key(x_user::key_return, false);
    long changed = 0;
    // Polls for up to 20 × 200 ms = 4 s until more than 2000 pixels differ from the picture taken
    // before the key press; a size mismatch gives -1, so the check below fails.
    for (int i = 0; i < 20 && changed < 2000; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        changed = differing_pixels(before, take_screenshot(folder));
    }
    EXPECT_GT(changed, 2000) << "Start did not reach the game: the picture stayed";

    // Escape should end the program with status 0 after it writes save/2048.sav and kivo.cfg
    // beside the copied executable.
    input.press(x_user::key_escape);
    const int code = wait_exit(pid, 10);
    EXPECT_EQ(code, 0) << "the program should end with status 0 on close";
    EXPECT_TRUE(fs::exists(folder + "/save/2048.sav")) << "the battery file is written on close";
    EXPECT_TRUE(fs::exists(folder + "/kivo.cfg"));
    finish();
}

}  // namespace
