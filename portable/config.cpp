// The settings record and its file "kivo.cfg" in the program's directory (the
// entries' text format is in config_format.cpp).
#include "config.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "config_file.h"
#include "config_format.h"
#include "host.h"
#include "safe_file.h"
#include "strings.h"

void (*apply_settings_hook)() = nullptr;

namespace {

std::string directory_file(const std::string& directory, const char* name) {
    if (directory.empty()) return name;
    return directory.back() == '/' ? directory + name : directory + "/" + name;
}

// Battery and snapshot files fall back to the current directory when their own
// folder is missing, so from the settings' first reading on that is the program's
// folder, not wherever the program happened to be started.
void enter_program_directory(const std::string& directory) {
    if (directory.empty()) return;
    std::error_code ignored;
    std::filesystem::current_path(directory, ignored);
}

// Far more than the program's own settings ever take (87 entries, folder names of a few hundred
// characters): a larger file is none of its.
constexpr size_t largest_config_file = 1 << 20;

// The settings file the last reading found but could not take (a pipe, a device, a link to one,
// a file too large or unreadable), moved aside at the next write. Nothing there, or a folder of
// that name, is not: a folder is left alone, and its write fails.
std::string unread_config_file;

bool kept_at_the_next_write(int read_error) {
    return read_error != ENOENT && read_error != ENAMETOOLONG && read_error != ENOTDIR && read_error != EISDIR;
}

}  // namespace

void read_config_file() {
    if (!options) return;
    program_configuration& c = *options;
    c.save_directory = c.program_directory + "/save";
    c.state_directory = c.program_directory + "/state";
    c.rom_directory = c.program_directory;
    enter_program_directory(c.program_directory);

    // Read without waiting: a pipe, device, folder or link to one of that name holds no settings,
    // nor does a file larger than any the program writes.
    const std::string path = directory_file(c.program_directory, "kivo.cfg");
    std::vector<unsigned char> bytes;
    unread_config_file.clear();
    if (!read_regular_file(path.c_str(), largest_config_file, bytes)) {
        if (kept_at_the_next_write(errno)) unread_config_file = path;
        std::fputs("Config file load failed, using defaults.", stdout);
        std::fflush(stdout);
    } else {
        std::istringstream in(std::string(bytes.begin(), bytes.end()));
        read_stored_configuration(in, c);
    }
    if (apply_settings_hook) apply_settings_hook();
}

bool write_config_file() {
    if (!options) return false;
    const program_configuration& c = *options;
    std::ostringstream text;
    text << c;
    const std::string body = text.str();
    enter_program_directory(c.program_directory);

    // What the reading could not take is kept under another name before the settings take its
    // place, so that nothing the user had there is lost.
    const std::string path = directory_file(c.program_directory, "kivo.cfg");
    if (!unread_config_file.empty() && unread_config_file == path) {
        std::string kept_as;
        const moved result = move_aside(path, kept_as);
        if (result == moved::failed) {
            debug_print(str_table[STR_WRITING_CONFIG_FAILED]);
            return false;
        }
        if (result == moved::aside) {
            std::printf("The old config file could not be read, so it was kept as %s.", kept_as.c_str());
            std::fflush(stdout);
        }
        unread_config_file.clear();
    }
    // Through a link to its target, keeping the old file whenever the new one cannot be written.
    if (!safe_write_file(path.c_str(), body.data(), body.size())) {
        debug_print(str_table[STR_WRITING_CONFIG_FAILED]);
        return false;
    }
    return true;
}
