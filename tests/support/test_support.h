// What the tests share: synthetic cartridge images built in the test, their files, a machine's
// image given straight to its buffer, the settings record the core reads, and cheats put in the
// list without a code, and a check run under a time limit. Only the core's headers: tests/leaf
// uses it with the core alone.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "GB.h"
#include "cheats.h"
#include "config.h"
#include "types.h"

namespace kivo_test {

// ---- synthetic cartridge images

// The header bytes 0x134-0x14C with their complement check at 0x14D.
constexpr size_t HEADER_TITLE = 0x134;
constexpr size_t HEADER_COMPLEMENT = 0x14D;

// Writes the complement check that makes the loader accept the header as it stands.
inline void fix_header_check(std::vector<u8>& image) {
    u8 check = 0;
    for (size_t i = HEADER_TITLE; i < HEADER_COMPLEMENT; ++i) check = static_cast<u8>(check - image[i] - 1);
    image[HEADER_COMPLEMENT] = check;
}

// The title, at most 15 characters.
inline void set_title(std::vector<u8>& image, const char* title) {
    for (size_t i = 0; title[i] && i < 15; ++i) image[HEADER_TITLE + i] = static_cast<u8>(title[i]);
}

// The program most tests run: it switches the LCD on and loops, so that frames end.
inline const std::vector<u8> lcd_on_and_loop = {
    0x3E, 0x91,  // LD A,0x91
    0xE0, 0x40,  // LDH (0x40),A: LCD on
    0x18, 0xFE,  // JR -2
};

// A ROM-only image of `size` bytes (32 KB unless a mapper byte says more): the entry jumps to
// `code` at 0x150, and the header holds the logo, the title and its complement check. A test
// that changes header bytes calls fix_header_check again.
inline std::vector<u8> cartridge_image(const std::vector<u8>& code, const char* title = "SYNTH",
                                       size_t size = 0x8000) {
    std::vector<u8> rom(size, 0x00);
    const u8 entry[] = {0x00, 0xC3, 0x50, 0x01};  // NOP; JP 0x150
    std::copy(std::begin(entry), std::end(entry), rom.begin() + 0x100);
    static const u8 logo[48] = {
        0xCE, 0xED, 0x66, 0x66, 0xCC, 0x0D, 0x00, 0x0B, 0x03, 0x73, 0x00, 0x83, 0x00, 0x0C, 0x00, 0x0D,
        0x00, 0x08, 0x11, 0x1F, 0x88, 0x89, 0x00, 0x0E, 0xDC, 0xCC, 0x6E, 0xE6, 0xDD, 0xDD, 0xD9, 0x99,
        0xBB, 0xBB, 0x67, 0x63, 0x6E, 0x0E, 0xEC, 0xCC, 0xDD, 0xDC, 0x99, 0x9F, 0xBB, 0xB9, 0x33, 0x3E};
    std::copy(std::begin(logo), std::end(logo), rom.begin() + 0x104);
    set_title(rom, title);
    rom[0x147] = 0x00;  // ROM only
    rom[0x148] = 0x00;  // 32 KB
    rom[0x149] = 0x00;  // no RAM
    fix_header_check(rom);
    std::copy(code.begin(), code.end(), rom.begin() + 0x150);
    return rom;
}

// A 32 KB ROM-only image that switches the LCD on and loops.
inline std::vector<u8> synthetic_cartridge(const char* title = "SYNTH") {
    return cartridge_image(lcd_on_and_loop, title);
}

// ---- files

inline void write_file(const std::string& path, const std::vector<u8>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The whole file; empty when it cannot be read.
inline std::vector<u8> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A new folder named after `pattern` (ending in XXXXXX); its path, or "" when it cannot be made.
// The test removes it.
inline std::string make_temporary_folder(std::string pattern) {
    return mkdtemp(pattern.data()) ? pattern : "";
}

// The image in a new file under /tmp named after `pattern` (ending in XXXXXX); the path, or
// "" when it cannot be written. The test removes it.
inline std::string write_temporary_file(const std::vector<u8>& bytes, std::string pattern) {
    const int fd = mkstemp(pattern.data());
    if (fd < 0) return {};
    const bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    if (!ok) std::remove(pattern.c_str());
    return ok ? pattern : "";
}

// Little-endian 32-bit words inside a file's bytes (battery files, save states).
inline u32 le32(const std::vector<u8>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<u32>(b[at + 3]) << 24;
}
inline void put_le32(std::vector<u8>& b, size_t at, u32 v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<u8>(v >> (8 * i));
}

// ---- the machine and the settings it reads

// The settings record the core reads, made once for the whole test program.
inline program_configuration& test_settings() {
    if (!options) options = new program_configuration;
    return *options;
}

// How a machine's image in memory marks where each part of it lies.
enum class rom_marks {
    none,      // zeros throughout
    per_page,  // each 4 KB page starts with its page number
    per_bank,  // each 16 KB bank starts with its bank number
};

// Gives the machine an image of `bytes` in its own buffer, as a load leaves it (rom and
// rom_buffer_size), without a file or a header analysis.
inline void give_rom(gb_system& m, int bytes, rom_marks marks = rom_marks::none) {
    delete[] m.rom;
    m.rom = new u8[bytes]();
    m.rom_buffer_size = bytes;
    const int step = marks == rom_marks::per_page ? 0x1000 : 0x4000;
    if (marks != rom_marks::none)
        for (int part = 0; part < bytes / step; ++part) m.rom[part * step] = static_cast<u8>(part);
}

// Puts a cheat at the end of the list as a decoded code would: reads of `address` give
// `value`, for a nine-digit code only while the byte there is `compare`.
inline void add_cheat_record(u16 address, u8 value, int has_compare = 0, u8 compare = 0) {
    cheat_record& c = cheat[number_of_cheats++];
    c = cheat_record{};
    c.address = address;
    c.new_value = value;
    c.has_compare = has_compare;
    c.compare_value = compare;
}

// ---- a check that could wait for ever

enum class timed_result { passed, failed, timed_out };

// Runs `check` in a child process that an alarm ends after `seconds`, so that a call that blocks
// (an open of a pipe, say) fails the test instead of hanging it.
inline timed_result run_with_time_limit(const std::function<bool()>& check, unsigned seconds = 10) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return timed_result::failed;
    if (child == 0) {
        alarm(seconds);
        _exit(check() ? 0 : 1);  // no exit handlers, no leak report of the parent's state
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return timed_result::failed;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) return timed_result::timed_out;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? timed_result::passed : timed_result::failed;
}

}  // namespace kivo_test
