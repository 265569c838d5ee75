// tools/measure_play.py finds its default image, 2048 of the public test ROMs, as the
// tests find the ROMs, from any checkout: KIVO_TESTROMS from the environment, the
// folder the program's build was configured with, or ../shared/testroms beside the
// checkout. Each case copies the script into a checkout of its own elsewhere and runs it
// with a program that is not there, so that it stops at once, naming what is missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// The output and exit status of a shell command.
struct run_result {
    std::string output;
    int status = -1;
};
run_result run(const std::string& command) {
    run_result r;
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return r;
    std::array<char, 256> buffer;
    while (std::fgets(buffer.data(), buffer.size(), pipe)) r.output += buffer.data();
    r.status = pclose(pipe);
    return r;
}

void make_game(const fs::path& testroms) {
    fs::create_directories(testroms / "homebrew" / "2048");
    std::ofstream(testroms / "homebrew" / "2048" / "2048.gb") << "image";
}

class MeasurePlay : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
        char pattern[] = "/tmp/kivo_measure_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        top_ = pattern;
        checkout_ = top_ / "elsewhere" / "clone";
        fs::create_directories(checkout_ / "tools");
        fs::create_directories(checkout_ / "build");
        fs::copy_file(fs::path(KIVO_SOURCE_DIR) / "tools" / "measure_play.py", checkout_ / "tools" / "measure_play.py");
    }
    void TearDown() override {
        std::error_code ignored;
        if (!top_.empty()) fs::remove_all(top_, ignored);
    }
    // The script run from the checkout's own folder with the checkout's (missing) program.
    run_result measure(const std::string& environment = "") {
        return run("cd '" + top_.string() + "' && env -u KIVO_TESTROMS " + environment + " python3 '" +
                   (checkout_ / "tools" / "measure_play.py").string() + "' --program '" +
                   (checkout_ / "build" / "kivo").string() + "'");
    }
    fs::path top_, checkout_;
};

TEST_F(MeasurePlay, TheDefaultImageIsFoundAsTheTestsFindTheRoms) {
    const fs::path configured = top_ / "configured" / "testroms";
    const fs::path from_environment = top_ / "environment" / "testroms";
    const fs::path beside = top_ / "elsewhere" / "shared" / "testroms";
    make_game(configured);
    make_game(from_environment);

    // The build's configured folder, as ctest's programs have it compiled in.
    std::ofstream(checkout_ / "build" / "CMakeCache.txt")
        << "# a comment\nKIVO_TESTROMS:PATH=" << configured.string() << "\nOTHER:BOOL=ON\n";
    run_result r = measure();
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("missing " + (checkout_ / "build" / "kivo").string()), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("2048.gb"), std::string::npos) << "the image is found in the configured folder\n"
                                                           << r.output;

    // KIVO_TESTROMS from the environment comes first.
    r = measure("KIVO_TESTROMS='" + from_environment.string() + "'");
    EXPECT_EQ(r.output.find("2048.gb"), std::string::npos) << r.output;
    fs::remove_all(from_environment);
    r = measure("KIVO_TESTROMS='" + from_environment.string() + "'");
    EXPECT_NE(r.output.find((from_environment / "homebrew" / "2048" / "2048.gb").string()), std::string::npos)
        << "a missing image is named\n" << r.output;

    // Without a configured build: ../shared/testroms beside the checkout.
    fs::remove(checkout_ / "build" / "CMakeCache.txt");
    r = measure();
    EXPECT_NE(r.output.find("shared/testroms/homebrew/2048/2048.gb"), std::string::npos) << r.output;
    make_game(beside);
    r = measure();
    EXPECT_EQ(r.output.find("2048.gb"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("missing " + (checkout_ / "build" / "kivo").string()), std::string::npos) << r.output;
}

}  // namespace
