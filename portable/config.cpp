// The settings record and its file "kivo.cfg" in the program's directory (the
// entries' text format is in config_format.cpp).
#include "config.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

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

}  // namespace

void read_config_file() {
    if (!options) return;
    program_configuration& c = *options;
    c.save_directory = c.program_directory + "/save";
    c.state_directory = c.program_directory + "/state";
    c.rom_directory = c.program_directory;
    enter_program_directory(c.program_directory);

    const std::string path = directory_file(c.program_directory, "kivo.cfg");
    // A folder of that name opens here but holds no settings: it cannot be opened as the file.
    std::error_code no_entry;
    std::ifstream in;
    if (!std::filesystem::is_directory(path, no_entry)) in.open(path, std::ios::binary);
    if (!in.is_open()) {
        std::fputs("Config file load failed, using defaults.", stdout);
        std::fflush(stdout);
    } else {
        in >> c;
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

    // Through a link to its target, keeping the old file whenever the new one cannot be written.
    const std::string path = directory_file(c.program_directory, "kivo.cfg");
    if (!safe_write_file(path.c_str(), body.data(), body.size())) {
        debug_print(str_table[STR_WRITING_CONFIG_FAILED]);
        return false;
    }
    return true;
}
