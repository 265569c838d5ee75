// The settings file "kivo.cfg" beside the program: what its reading takes for a file, and how the
// next write replaces what it could not take.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "config.h"
#include "config_file.h"
#include "config_format.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

class ConfigFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir = kivo_test::make_temporary_folder("/tmp/kivo_config_XXXXXX");
        ASSERT_FALSE(dir.empty());
        file = dir + "/kivo.cfg";
        started_in = fs::current_path();  // the reading makes the program's folder current
        saved = options;
        options = new program_configuration;
        options->program_directory = dir;
    }
    void TearDown() override {
        delete options;
        options = saved;
        fs::current_path(started_in);
        fs::remove_all(dir);
    }

    // The settings text with a window size of 3, as the program writes it.
    std::string stored_text() const {
        program_configuration c;
        c.program_directory = dir;
        c.video_size = 3;
        std::ostringstream out;
        out << c;
        return out.str();
    }

    std::string dir, file;
    fs::path started_in;
    program_configuration* saved = nullptr;
};

// A pipe or a device (or a link to one) of the file's name, or a file larger than any settings,
// holds no settings: the reading neither waits on it nor reads it without end, the defaults stay,
// and the write at shutdown puts a settings file in its place, keeping what was there aside.
TEST_F(ConfigFile, WhatIsNoSettingsFileIsNotWaitedOnAndIsReplacedByTheNextWrite) {
    const struct {
        const char* name;
        std::function<void(const std::string&)> make;
        fs::file_type kept_type;
    } rows[] = {
        {"a pipe", [](const std::string& f) { ASSERT_EQ(mkfifo(f.c_str(), 0644), 0); }, fs::file_type::fifo},
        {"a link to a device that never ends", [](const std::string& f) { fs::create_symlink("/dev/zero", f); },
         fs::file_type::symlink},
        {"a file of 2 MB",
         [this](const std::string& f) {
             const std::string text = stored_text();
             kivo_test::write_file(f, std::vector<u8>(text.begin(), text.end()));
             fs::resize_file(f, 2 << 20);
         },
         fs::file_type::regular},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(dir);
        fs::create_directory(dir);
        row.make(file);
        const kivo_test::timed_result result = kivo_test::run_with_time_limit(
            [this] {
                options->video_size = 0;
                read_config_file();
                const bool defaults = options->video_size == 0 && options->save_directory == dir + "/save";
                options->video_size = 3;
                return defaults && write_config_file();
            },
            5);
        ASSERT_EQ(result, kivo_test::timed_result::passed) << "timed out: 2, wrong result: 1";
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << "a settings file in its place";
        EXPECT_EQ(fs::symlink_status(file + ".unreadable").type(), row.kept_type) << "what was there, kept";

        options->video_size = 0;
        read_config_file();
        EXPECT_EQ(options->video_size, 3) << "the written settings are read back";
    }
}

}  // namespace
