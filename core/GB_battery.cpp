// Battery files: the cartridge RAM (or EEPROM or TAMA5 RAM) as a plain dump, then the clock
// counters as little-endian 32-bit ints. No header: a file belongs to whatever image has the
// same base name. ".sav" for the first machine, ".sv2" for the second.
//
// A write goes through safe_write_file, so a full disk, a crash, a link or a read-only file never
// costs the player the old save. A save that exists but could not be read (cut short, a folder or
// a pipe of that name, a link loop, no permission) is not written over either: before the first
// write after that load it is moved aside in its folder as "<name>.unreadable" (or
// "<name>.unreadable.1", ".2", ... when that is taken), and the user is told where it went. Only
// then does the game's RAM take the name, so neither the old bytes nor the session's progress are
// lost. When it cannot be moved aside, the write fails.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "GB.h"
#include "config.h"
#include "host.h"
#include "mapper_table.h"
#include "safe_file.h"

namespace {

// Block 1: where the game's RAM lives, how much of it the file holds, and how much a file must
// hold to load (less only for the MBC7 EEPROM, whose family row says so).
struct ram_block {
    u8* data;
    size_t bytes;
    size_t least_bytes;
};

ram_block battery_ram(gb_system* g) {
    const struct rom_info& info = *g->rom_info;
    const mapper_family& family = mapper_family_of_kind(info.mapper_kind);
    if (family.battery_image_bytes)  // the MBC7 EEPROM, the TAMA5 RAM
        return {g->memory + 0xA000, family.battery_image_bytes, family.battery_least_bytes};
    // Up to 8 KB the RAM lives in the flat image; larger RAM in the 128 KB bank buffer. The memory
    // reset pages it so even for an MBC2 whose header claims more RAM than the chip has.
    const int code = info.ram_size_code;
    u8* const ram = code > 2 ? g->cart_ram : g->memory + 0xA000;
    // The MBC2 with a battery keeps one byte per half-byte cell. This is the cartridge type, not
    // the MBC2 family: a type-0x05 MBC2 has no battery, and its file holds the header's RAM.
    if (info.cart_type == 0x06) return {ram, 512, 512};
    const size_t bytes = code >= 0 && code < 9 ? static_cast<size_t>(ramsize[code]) * 1024 : 0;
    return {ram, bytes, bytes};
}

// The clock blocks after the RAM, in file order: 2 (MBC3 clock, TAMA5), 3 (TAMA5 month), 4 (HuC3).
constexpr size_t max_tail_bytes = 24 + 4 + 12;
bool has_extra(const struct rom_info& info, cartridge_extra e) {
    return mapper_family_of_kind(info.mapper_kind).has(e);
}
bool has_clock_block(const struct rom_info& info) { return info.has_rtc || has_extra(info, BATTERY_CLOCK_BLOCK); }
bool has_month_block(const struct rom_info& info) { return has_extra(info, BATTERY_MONTH_BLOCK); }
bool has_huc3_block(const struct rom_info& info) { return has_extra(info, BATTERY_HUC3_BLOCK); }

void put32(u8*& p, int64_t value) {
    const u32 v = static_cast<u32>(value);  // host times are kept as their low 32 bits
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
    p[2] = static_cast<u8>(v >> 16);
    p[3] = static_cast<u8>(v >> 24);
    p += 4;
}

int32_t get32(const u8*& p) {
    const u32 v = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<u32>(p[3]) << 24);
    p += 4;
    return static_cast<int32_t>(v);
}

size_t build_tail(gb_system* g, u8* out) {
    const struct rom_info& info = *g->rom_info;
    u8* p = out;
    if (has_clock_block(info)) {
        put32(p, g->rtc.seconds);
        put32(p, g->rtc.minutes);
        put32(p, g->rtc.hours);
        put32(p, g->rtc.days);
        put32(p, g->rtc.control);
        put32(p, g->rtc.last_time);
    }
    if (has_month_block(info)) put32(p, g->tama_month);
    if (has_huc3_block(info)) {
        put32(p, g->huc3_clock);
        put32(p, static_cast<int64_t>(g->huc3_last_time));
        put32(p, g->rtc.seconds);
    }
    return static_cast<size_t>(p - out);
}

