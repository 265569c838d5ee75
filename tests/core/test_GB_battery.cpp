// Battery files: sizes and layout per kind of cartridge, round trips, names, short and
// unreadable files, writes that fail, and the current directory left alone.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "GB.h"
#include "config.h"
#include "host.h"
#include "safe_file.h"
#include "support/test_support.h"
#include "unprivileged.h"

namespace fs = std::filesystem;

namespace {

// One row per cartridge setup: the first four value fields go into rom_info through set_kind, and
// file_bytes is the battery file size the round-trip test expects after write_save.
struct cart_kind {
    const char* name;
    int mapper_kind;
    u8 cart_type;
    int ram_code;
    bool rtc;
    size_t file_bytes;
};

// Expected sizes are RAM first, then any clock block. For example "MBC3 clock 32 KB" expects 32768
// + 24 and "HuC3 32 KB" expects 32768 + 12. A row expecting 0 bytes still gets a file, only an
// empty one.
const cart_kind kinds[] = {
    {"ROM only", KIND_ROM_ONLY, 0x00, 0, false, 0},
    {"2 KB RAM", KIND_ROM_ONLY, 0x09, 1, false, 2048},
    {"MBC1 8 KB", KIND_MBC1, 0x03, 2, false, 8192},
    {"MBC1 32 KB", KIND_MBC1, 0x03, 3, false, 32768},
    {"MBC5 128 KB", KIND_MBC5, 0x1B, 4, false, 131072},
    {"MBC5 64 KB (code 5)", KIND_MBC5, 0x1B, 5, false, 65536},
    {"RAM code 7", KIND_MBC5, 0x1B, 7, false, 65536},
    {"MBC2 with battery", KIND_MBC2, 0x06, 0, false, 512},
    {"MBC2 without battery", KIND_MBC2, 0x05, 0, false, 0},
    {"MBC2 claiming 32 KB RAM", KIND_MBC2, 0x06, 3, false, 512},
    {"MBC7 EEPROM", KIND_MBC7, 0x22, 0, false, 512},
    {"TAMA5", KIND_TAMA5, 0xFD, 0, false, 256 + 24 + 4},
    {"MBC3 clock 32 KB", KIND_MBC3, 0x10, 3, true, 32768 + 24},
    {"MBC3 clock no RAM", KIND_MBC3, 0x0F, 0, true, 24},
    {"MBC3 32 KB no clock", KIND_MBC3, 0x13, 3, false, 32768},
    {"HuC3 32 KB", KIND_HUC3, 0xFE, 3, false, 32768 + 12},
};

// Finds a row by its exact name. An unknown name records a non-fatal failure and returns the first
// row, so the calling test still runs to its end.
const cart_kind& kind(const std::string& name) {
    for (const cart_kind& k : kinds)
        if (name == k.name) return k;
    ADD_FAILURE() << "no kind " << name;
    return kinds[0];
}

using kivo_test::le32;
using kivo_test::read_file;
using kivo_test::write_file;

// Stays -1 unless a test arms it, so every write passes through unchanged by default.
int failing_after = -1;  // the seam's byte budget; -1 never fails
// Passes writes through while they fit the budget and takes each one off it. The first write
// larger than the budget gets only the budget. With 1000 left, a 32768-byte call writes 1000 and
// returns 1000; the budget then drops to 0, so every later call returns -1.
long failing_write(int fd, const void* data, unsigned long bytes) {
    if (failing_after >= 0 && bytes > static_cast<unsigned long>(failing_after)) {
        const long n = failing_after ? ::write(fd, data, static_cast<size_t>(failing_after)) : -1;
        failing_after = 0;
        // A short count or -1 from this seam would otherwise carry no reason, so the failure is
        // given ENOSPC.
        if (n <= 0) errno = ENOSPC;
        return n;
    }
    if (failing_after > 0) failing_after -= static_cast<int>(bytes);
    return ::write(fd, data, bytes);
}
// Writes at most 7 bytes per call, so a save only succeeds if its writer keeps calling until every
// byte is out.
long trickling_write(int fd, const void* data, unsigned long bytes) { return ::write(fd, data, bytes > 7 ? 7 : bytes); }

// Filled through the host's debug_print hook, which SetUp points at record_message; each test
// clears it before counting messages.
std::vector<std::string> messages;  // what the battery code showed the user
void record_message(const char* text) { messages.emplace_back(text); }

// Each test gets a fresh machine and temporary folder. SetUp saves every global it changes (GB1,
// GB2, save_file_write, host functions) and TearDown puts them back.
struct Battery : ::testing::Test {
    host_functions saved_host;
    fs::path dir;
    fs::path cwd;
    std::unique_ptr<gb_system> m;
    gb_system* saved_gb1 = nullptr;
    gb_system* saved_gb2 = nullptr;
    long (*saved_write)(int, const void*, unsigned long) = nullptr;

