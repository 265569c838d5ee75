// In-process scenarios of the whole program: its main loop driven until a condition
// holds, and one test of this program run in a copy of it placed in a temporary
// folder, on an X server of its own where xvfb-run is at hand. The program keeps its settings
// beside its executable, so a scenario that starts the whole program runs there;
// its own display keeps its windows (and screen reads) apart from other tests'.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "main.h"
#include "platform.h"
#include "window/x_user.h"

namespace kivo_test {

// Runs the program's main loop until done() or the time limit; false on timeout or
// when the loop ended first (then *quit is set).
inline bool run_until(const std::function<bool()>& done, unsigned limit_ms, bool* quit = nullptr) {
    const uint32_t start = plat_time_ms();
    int code = 0;
    while (!done()) {
        if (plat_time_ms() - start > limit_ms) return false;
        if (!main_loop_pass(&code)) {
            if (quit) *quit = code == 0;
            return done();
        }
    }
    return true;
}

// Runs it until the quit message; true when that came with status 0 in time.
inline bool run_until_quit(unsigned limit_ms) {
    const uint32_t start = plat_time_ms();
    int code = -1;
    while (plat_time_ms() - start <= limit_ms)
        if (!main_loop_pass(&code)) return code == 0;
    return false;
}

struct scenario_run {
    bool skipped = false;  // no display and no xvfb-run
    int code = -1;         // the copy's exit status
    std::string folder;    // the copy's folder, removed by remove()
    std::string output;    // what the copy printed
    void remove() const {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

// Runs the test `filter` (a --gtest_filter pattern) in the copy with `variable`
// set, so that the test knows it is the scenario and not the direct run.
inline scenario_run run_scenario_in_copy(const char* variable, const char* filter, int limit_seconds) {
    namespace fs = std::filesystem;
    scenario_run run;
    const bool own_display = std::system("command -v xvfb-run >/dev/null 2>&1") == 0;
    if (!own_display && !std::getenv("DISPLAY")) {
        run.skipped = true;
        return run;
    }
    char pattern[] = "/tmp/kivo_scenario_XXXXXX";
    if (!mkdtemp(pattern)) return run;
    run.folder = pattern;
    const std::string copy = run.folder + "/kivo-scenario";
    std::error_code error;
    fs::copy_file(fs::read_symlink("/proc/self/exe"), copy, error);
    if (error) return run;
    fs::permissions(copy, fs::perms::owner_all, fs::perm_options::add);

    const std::string log = run.folder + "/scenario.log";
    const std::string filter_option = std::string("--gtest_filter=") + filter;
    const pid_t pid = fork();
    if (pid < 0) return run;
    if (pid == 0) {
        setpgid(0, 0);
        if (chdir(run.folder.c_str()) != 0) _exit(126);
        if (!freopen(log.c_str(), "w", stdout) || !freopen(log.c_str(), "a", stderr)) _exit(125);
        setenv(variable, "1", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        if (own_display)
            execlp("xvfb-run", "xvfb-run", "-a", "-s", "-screen 0 1024x768x24", copy.c_str(),
                   filter_option.c_str(), static_cast<char*>(nullptr));
        else
            execl(copy.c_str(), "kivo-scenario", filter_option.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    setpgid(pid, pid);
    run.code = x_user::wait_exit(pid, limit_seconds);
    if (run.code == -1) {
        kill(-pid, SIGKILL);
        x_user::wait_exit(pid, 5);
    }
    run.output = x_user::read_text(log);
    return run;
}

// The scenario passed in its copy, which is then removed; a test skips where the copy
// could not run or where the scenario skipped itself.
inline void expect_scenario_passed(const scenario_run& run) {
    if (run.skipped) GTEST_SKIP() << "no X display and no xvfb-run";
    if (run.output.find("[  SKIPPED ] 1 test") != std::string::npos) {
        run.remove();
        GTEST_SKIP() << run.output;
    }
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
    run.remove();
}

}  // namespace kivo_test
