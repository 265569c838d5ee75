// The settings record and its file "kivo.cfg" in the program's directory (the
// entries' text format is in config_format.cpp).
#include "config.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "config_file.h"
#include "host.h"

program_configuration* options = nullptr;
void (*apply_settings_hook)() = nullptr;

namespace {

std::string directory_file(const std::string& directory, const char* name) {
    return directory.empty() ? std::string(name) : directory + "/" + name;
}

}  // namespace

void read_config_file() {
    if (!options) return;
    program_configuration& c = *options;
    if (!c.program_directory.empty() && chdir(c.program_directory.c_str()) != 0) {
        // Stays in the directory the program was started from; the file is still
        // looked for beside the executable.
    }
    c.save_directory = c.program_directory + "/save";
    c.state_directory = c.program_directory + "/state";
    c.rom_directory = c.program_directory;

    std::ifstream in(directory_file(c.program_directory, "kivo.cfg"), std::ios::binary);
    if (!in.is_open()) {
        std::fputs("Config file load failed, using defaults.", stdout);
    } else {
        in >> c;
    }
    if (apply_settings_hook) apply_settings_hook();
}

bool write_config_file() {
    if (!options) return false;
    const program_configuration& c = *options;
    if (!c.program_directory.empty() && chdir(c.program_directory.c_str()) != 0) {
        // The file goes beside the executable by its full path all the same.
    }
    std::ostringstream text;
    text << c;
    const std::string body = text.str();

    const std::string path = directory_file(c.program_directory, "kivo.cfg");
    const std::string temporary = path + ".tmp";
    bool good = false;
    if (std::FILE* f = std::fopen(temporary.c_str(), "wb")) {
        good = std::fwrite(body.data(), 1, body.size(), f) == body.size();
        good = (std::fflush(f) == 0) && good;
        good = (std::fclose(f) == 0) && good;
        if (good) good = std::rename(temporary.c_str(), path.c_str()) == 0;
        if (!good) std::remove(temporary.c_str());
    }
    if (!good) {
        debug_print("Writing config file failed!");
        return false;
    }
    return true;
}