size_t tail_size(const struct rom_info& info) {
    return (has_clock_block(info) ? 24 : 0) + (has_month_block(info) ? 4 : 0) + (has_huc3_block(info) ? 12 : 0);
}

// Applies only the blocks that arrived whole: a cut block keeps the clock the reset gave.
void apply_tail(gb_system* g, const u8* in, size_t got) {
    const struct rom_info& info = *g->rom_info;
    const u8* p = in;
    size_t used = 0;
    if (has_clock_block(info)) {
        if (got < used + 24) return;
        g->rtc.seconds = get32(p);
        g->rtc.minutes = get32(p);
        g->rtc.hours = get32(p);
        g->rtc.days = get32(p);
        g->rtc.control = get32(p);
        g->rtc.last_time = get32(p);
        g->rtc_latched = g->rtc;  // the first reads after loading show the saved time
        used += 24;
    }
    if (has_month_block(info)) {
        if (got < used + 4) return;
        g->tama_month = get32(p);
        used += 4;
    }
    if (has_huc3_block(info)) {
        if (got < used + 12) return;
        g->huc3_clock = get32(p);
        g->huc3_last_time = get32(p);
        g->rtc.seconds = get32(p);
    }
}

// The save directory joined with the file name; with no usable save directory, the file lives
// in the current directory (the program's, once the settings are read). Battery files never change it.
std::string battery_path(gb_system* g) {
    std::string name = g->rom_name;
    name += g == GB2 ? ".sv2" : ".sav";
    if (!options || options->save_directory.empty()) return name;
    const std::string& dir = options->save_directory;
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return name;
    return dir.back() == '/' ? dir + name : dir + '/' + name;
}

// Only a missing file (or a name too long to be one) means nothing was saved yet.
bool no_file_there(int error) { return error == ENOENT || error == ENAMETOOLONG; }

// One line at the write that kept the old bytes.
void tell_where_the_old_save_went(const std::string& kept_as) {
    const std::string text = "The old save file could not be read, so it was kept as " + kept_as + ".";
    debug_print(text.c_str());
}

}  // namespace

bool gb_system::load_save() {
    const std::string path = battery_path(this);
    unread_battery_file.clear();
    // No wait on a pipe or device of the save's name: it is refused for not being a regular file.
    const int fd = open_regular_file(path.c_str());
    if (fd < 0) {
        if (no_file_there(errno)) return true;  // nothing saved yet: the reset's RAM stands
        unread_battery_file = path;
        return false;
    }
    const ram_block ram = battery_ram(this);
    const long got_ram = read_up_to(fd, ram.data, ram.bytes);
    bool ok = got_ram >= 0 && static_cast<size_t>(got_ram) >= ram.least_bytes;
    // The clock blocks follow a whole RAM block only; a shorter EEPROM file has none.
    if (ok && static_cast<size_t>(got_ram) == ram.bytes) {
        u8 tail[max_tail_bytes];
        const long got = read_up_to(fd, tail, tail_size(*rom_info));
        ok = got >= 0;
        if (ok) apply_tail(this, tail, static_cast<size_t>(got));
    }
    ::close(fd);
    if (!ok) unread_battery_file = path;
    return ok;
}

bool gb_system::write_save() {
    const std::string path = battery_path(this);
    if (!unread_battery_file.empty() && path == unread_battery_file) {
        std::string kept_as;
        switch (move_aside(path, kept_as)) {
            case moved::failed: return false;  // the old bytes stay under the name, unwritten
            case moved::aside: tell_where_the_old_save_went(kept_as); break;
            case moved::nothing_there: break;
        }
        unread_battery_file.clear();
    }
    const ram_block ram = battery_ram(this);
    u8 tail[max_tail_bytes];
    const size_t tail_bytes = build_tail(this, tail);
    std::string bytes(reinterpret_cast<const char*>(ram.data), ram.bytes);
    bytes.append(reinterpret_cast<const char*>(tail), tail_bytes);
    return safe_write_file(path.c_str(), bytes.data(), bytes.size());
}