    void SetUp() override {
        kivo_test::test_settings();
        // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/kivo-battery-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        fs::create_directory(dir / "save");
        options->save_directory = (dir / "save").string();
        // Recorded so TearDown can check that saving and loading never changed the process's
        // current directory.
        cwd = fs::current_path();
        saved_gb1 = GB1;
        saved_gb2 = GB2;
        saved_write = save_file_write;
        saved_host = installed_host();
        // Starts from a copy of the installed host so only debug_print is replaced.
        host_functions h = saved_host;
        h.debug_print = record_message;
        install_host(h);
        messages.clear();
        m = std::make_unique<gb_system>();
        ASSERT_TRUE(m->init());
        GB1 = m.get();
        // With GB1 set to this machine and GB2 null, the machine counts as the first one, whose
        // file is game.sav.
        GB2 = nullptr;
        // The battery file is named from rom_name, which is what makes sav() point at game.sav.
        std::snprintf(m->rom_name, sizeof m->rom_name, "game");
    }
    void TearDown() override {
        // Checked before restoring, and the directory is restored even after a failure so later
        // tests start from the right place.
        EXPECT_EQ(fs::current_path(), cwd) << "the current directory is left alone";
        fs::current_path(cwd);
        save_file_write = saved_write;
        install_host(saved_host);
        GB1 = saved_gb1;
        GB2 = saved_gb2;
        // Cleared before the folder is deleted, so the option does not point at a removed path
        // after the test.
        options->save_directory.clear();
        fs::remove_all(dir);
    }

