// The program's entry: the real backend (GTK 3 window, SDL2 sound and joystick),
// the command line in the form the start-up reads, and the entry point.
#include <cstdio>
#include <string>

#include "main.h"
#include "platform.h"

int main(int argc, char** argv) {
    if (!platform_use_real()) {
        std::fprintf(stderr, "kivo: cannot open a display (is DISPLAY set?)\n");
        return 1;
    }
    // The arguments joined by blanks; one with a blank is quoted, as a command line
    // carries such a path.
    std::string command_line;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!command_line.empty()) command_line += ' ';
        if (arg.find(' ') != std::string::npos || arg.empty()) command_line += '"' + arg + '"';
        else command_line += arg;
    }
    return WinMain(nullptr, nullptr, command_line.c_str(), 1);
}