    // Only the ROM-info fields are copied; a row's name and file_bytes are never used here.
    void set_kind(const cart_kind& k) {
        m->rom_info->mapper_kind = k.mapper_kind;
        m->rom_info->cart_type = k.cart_type;
        m->rom_info->ram_size_code = k.ram_code;
        m->rom_info->has_rtc = k.rtc;
    }
    fs::path sav() const { return dir / "save" / "game.sav"; }
    // Sorted because directory iteration order is unspecified, which keeps the list comparisons
    // stable.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir / "save")) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Distinct bytes in every place a battery file may take its RAM from.
    void fill_ram(u8 salt) {
        // Different multipliers for the two places keep a byte copied from the wrong place from
        // matching. Since 0xA000 * 13 = 0x82000 ends in 0x00, memory[0xA000] equals the salt;
        // likewise cart_ram[0] equals the salt.
        for (int i = 0; i < 0x20000; ++i) m->cart_ram[i] = static_cast<u8>(i * 7 + salt);
        for (int i = 0xA000; i < 0xC000; ++i) m->memory[i] = static_cast<u8>(i * 13 + salt);
    }
};

TEST_F(Battery, EachKindHasItsSizeAndRoundTrips) {
    for (const cart_kind& k : kinds) {
        SCOPED_TRACE(k.name);
        set_kind(k);
        fill_ram(1);
        m->rtc = {1, 2, 3, 0x104, 0x41, 9, -5};
        m->tama_month = 11;
        m->huc3_clock = 0x0123456;
        m->huc3_last_time = 0x7FFFFFF0;
        // The first fill is written out and copied aside; the second fill (salt 2) and the zeroed
        // clocks mean only a real load can bring the first values back.
        ASSERT_TRUE(m->write_save());
        ASSERT_EQ(fs::file_size(sav()), k.file_bytes);
        const std::vector<u8> cart(m->cart_ram, m->cart_ram + 0x20000);
        const std::vector<u8> image(m->memory + 0xA000, m->memory + 0xC000);

        fill_ram(2);
        m->rtc = {};
        m->rtc_latched = {};
        m->tama_month = 0;
        m->huc3_clock = 0;
        m->huc3_last_time = 0;
        ASSERT_TRUE(m->load_save());
        // RAM part of the file: for "TAMA5", 284 - 24 - 4 = 256; for "HuC3 32 KB", 32780 - 12 =
        // 32768.
        const size_t ram_bytes = k.file_bytes - (k.rtc || k.mapper_kind == KIND_TAMA5 ? 24 : 0) -
                                 (k.mapper_kind == KIND_TAMA5 ? 4 : 0) - (k.mapper_kind == KIND_HUC3 ? 12 : 0);
        // Where this test expects the RAM to live: cart_ram for RAM codes above 2 (even "MBC2
        // claiming 32 KB RAM"), but memory at 0xA000 for smaller codes and for MBC7 and TAMA5.
        const bool in_cart = k.ram_code > 2 && k.mapper_kind != KIND_MBC7 && k.mapper_kind != KIND_TAMA5;
        for (size_t i = 0; i < ram_bytes; ++i) {
            const u8 expected = in_cart ? cart[i] : image[i];
            const u8 got = in_cart ? m->cart_ram[i] : m->memory[0xA000 + i];
            ASSERT_EQ(got, expected) << "byte " << i;
        }
        // A block taken from memory that is shorter than 8 KB must not spill over: the next byte
        // keeps its salt-2 value. With ROM only (0 bytes), memory[0xA000] itself must be
        // untouched.
        if (!in_cart && ram_bytes < 0x2000) {
            EXPECT_EQ(m->memory[0xA000 + ram_bytes], static_cast<u8>((0xA000 + ram_bytes) * 13 + 2)) << "past the block";
        }
        if (k.rtc || k.mapper_kind == KIND_TAMA5) {
            EXPECT_EQ(m->rtc.seconds, 1);
            EXPECT_EQ(m->rtc.days, 0x104);
            EXPECT_EQ(m->rtc.control, 0x41);
            EXPECT_EQ(m->rtc.last_time, -5);
            // Loading also sets the latched copy from the saved clock, not only the live one.
            EXPECT_EQ(m->rtc_latched.hours, 3) << "the latched copy shows the saved time";
            EXPECT_EQ(m->rtc_latched.last_time, -5);
        }
        if (k.mapper_kind == KIND_TAMA5) {
            EXPECT_EQ(m->tama_month, 11);
        }
        if (k.mapper_kind == KIND_HUC3) {
            EXPECT_EQ(m->huc3_clock, 0x0123456);
            EXPECT_EQ(static_cast<u32>(m->huc3_last_time), 0x7FFFFFF0u);
            EXPECT_EQ(m->rtc.seconds, 1);
        }
    }
}

// Both MBC2 types load as the MBC2 family, but only the battery type keeps its 512 cells: the
// file of a type-0x05 cartridge holds the header's RAM, which is none.
TEST_F(Battery, OnlyTheMbc2BatteryTypeKeepsItsCells) {
    const std::pair<u8, size_t> types[] = {{0x05, 0}, {0x06, 512}};
    for (auto [type, bytes] : types) {
        SCOPED_TRACE(testing::Message() << "type " << int{type});
        // The loop sets the cartridge up through crdtype rather than set_kind.
        m->crdtype(type, 1, 0);
        EXPECT_EQ(m->rom_info->mapper_kind, KIND_MBC2);
        ASSERT_TRUE(m->write_save());
        EXPECT_EQ(fs::file_size(sav()), bytes);
    }
}

TEST_F(Battery, LayoutIsRamThenLittleEndianCounters) {
    // RAM code 1 gives 2048 bytes from memory, then the 24-byte clock; this row's file_bytes is
    // not used.
    set_kind({"MBC3", KIND_MBC3, 0x10, 1, true, 0});
    fill_ram(3);
    // The last value becomes negative as int32_t; the file still holds its four bytes, read back
    // as an unsigned 0x89ABCDEF.
    m->rtc = {0x01020304, 5, 6, 0x1FF, 0x80, 9, static_cast<int32_t>(0x89ABCDEF)};
    ASSERT_TRUE(m->write_save());
    const std::vector<u8> f = read_file(sav());
    ASSERT_EQ(f.size(), 2048u + 24);
    EXPECT_TRUE(std::equal(f.begin(), f.begin() + 2048, m->memory + 0xA000));
    const u32 fields[] = {0x01020304, 5, 6, 0x1FF, 0x80, 0x89ABCDEF};
    // Six little-endian words follow the RAM. The aggregate's sixth member (9) is not among them,
    // while last_time is the sixth word.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(le32(f, 2048 + 4 * i), fields[i]) << "field " << i;

    // RAM code 0 leaves only the HuC3 block: clock, last time, then the seconds of rtc.
    set_kind({"HuC3", KIND_HUC3, 0xFE, 0, false, 0});
    m->huc3_clock = 0x0ABCDEF;
    m->huc3_last_time = 0x12345678;
    m->rtc.seconds = 33;
    ASSERT_TRUE(m->write_save());
    const std::vector<u8> h = read_file(sav());
    ASSERT_EQ(h.size(), 12u);
    EXPECT_EQ(le32(h, 0), 0x0ABCDEFu);
    EXPECT_EQ(le32(h, 4), 0x12345678u);
    EXPECT_EQ(le32(h, 8), 33u);
}

TEST_F(Battery, SecondMachineUsesSv2) {
    set_kind(kind("2 KB RAM"));
    fill_ram(4);
    ASSERT_TRUE(m->write_save());
    // Making the machine GB2 switches its file to game.sv2, next to the game.sav written just
    // before.
    GB1 = nullptr;
    GB2 = m.get();
    fill_ram(5);
    ASSERT_TRUE(m->write_save());
    EXPECT_EQ(files(), (std::vector<std::string>{"game.sav", "game.sv2"}));
    EXPECT_NE(read_file(sav()), read_file(dir / "save" / "game.sv2"));
    fill_ram(6);
    ASSERT_TRUE(m->load_save());
    // fill_ram(5) left memory[0xA000] at 5, so this value shows the load read game.sv2 and not
    // game.sav.
    EXPECT_EQ(m->memory[0xA000], static_cast<u8>(0xA000 * 13 + 5));
}

TEST_F(Battery, NoFileMeansNoSaveYet) {
    set_kind(kind("MBC1 32 KB"));
    fill_ram(7);
    // No file is not an error: the load succeeds and cart_ram[0] keeps its salt, 7. The check
    // below shows the load creates no file.
    EXPECT_TRUE(m->load_save());
    EXPECT_EQ(m->cart_ram[0], 7);
    EXPECT_TRUE(files().empty());
}

TEST_F(Battery, AFileThatCannotBeReadIsAFailure) {
    // A folder in the save's place makes the load fail even for "ROM only", which has no RAM to
    // read.
    fs::create_directory(sav());
    for (const cart_kind& k : {kind("ROM only"), kind("MBC1 32 KB")}) {
        set_kind(k);
        EXPECT_FALSE(m->load_save()) << k.name;
    }
}

TEST_F(Battery, ShortFileLoadsItsPrefixAndFails) {
    set_kind(kind("MBC1 32 KB"));
    fill_ram(8);
    std::vector<u8> bytes(100);
    for (int i = 0; i < 100; ++i) bytes[i] = static_cast<u8>(0xE0 ^ i);
    write_file(sav(), bytes);
    // 100 of 32768 bytes: the prefix is copied into cart_ram, the rest is left alone, and the load
    // reports failure.
    EXPECT_FALSE(m->load_save());
    for (int i = 0; i < 100; ++i) ASSERT_EQ(m->cart_ram[i], 0xE0 ^ i);
    // (100 * 7 + 8) & 0xFF = 0xC4, the salt-8 value, which the short file never reached.
    EXPECT_EQ(m->cart_ram[100], static_cast<u8>(100 * 7 + 8));
}

TEST_F(Battery, CutClockBlockIsIgnored) {
    set_kind(kind("MBC3 clock 32 KB"));
    // The RAM is whole but the clock block has 20 of its 24 bytes. The RAM loads, both clocks stay
    // as they were, and the load still succeeds.
    std::vector<u8> bytes(32768 + 20, 0x11);
    write_file(sav(), bytes);
    m->rtc = {1, 2, 3, 4, 5, 8, 6};
    m->rtc_latched = {};
    EXPECT_TRUE(m->load_save());
    EXPECT_EQ(m->rtc.seconds, 1);
    EXPECT_EQ(m->rtc.last_time, 6);
    EXPECT_EQ(m->rtc_latched.seconds, 0);
    EXPECT_EQ(m->cart_ram[32767], 0x11);

    // TAMA5: the clock block whole, the month cut.
    set_kind(kind("TAMA5"));
    // The clock block is whole and the 4-byte month has only 2 bytes: the clock loads (seconds 42
    // at offset 256) and the month stays 7.
    std::vector<u8> tama(256 + 24 + 2, 0);
    tama[256] = 42;
    write_file(sav(), tama);
    m->tama_month = 7;
    EXPECT_TRUE(m->load_save());
    EXPECT_EQ(m->rtc.seconds, 42);
    EXPECT_EQ(m->tama_month, 7);
}

// All 256 EEPROM words are kept; a file that holds only the first 128 still loads.
TEST_F(Battery, Mbc7KeepsEveryEepromWord) {
    set_kind(kind("MBC7 EEPROM"));
    fill_ram(13);
    // At two bytes per word, word 255 sits at offset 510, which is 0xA1FE.
    m->memory[0xA1FE] = 0x12;  // word 255
    m->memory[0xA1FF] = 0x34;
    ASSERT_TRUE(m->write_save());
    fill_ram(14);
    ASSERT_TRUE(m->load_save());
    EXPECT_EQ(m->memory[0xA1FE], 0x12);
    EXPECT_EQ(m->memory[0xA1FF], 0x34);

    std::fill(m->memory + 0xA000, m->memory + 0xC000, 0xFF);  // as the memory reset leaves it
    // 256 bytes cover words 0 to 127 only, so they fill 0xA000 to 0xA0FF.
    write_file(sav(), std::vector<u8>(256, 0x5A));
    EXPECT_TRUE(m->load_save());
    EXPECT_EQ(m->memory[0xA0FF], 0x5A);
    EXPECT_EQ(m->memory[0xA100], 0xFF) << "words 128-255 read 0xFFFF";
    EXPECT_EQ(m->memory[0xA1FF], 0xFF);

    // One byte short of 128 words, so the load reports failure.
    write_file(sav(), std::vector<u8>(255, 0x66));
    EXPECT_FALSE(m->load_save()) << "shorter than the first 128 words";
}

TEST_F(Battery, FailedWriteKeepsTheOldFile) {
    set_kind(kind("MBC3 clock 32 KB"));
    fill_ram(9);
    ASSERT_TRUE(m->write_save());
    const std::vector<u8> old = read_file(sav());
    fill_ram(10);
    // Each budget cuts the 32792-byte file at a different point, from before the first byte to
    // inside the clock block.
    for (int budget : {0, 1000, 32768, 32768 + 10}) {
        SCOPED_TRACE(budget);
        // Re-armed for every budget, since failing_write leaves its budget at 0 after it fails.
        save_file_write = failing_write;
        failing_after = budget;
        EXPECT_FALSE(m->write_save());
        EXPECT_EQ(read_file(sav()), old);
        EXPECT_EQ(files(), std::vector<std::string>{"game.sav"}) << "no temporary file is left";
    }
    save_file_write = trickling_write;
    // With 7 bytes per call the save still completes, which the file's full size below confirms.
    EXPECT_TRUE(m->write_save()) << "partial writes are carried on";
    EXPECT_EQ(fs::file_size(sav()), 32768u + 24);
    EXPECT_EQ(read_file(sav())[0], m->cart_ram[0]);
}

// "<name>.sav" may use the whole 255-byte limit; a longer name can have no file at all.
TEST_F(Battery, ABaseNameUpToTheFileNameLimitIsSaved) {
    set_kind(kind("2 KB RAM"));
    fill_ram(13);
    // 251 + ".sav" makes 255 bytes, exactly the file-name limit.
    const std::string base(251, 'g');
    std::snprintf(m->rom_name, sizeof m->rom_name, "%s", base.c_str());
    ASSERT_TRUE(m->write_save());
    ASSERT_EQ(files().size(), 1u);
    EXPECT_EQ(files()[0], base + ".sav");
    fill_ram(14);
    EXPECT_TRUE(m->load_save());
    EXPECT_EQ(m->memory[0xA000], static_cast<u8>(0xA000 * 13 + 13));

    // At 252 characters the file name would need 256 bytes. A load finds nothing and succeeds,
    // while the write fails.
    std::snprintf(m->rom_name, sizeof m->rom_name, "%s", (base + "g").c_str());
    EXPECT_TRUE(m->load_save()) << "no such file can exist: nothing saved yet";
    EXPECT_FALSE(m->write_save());
}

// A save that is there but could not be read stays the player's: the first write moves it aside
// in its folder, says once where it went, and then saves the game's RAM as usual.
struct unreadable_case {
    const char* name;
    void (*make)(const fs::path& save);
    bool is_folder;  // what is kept is a folder (with its content), not a file of bytes
};

const unreadable_case unreadable_cases[] = {
    {"zero bytes", [](const fs::path& p) { write_file(p, {}); }, false},
    {"shorter than the RAM", [](const fs::path& p) { write_file(p, std::vector<u8>(100, 0x42)); }, false},
    {"a folder",
     [](const fs::path& p) {
         fs::create_directory(p);
         write_file(p / "inside", {1, 2, 3});
     },
     true},
    {"a link loop", [](const fs::path& p) { fs::create_symlink(p.filename(), p); }, false},
    {"a named pipe", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, false},
};

TEST_F(Battery, AnUnreadableSaveIsMovedAsideAndTheGameIsSaved) {
    set_kind(kind("MBC1 32 KB"));
    const fs::path kept = dir / "save" / "game.sav.unreadable";
    for (const unreadable_case& c : unreadable_cases) {
        SCOPED_TRACE(c.name);
        // Rebuilt for each case, so one case's kept file cannot affect the next.
        fs::remove_all(dir / "save");
        fs::create_directory(dir / "save");
        c.make(sav());
        // symlink_status does not follow links, so the link loop is recorded as a symlink and a
        // pipe as a fifo.
        const fs::file_type type = fs::symlink_status(sav()).type();
        // Only regular files are read for comparison; opening the pipe here could block.
        const std::vector<u8> old = fs::is_regular_file(fs::symlink_status(sav())) ? read_file(sav()) : std::vector<u8>{};
        EXPECT_FALSE(m->load_save()) << "without waiting on a pipe";
        fill_ram(15);
        messages.clear();
        ASSERT_TRUE(m->write_save());
        EXPECT_EQ(read_file(sav()), std::vector<u8>(m->cart_ram, m->cart_ram + 32768)) << "the progress is saved";
        // The moved entry keeps its own type, so a link stays a link and a folder stays a folder.
        EXPECT_EQ(fs::symlink_status(kept).type(), type) << "the old file is kept as it was";
        if (type == fs::file_type::regular) {
            EXPECT_EQ(read_file(kept), old);
        }
        if (c.is_folder) {
            EXPECT_EQ(read_file(kept / "inside"), (std::vector<u8>{1, 2, 3}));
        }
        ASSERT_EQ(messages.size(), 1u);
        // Exactly one message is shown, and it names where the old save was kept.
        EXPECT_EQ(messages[0], "The old save file could not be read, so it was kept as " + kept.string() + ".");

        // Later writes are plain ones, with nothing more said.
        fill_ram(16);
        EXPECT_TRUE(m->write_save());
        EXPECT_EQ(read_file(sav())[0], m->cart_ram[0]);
        EXPECT_EQ(messages.size(), 1u);
        EXPECT_EQ(files(), (std::vector<std::string>{"game.sav", "game.sav.unreadable"}));
        // After the move the save is a normal file again, so the load succeeds.
        EXPECT_TRUE(m->load_save());
    }
}

// A pipe of the save's name (nobody writing to it) is refused at once: the load never waits.
TEST_F(Battery, APipeOfTheSavesNameIsRefusedWithoutWaiting) {
    set_kind(kind("2 KB RAM"));
    ASSERT_EQ(mkfifo(sav().c_str(), 0600), 0);
    std::promise<bool> loaded;
    std::future<bool> result = loaded.get_future();
    std::thread load([&] { loaded.set_value(m->load_save()); });
    // The load runs on its own thread so that a load blocked on the pipe shows up as a timeout
    // here instead of hanging the test.
    const bool waited = result.wait_for(std::chrono::seconds(5)) != std::future_status::ready;
    // A load that waits for a writer is let go, so that the test ends.
    for (int tries = 0; waited && tries < 100 && result.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready; ++tries) {
        const int fd = ::open(sav().c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    load.join();
    EXPECT_FALSE(waited) << "the load waited on the pipe";
    EXPECT_FALSE(result.get()) << "a pipe is no save file";
    // The load leaves the pipe where it was; it is neither moved nor replaced.
    EXPECT_EQ(fs::symlink_status(sav()).type(), fs::file_type::fifo);
}

// An earlier kept copy is never replaced: the next free number takes the new one.
TEST_F(Battery, AKeptCopyIsNeverReplaced) {
    set_kind(kind("2 KB RAM"));
    write_file(dir / "save" / "game.sav.unreadable", {1});
    write_file(dir / "save" / "game.sav.unreadable.1", {2});
    // A one-byte file is shorter than the 2048-byte RAM, so the load below fails.
    write_file(sav(), {3});
    EXPECT_FALSE(m->load_save());
    ASSERT_TRUE(m->write_save());
    EXPECT_EQ(read_file(dir / "save" / "game.sav.unreadable"), std::vector<u8>{1});
    EXPECT_EQ(read_file(dir / "save" / "game.sav.unreadable.1"), std::vector<u8>{2});
    EXPECT_EQ(read_file(dir / "save" / "game.sav.unreadable.2"), std::vector<u8>{3});
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find((dir / "save" / "game.sav.unreadable.2").string()), std::string::npos);
    // After the move the new save is written at full size.
    EXPECT_EQ(fs::file_size(sav()), 2048u);
}

// A save that went missing after the failed load leaves nothing to keep: the write is plain.
TEST_F(Battery, AnUnreadableSaveThatWentAwayIsSimplyWritten) {
    set_kind(kind("2 KB RAM"));
    write_file(sav(), {3});
    EXPECT_FALSE(m->load_save());
    // The failed file is gone before the write, so there is nothing to move and no message.
    fs::remove(sav());
    EXPECT_TRUE(m->write_save());
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(files(), std::vector<std::string>{"game.sav"});

    // Written to another folder, it is not that file: nothing is moved.
    write_file(sav(), {3});
    EXPECT_FALSE(m->load_save());
    fs::create_directory(dir / "other");
    // The write now goes to another folder, so the failed file in the first folder is not the one
    // being replaced.
    options->save_directory = (dir / "other").string();
    EXPECT_TRUE(m->write_save());
    EXPECT_EQ(fs::file_size(dir / "other" / "game.sav"), 2048u);
    EXPECT_EQ(read_file(sav()), std::vector<u8>{3});
    options->save_directory = (dir / "save").string();
}

// A file without read permission is kept the same way. In a folder where it cannot be moved the
// write is a failure and the old file stays as it was.
TEST_F(Battery, AnUnreadableSaveThatCannotBeMovedFailsTheWrite) {
    set_kind(kind("MBC1 32 KB"));
    const std::vector<u8> old(32768, 0x42);
    write_file(sav(), old);
    const fs::path folder = dir / "save";
    // The temporary folder, the save folder and the file are handed to the unprivileged user, so
    // inside the child only permission bits decide what is allowed.
    for (const fs::path& p : {dir, folder, sav()})
        ASSERT_EQ(chown(p.c_str(), kivo_test::unprivileged_uid(), kivo_test::unprivileged_gid()), 0);
    ASSERT_EQ(chmod(sav().c_str(), 0), 0);
    gb_system* machine = m.get();
    // Runs as an unprivileged user, so a mode of 0 really stops reading the file.
    const kivo_test::unprivileged_result r = kivo_test::run_unprivileged([machine, folder] {
        machine->cart_ram[0] = 0x99;
        if (machine->load_save()) return false;
        // With the folder read-only, nothing can be renamed in it. Both writes must fail, so a
        // first refusal leaves the next write still trying the move.
        if (chmod(folder.c_str(), 0555) != 0) return false;
        const bool refused = !machine->write_save() && !machine->write_save();
        if (chmod(folder.c_str(), 0755) != 0) return false;
        // With write permission back, the move and the save both go through.
        return refused && machine->write_save();
    });
    if (r == kivo_test::unprivileged_result::unavailable) GTEST_SKIP() << "running as root and cannot become nobody";
    EXPECT_EQ(r, kivo_test::unprivileged_result::passed);
    // The kept copy still has mode 0, so it is given read permission before being compared.
    ASSERT_EQ(chmod((dir / "save" / "game.sav.unreadable").c_str(), 0600), 0);
    EXPECT_EQ(read_file(dir / "save" / "game.sav.unreadable"), old);
    EXPECT_EQ(read_file(sav())[0], 0x99);
    EXPECT_EQ(files(), (std::vector<std::string>{"game.sav", "game.sav.unreadable"}));
}

// Writes go through the safe replacement: a link to the save stays a link, a private save stays
// private, a read-only one is refused.
TEST_F(Battery, LinksAndModesOfTheSaveAreKept) {
    set_kind(kind("2 KB RAM"));
    fs::create_directory(dir / "synced");
    write_file(dir / "synced" / "game.sav", std::vector<u8>(2048, 1));
    ASSERT_EQ(chmod((dir / "synced" / "game.sav").c_str(), 0600), 0);
    // The link is relative and is resolved from the save folder, which leads to synced/game.sav.
    fs::create_symlink("../synced/game.sav", sav());
    fill_ram(17);
    ASSERT_TRUE(m->write_save());
    EXPECT_TRUE(fs::is_symlink(sav()));
    EXPECT_EQ(read_file(dir / "synced" / "game.sav")[0], m->memory[0xA000]);
    // The rewrite keeps the target's 0600 mode instead of using a default mode.
    EXPECT_EQ(fs::status(dir / "synced" / "game.sav").permissions(), fs::perms::owner_read | fs::perms::owner_write);

    // Once the target is read-only, the write is refused and the bytes behind the link stay the
    // same.
    ASSERT_EQ(chmod((dir / "synced" / "game.sav").c_str(), 0444), 0);
    const std::vector<u8> before = read_file(sav());
    fill_ram(18);
    EXPECT_FALSE(m->write_save());
    EXPECT_EQ(read_file(sav()), before);
}

TEST_F(Battery, RenameFailureLeavesTheTargetAndNoTemporary) {
    set_kind(kind("2 KB RAM"));
    // A non-empty folder at the save's path cannot be replaced by the new file. The write fails
    // without leaving a temporary file behind.
    fs::create_directory(sav());
    write_file(sav() / "inside", {1});
    EXPECT_FALSE(m->write_save());
    EXPECT_TRUE(fs::is_directory(sav()));
    EXPECT_EQ(files(), std::vector<std::string>{"game.sav"});
}

TEST_F(Battery, MissingSaveDirectoryUsesTheCurrentDirectory) {
    set_kind(kind("2 KB RAM"));
    fill_ram(11);
    fs::create_directory(dir / "cwd");
    fs::current_path(dir / "cwd");
    const fs::path here = fs::current_path();
    // The save folder does not exist, so both the save and the load use the current directory.
    options->save_directory = (dir / "absent").string();
    EXPECT_TRUE(m->write_save());
    EXPECT_EQ(fs::current_path(), here);
    fill_ram(12);
    EXPECT_TRUE(m->load_save());
    EXPECT_EQ(fs::current_path(), here);
    // Restored before the checks below, so a failed expectation cannot leave the test in another
    // directory.
    fs::current_path(cwd);
    EXPECT_EQ(fs::file_size(dir / "cwd" / "game.sav"), 2048u);
    // The absent save folder is not created along the way.
    EXPECT_FALSE(fs::exists(dir / "absent"));
    // The salt-11 value, so the load read the file it had just written in the current directory.
    EXPECT_EQ(m->memory[0xA000], static_cast<u8>(0xA000 * 13 + 11));
}

TEST_F(Battery, SaveDirectoryWithTrailingSlash) {
    set_kind(kind("2 KB RAM"));
    // A trailing slash must still lead to the same game.sav.
    options->save_directory = (dir / "save").string() + "/";
    ASSERT_TRUE(m->write_save());
    EXPECT_TRUE(fs::exists(sav()));
}

// A game on an 8 KB cartridge that selects a RAM bank keeps writing where the file takes it.
TEST_F(Battery, SelectedBankOfSmallRamIsSaved) {
    set_kind({"MBC4-like", KIND_MBC4, 0x17, 2, false, 8192});
    // Pages of 0x1000 bytes: 0 to 7 come from the ROM and 8 to 15 from memory, so 0xA000 to 0xBFFF
    // lands in memory.
    kivo_test::give_rom(*m, 0x10000);
    GB = m.get();
    for (int p = 0; p < 16; ++p) m->mem_map.set(p, p < 8 ? m->rom + p * 0x1000 : m->memory + p * 0x1000);
    // Per the test's heading, this write selects a RAM bank; the save must then take the byte
    // written to 0xA123.
    m->writememory_default(0x4000, 1);
    m->writememory_default(0xA123, 0x5A);
    ASSERT_TRUE(m->write_save());
    // 0xA123 - 0xA000 = 0x123, the byte's offset in the file.
    EXPECT_EQ(read_file(sav())[0x123], 0x5A);
    // GB was set only for these memory writes, so it is cleared before the test ends.
    GB = nullptr;
}

}  // namespace
