// Cartridge image loading and header analysis: synthetic images, plain and zipped.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "GB.h"
#include "config.h"
#include "headless_host.h"
#include "strings.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Header fields that make_image writes into bytes 0x134-0x14F. The defaults give a ROM-only
// cartridge with zero size codes, so each test sets only the fields it varies. The brace
// initialisations further down rely on the member order: title, cgb, new_lic_hi, new_lic_lo, sgb,
// type, rom_size, ram_size.
struct header_spec {
    std::string title;
    u8 cgb = 0;           // 0x143
    u8 new_lic_hi = 0x30, new_lic_lo = 0x31;  // 0x144-0x145
    u8 sgb = 0;           // 0x146
    u8 type = 0;          // 0x147
    u8 rom_size = 0;      // 0x148
    u8 ram_size = 0;      // 0x149
    u8 country = 1;       // 0x14A
    u8 licensee = 0x33;   // 0x14B
    u8 version = 2;       // 0x14C
    // Stored big-endian at 0x14E-0x14F, because make_image writes the high byte first.
    u16 checksum = 0xBEEF;
    bool fix_complement = true;  // make 0x134-0x14D sum to 0xE7
};

// An image whose every 16 KB bank starts with its own number, with the header.
std::vector<u8> make_image(size_t size, const header_spec& h) {
    // 0x55 fills every byte that the bank markers and the header leave unset. A read that returns
    // 0x55 therefore came from the image itself, not from zero padding past it.
    std::vector<u8> image(size, 0x55);
    // Each bank marker is truncated to a byte. An 8 MB image has 512 banks, so bank 511 starts
    // with 0xFF. Bank 0's marker sits at offset 0, outside the header.
    for (size_t bank = 0; bank * 0x4000 < size; ++bank) image[bank * 0x4000] = static_cast<u8>(bank);
    // An image shorter than 0x150 cannot hold a header, so it keeps only the filler and the bank
    // markers. A size of 0 gives an empty vector.
    if (size < 0x150) return image;
    u8* header = &image[0x134];
    // Clears all 28 header bytes (0x134-0x14F). A title shorter than 15 characters is therefore
    // zero-padded, and byte 0x14D is zero before the sum is taken.
    std::memset(header, 0, 28);
    // Titles longer than 15 bytes are cut, because the sixteenth byte is the colour flag at 0x143.
    std::memcpy(header, h.title.data(), std::min<size_t>(h.title.size(), 15));
    header[15] = h.cgb;
    header[16] = h.new_lic_hi;
    header[17] = h.new_lic_lo;
    header[18] = h.sgb;
    header[19] = h.type;
    header[20] = h.rom_size;
    header[21] = h.ram_size;
    header[22] = h.country;
    header[23] = h.licensee;
    header[24] = h.version;
    header[26] = static_cast<u8>(h.checksum >> 8);
    header[27] = static_cast<u8>(h.checksum);
    unsigned sum = 0;
    // Sums the 25 bytes 0x134-0x14C, which is everything before the complement byte itself.
    for (int k = 0; k < 25; ++k) sum += header[k];
    // Without fix_complement the 26 bytes sum to 0xE6 instead, one off, and the tests expect
    // complement_ok == 0 for that. Example: if the 25 bytes sum to 0x1F0, 0xE7 - 0x1F0 truncates
    // to 0xF7.
    header[25] = static_cast<u8>(h.fix_complement ? 0xE7 - sum : 0xE6 - sum);
    return image;
}

// One archive member for write_zip, given a name and its bytes.
struct zip_entry {
    std::string name;
    std::vector<u8> data;
    // Stored raw with this uncompressed size declared (0: a normal deflated entry).
    uint64_t declared_size = 0;
};

// Writes the entries to a zip archive in order and returns true only if every minizip call
// returned ZIP_OK. The &= chain keeps running later steps after a failure, including zipClose, so
// the file is still closed.
bool write_zip(const std::string& path, const std::vector<zip_entry>& entries) {
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zip) return false;
    bool ok = true;
    for (const zip_entry& e : entries) {
        zip_fileinfo info{};
        // Entry sizes are narrowed to unsigned; the test entries stay far below that limit.
        const unsigned len = static_cast<unsigned>(e.data.size());
        if (e.declared_size == 0) {
            ok &= zipOpenNewFileInZip64(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                        Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0) == ZIP_OK;
            ok &= zipWriteInFileInZip(zip, e.data.data(), len) == ZIP_OK;
            ok &= zipCloseFileInZip(zip) == ZIP_OK;
        } else {
            // Stored mode: method 0, level 0, raw 1, no zip64. The bytes go in uncompressed, and
            // the sizes and CRC come from the close call below instead of being computed by
            // minizip.
            ok &= zipOpenNewFileInZip2_64(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                          0, 0, 1, 0) == ZIP_OK;
            ok &= zipWriteInFileInZip(zip, e.data.data(), len) == ZIP_OK;
            // The CRC covers the real bytes, so the only mismatch in such an entry is between
            // declared_size and the data. For example, ArchiveFailures declares 100 stored bytes
            // as 200, and 64 bytes as 0x800001.
            const uLong crc = crc32(0, e.data.data(), len);
            ok &= zipCloseFileInZipRaw64(zip, e.declared_size, crc) == ZIP_OK;
        }
    }
    ok &= zipClose(zip, nullptr) == ZIP_OK;
    return ok;
}

using kivo_test::read_file;
using kivo_test::write_file;

// Fixture that gives each test a fresh temporary folder and a started headless machine whose
// messages are captured. gb points at the machine the tests load into.
class RomTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so after the call the folder name is in pattern. A
        // null result means no folder was made.
        char pattern[] = "/tmp/kivo_rom_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // Turned off before headless_start so that messages raised while starting are collected,
        // not printed. TearDown turns it back on.
        headless_set_message_echo(false);
        ASSERT_TRUE(headless_start(0, dir.c_str()));
        // Drops whatever starting produced, so each test's first message check sees only messages
        // from its own loads.
        headless_clear_messages();
        // Set only after headless_start succeeded. A failed ASSERT above returns from SetUp early
        // and leaves gb null.
        gb = GB1;
    }
    // Stops the machine before removing dir, the folder that was passed to headless_start.
    void TearDown() override {
        headless_stop();
        headless_set_message_echo(true);
        fs::remove_all(dir);
    }

    // Every file a test makes lives inside dir, so TearDown's remove_all deletes it.
    std::string path(const std::string& name) const { return dir + "/" + name; }

    // Writes the bytes and returns the full path, ready for load_rom or headless_load.
    std::string plain(const std::string& name, const std::vector<u8>& image) {
        write_file(path(name), image);
        return path(name);
    }

    // A failed write is recorded as a test failure, but the path is still returned, so the load
    // that follows reports its own error as well.
    std::string zipped(const std::string& name, const std::vector<zip_entry>& entries) {
        EXPECT_TRUE(write_zip(path(name), entries));
        return path(name);
    }

    // Runs the header analysis alone on a crafted header.
    int analyse(const header_spec& h) {
        // 0x150 bytes is just enough for the header at 0x134; only the header bytes matter here.
        std::vector<u8> image = make_image(0x150, h);
        // Nothing is loaded. process_rom_info fills gb->rom_info and sets write_mapper and
        // read_mapper from the header alone. The tests compare its return value with the number of
        // banks the header announces.
        return gb->process_rom_info(&image[0x134]);
    }

    // True if any collected message equals text exactly; a partial match does not count.
    bool shown(const char* text) const {
        for (const std::string& m : headless_messages())
            if (m == text) return true;
        return false;
    }

    std::vector<std::string> messages() const { return headless_messages(); }

    // The folder that mkdtemp created in SetUp.
    std::string dir;
    gb_system* gb = nullptr;
};

// ---- header record ----

TEST_F(RomTest, PlainFileFillsTheHeaderRecordAndBuffer) {
    // A 128 KB plain file with colour and SGB flags, type 0x1B and size codes 2 and 3. A clean
    // header like this must raise no messages.
    header_spec h;
    h.title = "HEADER TEST";
    h.cgb = 0x80;
    h.sgb = 3;
    h.type = 0x1B;
    h.rom_size = 2;
    h.ram_size = 3;
    const std::vector<u8> image = make_image(0x20000, h);
    ASSERT_TRUE(gb->load_rom(plain("header.gb", image).c_str()));
    EXPECT_TRUE(messages().empty());

    const struct rom_info& info = *gb->rom_info;
    EXPECT_STREQ(info.title, "HEADER TEST");
    EXPECT_EQ(info.gbc_feature, 1);
    EXPECT_EQ(info.new_licensee, 0x3031);
    EXPECT_EQ(info.sgb_feature, 1);
    EXPECT_EQ(info.cart_type, 0x1B);
    EXPECT_EQ(info.rom_size_code, 2);
    EXPECT_EQ(info.ram_size_code, 3);
    EXPECT_EQ(info.mapper_kind, 6);
    EXPECT_EQ(info.country, 1);
    EXPECT_EQ(info.licensee, 0x33);
    EXPECT_EQ(info.version, 2);
    EXPECT_EQ(info.complement_ok, 1);
    // complement_check holds the byte at 0x14D exactly as make_image wrote it.
    EXPECT_EQ(info.complement_check, image[0x14D]);
    EXPECT_EQ(info.checksum, 0xBEEF);
    EXPECT_EQ(gb->write_mapper, 4);
    EXPECT_EQ(gb->read_mapper, 0);
    EXPECT_EQ(gb->rom_loaded, 1);
    // rom_name is the file name without its folder and extension, so header.gb gives header.
    EXPECT_STREQ(gb->rom_name, "header");

    // 128 KB exactly gets the next size up; the bytes past the image are zero.
    ASSERT_EQ(gb->rom_buffer_size, 0x40000);
    EXPECT_EQ(std::memcmp(gb->rom, image.data(), image.size()), 0);
    // Every byte from the image's end to the buffer's end must be zero. Each byte is checked on
    // its own so a failure reports the offset.
    for (int i = 0x20000; i < 0x40000; ++i) ASSERT_EQ(gb->rom[i], 0) << i;
}

// Only exact flag values count. Colour 0x80 gives 1 and 0xC0 gives 2, but 0x40 and 0xC1 give 0.
// SGB 3 gives 1, while 1 and 2 give 0. complement_ok follows fix_complement.
TEST_F(RomTest, ColorAndSuperGameBoyFlagsAndChecksumVerdict) {
    struct row {
        u8 cgb, sgb;
        bool complement;
        int gbc_feature, sgb_feature, complement_ok;
    };
    const row rows[] = {
        {0x80, 3, true, 1, 1, 1},  {0xC0, 0, true, 2, 0, 1}, {0x40, 2, false, 0, 0, 0},
        {0x00, 3, false, 0, 1, 0}, {0xC1, 1, true, 0, 0, 1},
    };
    for (const row& r : rows) {
        header_spec h;
        h.title = "FLAGS";
        h.cgb = r.cgb;
        h.sgb = r.sgb;
        h.fix_complement = r.complement;
        analyse(h);
        EXPECT_EQ(gb->rom_info->gbc_feature, r.gbc_feature) << int(r.cgb);
        EXPECT_EQ(gb->rom_info->sgb_feature, r.sgb_feature) << int(r.sgb);
        EXPECT_EQ(gb->rom_info->complement_ok, r.complement_ok);
    }
}

// get_size turns an image size into a buffer size: the next power of two strictly above it, at
// least 0x10000 and at most 0x800000. For example, 0x10000 gives 0x20000, 0x7FFFFF gives 0x800000,
// and 0x800000 stays 0x800000.
TEST_F(RomTest, ImageBufferSizes) {
    const int rows[][2] = {{0, 0x10000},          {0x8000, 0x10000},    {0xFFFF, 0x10000},
                           {0x10000, 0x20000},    {0x10001, 0x20000},   {0x40000, 0x80000},
                           {0x7FFFFF, 0x800000},  {0x800000, 0x800000}};
    for (const auto& r : rows) EXPECT_EQ(get_size(r[0]), r[1]) << std::hex << r[0];
}

// ---- cartridge types ----

TEST_F(RomTest, CartridgeTypeTable) {
    // Each row pairs a type byte with the mapper_kind, write and read mapper numbers, RTC flag and
    // rumble flag that analyse must produce. For example, types 0x0F and 0x10 have an RTC, while
    // 0x11 and 0x13 do not.
    struct row {
        u8 type;
        int mapper_kind, write_mapper, read_mapper, rtc, rumble;
    };
    const row rows[] = {
        {0x00, 0, 0, 0, 0, 0},  {0x08, 0, 0, 0, 0, 0},  {0x09, 0, 0, 0, 0, 0},
        {0x01, 1, 1, 0, 0, 0},  {0x03, 1, 1, 0, 0, 0},  {0x59, 1, 1, 0, 0, 0},
        {0xEA, 1, 1, 0, 0, 0},  {0x05, 2, 2, 0, 0, 0},  {0x06, 2, 2, 0, 0, 0},
        {0x0B, 3, 12, 0, 0, 0}, {0x0D, 3, 12, 0, 0, 0}, {0x0F, 4, 3, 3, 1, 0},
        {0x10, 4, 3, 3, 1, 0},  {0x11, 4, 3, 3, 0, 0},  {0x13, 4, 3, 3, 0, 0},
        {0x15, 5, 0, 0, 0, 0},  {0x17, 5, 0, 0, 0, 0},  {0x19, 6, 4, 0, 0, 0},
        {0x1B, 6, 4, 0, 0, 0},  {0x1C, 6, 4, 0, 0, 1},  {0x1E, 6, 4, 0, 0, 1},
        {0x22, 7, 7, 7, 0, 0},  {0xBE, 6, 4, 0, 0, 0},  {0xFC, 8, 5, 5, 0, 0},
        {0xFD, 9, 8, 8, 0, 0},  {0xFE, 10, 6, 6, 0, 0}, {0xFF, 11, 1, 0, 0, 0},
    };
    for (const row& r : rows) {
        header_spec h;
        h.title = "TYPES";
        h.type = r.type;
        analyse(h);
        const struct rom_info& info = *gb->rom_info;
        EXPECT_EQ(info.mapper_kind, r.mapper_kind) << std::hex << int(r.type);
        EXPECT_EQ(gb->write_mapper, r.write_mapper) << std::hex << int(r.type);
        EXPECT_EQ(gb->read_mapper, r.read_mapper) << std::hex << int(r.type);
        EXPECT_EQ(info.has_rtc, r.rtc) << std::hex << int(r.type);
        EXPECT_EQ(info.has_rumble, r.rumble) << std::hex << int(r.type);
        EXPECT_EQ(info.cart_type, r.type);
    }
    EXPECT_TRUE(messages().empty());

    // Type bytes missing from the table. Each must fall back to mapper_kind 12 with mapper numbers
    // 0 and raise exactly one message, so the messages are cleared before each one.
    const u8 unknown[] = {0x04, 0x07, 0x0A, 0x14, 0x20, 0x23, 0xBD, 0xFB};
    for (u8 type : unknown) {
        headless_clear_messages();
        header_spec h;
        h.title = "TYPES";
        h.type = type;
        analyse(h);
        EXPECT_EQ(gb->rom_info->mapper_kind, 12) << std::hex << int(type);
        EXPECT_EQ(gb->write_mapper, 0);
        EXPECT_EQ(gb->read_mapper, 0);
        EXPECT_EQ(messages(), std::vector<std::string>{"Unidentified ROM type!"});
    }
}

// ---- size codes: banks announced, codes kept inside the mapper tables ----

TEST_F(RomTest, SizeCodesAndBankCounts) {
    // Bank counts follow 2 << code for codes 0-8: code 5 gives 64 and code 8 gives 512. Codes
    // 0x52-0x54 give 72, 80 and 96 banks but store code 6. Other unknown ROM codes announce 2
    // banks, store 0 and raise the unknown size message. Unknown RAM codes such as 9 or 0xFF
    // become 1.
    struct row {
        u8 type, rom_size, ram_size;
        int banks, rom_code, ram_code;
        bool unknown_size_message;
    };
    const row rows[] = {
        {0x00, 0, 0, 2, 0, 0, false},     {0x19, 5, 2, 64, 5, 2, false},
        {0x19, 8, 4, 512, 8, 4, false},   {0x19, 0x52, 0, 72, 6, 0, false},
        {0x19, 0x53, 0, 80, 6, 0, false}, {0x19, 0x54, 0, 96, 6, 0, false},
        {0x19, 0x09, 0, 2, 0, 0, true},   {0x19, 0xFF, 0, 2, 0, 0, true},
        {0x19, 0, 9, 2, 0, 1, false},     {0x19, 0, 0xFF, 2, 0, 1, false},
        // RAM code 7 has no bank limit: it is treated as the other 64 KB code.
        {0x19, 0, 7, 2, 0, 5, false},
        // The pirate type whose size byte is one short: 5 becomes 6, 8 stays in the table.
        {0xBE, 5, 0, 64, 6, 0, false},    {0xBE, 8, 0, 512, 8, 0, false},
        {0xBE, 0x54, 0, 96, 8, 0, false},
    };
    for (const row& r : rows) {
        // Cleared on every row, so shown() sees only the message raised by this row's header.
        headless_clear_messages();
        header_spec h;
        h.title = "SIZES";
        h.type = r.type;
        h.rom_size = r.rom_size;
        h.ram_size = r.ram_size;
        // analyse returns the announced bank count, which is checked against the row.
        EXPECT_EQ(analyse(h), r.banks) << std::hex << int(r.rom_size);
        EXPECT_EQ(gb->rom_info->rom_size_code, r.rom_code) << std::hex << int(r.rom_size);
        EXPECT_EQ(gb->rom_info->ram_size_code, r.ram_code) << std::hex << int(r.ram_size);
        EXPECT_EQ(shown("Unknown ROM size! (Really a Game Boy ROM?)"), r.unknown_size_message);
    }
}

// Each load chooses the handlers of the new cartridge's family: loaded one after the other into
// one machine, every cartridge answers as its own family, where the one before it would not.
TEST_F(RomTest, EachLoadedCartridgeTakesItsOwnFamilysHandlers) {
    // Each row writes to mapper registers, then reads one address. The expected values come from
    // make_image: a read at 0x4000 gives the number of the bank mapped there.
    struct row {
        const char* name;
        u8 type, rom_size;
        std::vector<std::pair<u16, u8>> writes;
        u16 read_at;
        u8 expected;
    };
    const row rows[] = {
        {"MBC5 maps bank 0 at 0x4000", 0x19, 3, {{0x2000, 0}}, 0x4000, 0},
        {"MBC1 turns bank 0 into 1", 0x01, 3, {{0x2000, 0}}, 0x4000, 1},
        {"MBC2 clamps bank 12 to 7", 0x06, 2, {{0x2000, 0x0C}}, 0x4000, 7},
        {"HuC3 mode 0x0D reads 1", 0xFE, 1, {{0x0000, 0x0D}}, 0xA000, 0x01},
        {"MBC7 register window reads 0", 0x22, 1, {}, 0xA000, 0x00},
        {"ROM only has no bank register", 0x00, 1, {{0x2000, 3}}, 0x4000, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        header_spec h;
        h.title = "FAMILY";
        h.type = r.type;
        h.rom_size = r.rom_size;
        // The image size matches its size code. For example, 0x8000 << 3 is 0x40000, which is
        // sixteen 16 KB banks.
        const std::vector<u8> image = make_image(static_cast<size_t>(0x8000) << r.rom_size, h);
        // All rows share one machine and one file name. Each load replaces the previous cartridge,
        // and the read shows whether its own handlers took over.
        ASSERT_TRUE(headless_load(plain("family.gb", image).c_str()));
        for (auto [address, value] : r.writes) gb->writememory(address, value);
        EXPECT_EQ(gb->readmemory(r.read_at), r.expected);
    }
}

// ---- title fixes of the header analysis ----

TEST_F(RomTest, TitleFixes) {
    // Titles that change the analysis: the same type and size codes produce different mappers,
    // codes and bank counts depending on the title. For POKEMON RED the result also depends on the
    // ROM size code, with 6 and 5 giving write mappers 14 and 3.
    struct row {
        const char* title;
        u8 type, rom_size, ram_size;
        int write_mapper, read_mapper, mapper_kind, rom_code, ram_code, banks;
    };
    const row rows[] = {
        {"Ball          ", 0x01, 1, 0, 0, 0, 1, 1, 0, 4},
        {"Ball", 0x01, 1, 0, 1, 0, 1, 1, 0, 4},  // the fix wants the ten blanks
        {"XCAPMANX", 0x01, 1, 0, 0, 0, 1, 1, 0, 4},
        {"LUPO +3HI", 0x01, 1, 0, 0, 0, 1, 1, 0, 4},
        {"BUGS CC3 CRACK", 0x01, 1, 3, 0, 0, 1, 1, 1, 4},
        {"PULSAR 2", 0x01, 1, 0, 1, 0, 6, 1, 0, 4},
        {"POKEMON RED", 0x13, 6, 3, 14, 3, 4, 7, 3, 128},
        {"POKEMON RED", 0x13, 5, 3, 3, 3, 4, 5, 3, 64},
        {"SGBPACK", 0x01, 5, 0, 1, 0, 1, 0, 0, 2},
        {"GB DBZ GOKOU", 0x00, 4, 0, 1, 0, 1, 4, 0, 32},
        {"BOKUMONOGB3BWAJ", 0x1B, 5, 3, 4, 0, 6, 6, 3, 128},
        {"BOYGIRLD640BWAJ", 0x1B, 5, 3, 4, 0, 6, 6, 3, 128},
        {"POCKET MONSTER", 0x1B, 2, 3, 4, 0, 6, 4, 3, 32},
        {"SONIC5", 0x01, 5, 3, 1, 0, 1, 3, 0, 16},
        {"ROCKMAN 99", 0x01, 4, 0, 9, 0, 1, 4, 0, 32},
        {"BOMCOL", 0x01, 5, 0, 10, 0, 1, 5, 0, 64},
        {"GENCOL", 0x01, 5, 0, 10, 0, 1, 5, 0, 64},
        {"MOMOCOL", 0x01, 5, 0, 10, 0, 1, 5, 0, 64},
        {"MOMOCOL2", 0x01, 5, 0, 12, 0, 1, 5, 0, 64},
        {"SUPERCHINESE 123", 0x01, 5, 0, 10, 0, 1, 5, 0, 64},
        {"MORTALKOMBATI&I", 0x01, 5, 0, 13, 0, 1, 5, 0, 64},
        {"GAMEBOYCAMERA", 0x00, 0, 0, 5, 5, 8, 5, 4, 64},
        {"GB SMART CARD", 0x01, 5, 0, 1, 0, 1, 0, 0, 2},
        {"MultiCart", 0x13, 5, 0, 0, 0, 4, 2, 3, 64},
    };
    for (const row& r : rows) {
        header_spec h;
        h.title = r.title;
        h.type = r.type;
        h.rom_size = r.rom_size;
        h.ram_size = r.ram_size;
        const int banks = analyse(h);
        const struct rom_info& info = *gb->rom_info;
        SCOPED_TRACE(r.title);
        EXPECT_EQ(gb->write_mapper, r.write_mapper);
        EXPECT_EQ(gb->read_mapper, r.read_mapper);
        EXPECT_EQ(info.mapper_kind, r.mapper_kind);
        EXPECT_EQ(info.rom_size_code, r.rom_code);
        EXPECT_EQ(info.ram_size_code, r.ram_code);
        EXPECT_EQ(banks, r.banks);
    }
}

// RAM size code 1 is given only to this title with checksum 0xB110. A checksum one higher leaves
// the header's code 0.
TEST_F(RomTest, DefenderJoustRamFixNeedsItsChecksum) {
    header_spec h;
    h.title = "DEFENDER/JOUST";
    h.checksum = 0xB110;
    analyse(h);
    EXPECT_EQ(gb->rom_info->ram_size_code, 1);
    // analyse rebuilds the image from h, so only the checksum differs from the first call.
    h.checksum = 0xB111;
    analyse(h);
    EXPECT_EQ(gb->rom_info->ram_size_code, 0);
}

// ---- load-time fixes: plain files and archives ----

TEST_F(RomTest, LoadTimeFixesForPlainFilesAndArchives) {
    // Each row is loaded twice: as a plain file and as the only entry of an archive. The size
    // corrections made at load time can differ between these two paths, while the bad-dump message
    // must match in both.
    struct row {
        const char* title;
        size_t size;
        u8 rom_size;
        int plain_code, plain_mapper, zip_code, zip_mapper;
        bool bad_dump;
    };
    const row rows[] = {
        {"TETRIS", 0x10000, 0, 2, 1, 2, 1, false},
        {"TETRIS", 0x8000, 0, 0, 0, 0, 0, false},
        {"", 0x10000, 0, 4, 11, 4, 11, false},
        // A 256 KB multicart: the half-size check follows the fix in a plain file only.
        {"", 0x40000, 0, 3, 11, 4, 11, false},
        {"", 0x8000, 0, 0, 0, 0, 0, false},
        {"TUWAMONO", 0x80000, 5, 4, 0, 4, 0, true},
        // The bad-dump fix never brings a code below the table.
        {"XTUWAMONO", 0x80000, 0, 0, 0, 0, 0, true},
        {"SGBPACK", 0x10000, 0, 6, 14, 6, 14, false},
        {"SGBPACK", 0x8000, 0, 0, 0, 0, 0, false},
        {"HALF", 0x40000, 4, 3, 0, 3, 0, false},
        {"FULL", 0x80000, 4, 4, 0, 4, 0, false},
    };
    // Numbers the files so each row writes new plain and archive files instead of reusing names.
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.title) + " " + std::to_string(r.size));
        header_spec h;
        h.title = r.title;
        h.rom_size = r.rom_size;
        const std::vector<u8> image = make_image(r.size, h);

        headless_clear_messages();
        // After a plain-file load, rom_size_code and write_mapper reflect both the header analysis
        // and the load-time size checks.
        ASSERT_TRUE(gb->load_rom(plain("fix" + std::to_string(n) + ".gb", image).c_str()));
        EXPECT_EQ(gb->rom_info->rom_size_code, r.plain_code);
        EXPECT_EQ(gb->write_mapper, r.plain_mapper);
        EXPECT_EQ(shown("Bad dump!"), r.bad_dump);

        headless_clear_messages();
        // The same image as a deflated entry named game.gb.
        const std::string zip = zipped("fix" + std::to_string(n) + ".zip", {{"game.gb", image}});
        ASSERT_TRUE(gb->load_rom(zip.c_str()));
        EXPECT_EQ(gb->rom_info->rom_size_code, r.zip_code);
        EXPECT_EQ(gb->write_mapper, r.zip_mapper);
        EXPECT_EQ(shown("Bad dump!"), r.bad_dump);
        ++n;
    }
}

// ---- archives ----

TEST_F(RomTest, ArchiveTakesTheFirstImageEntry) {
    // A 64 KB type 0x01 image, placed third in the archive: behind a text file and a .cgb entry,
    // and ahead of another .gb entry.
    header_spec h;
    h.title = "ZIPPED";
    h.type = 0x01;
    h.rom_size = 1;
    const std::vector<u8> image = make_image(0x10000, h);
    // dir/GAME.GBC is the one expected. The text and .cgb entries are passed over, the folder
    // prefix and upper-case extension still match, and second.gb comes after the match.
    const std::string zip = zipped("pack.zip", {{"readme.txt", {'h', 'i'}},
                                                {"other.cgb", make_image(0x8000, {})},
                                                {"dir/GAME.GBC", image},
                                                {"second.gb", make_image(0x8000, {})}});
    ASSERT_TRUE(gb->load_rom(zip.c_str()));
    EXPECT_TRUE(messages().empty());
    EXPECT_STREQ(gb->rom_info->title, "ZIPPED");
    // A 64 KB image gets a 128 KB buffer, as get_size gives; the first byte past the image must be
    // zero.
    EXPECT_EQ(gb->rom_buffer_size, 0x20000);
    EXPECT_EQ(std::memcmp(gb->rom, image.data(), image.size()), 0);
    EXPECT_EQ(gb->rom[0x10000], 0);
    // The base name comes from the archive file, not from the entry.
    EXPECT_STREQ(gb->rom_name, "pack");
    EXPECT_EQ(gb->rom_loaded, 1);
}

TEST_F(RomTest, ArchiveEntryShorterThanTheHeaderLoadsWithAnEmptyHeader) {
    // The upper-case .ZIP extension still marks an archive, and a .sgb entry counts as an image.
    // Its three bytes are far too short for a header.
    const std::string zip = zipped("tiny.ZIP", {{"tiny.sgb", {1, 2, 3}}});
    ASSERT_TRUE(gb->load_rom(zip.c_str()));
    EXPECT_EQ(gb->rom_info->title[0], 0);
    // Even three bytes get the smallest buffer of 64 KB, with the bytes past them zeroed.
    EXPECT_EQ(gb->rom_buffer_size, 0x10000);
    EXPECT_EQ(gb->rom[0], 1);
    EXPECT_EQ(gb->rom[3], 0);
    EXPECT_STREQ(gb->rom_name, "tiny");
}

// Each row's archive must be refused with exactly one message. Nothing was loaded earlier in this
// test, so rom stays null.
TEST_F(RomTest, ArchiveFailures) {
    const std::vector<u8> image = make_image(0x8000, {});
    struct row {
        std::string name;
        std::vector<zip_entry> entries;
        const char* message;
    };
    // The .cgb entry in none.zip is not taken as an image. short.zip and huge.zip hold stored
    // entries whose declared sizes (200 and 0x800001) do not match the bytes present.
    std::vector<row> rows = {
        {"none.zip", {{"notes.txt", {'x'}}, {"game.cgb", image}}, "No ROM image found inside ZIP file!"},
        // The name is cut to the buffer, so an extension beyond it is not seen.
        {"longname.zip", {{std::string(400, 'n') + ".gb", image}}, "No ROM image found inside ZIP file!"},
        {"short.zip", {{"short.gb", std::vector<u8>(100, 7), 200}}, "Error reading file!"},
        {"empty.zip", {{"empty.gb", {}}}, "Error: The ROM image is empty!"},
        {"huge.zip", {{"huge.gb", std::vector<u8>(64, 7), 0x800001}}, "Error: The ROM image is larger than 8 MB!"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        headless_clear_messages();
        const std::string zip = zipped(r.name, r.entries);
        EXPECT_FALSE(gb->load_rom(zip.c_str()));
        EXPECT_EQ(messages(), std::vector<std::string>{r.message});
        EXPECT_EQ(gb->rom_loaded, 0);
        EXPECT_EQ(gb->rom, nullptr);
    }

    headless_clear_messages();
    // 1000 bytes of 0xAB contain no zip structure at all.
    write_file(path("garbage.zip"), std::vector<u8>(1000, 0xAB));
    EXPECT_FALSE(gb->load_rom(path("garbage.zip").c_str()));
    EXPECT_EQ(messages(), std::vector<std::string>{"Bad zip file!"}) << "a file that is no zip archive";

    // A damaged archive: its end cut off.
    headless_clear_messages();
    std::vector<u8> cut = read_file(zipped("cut.zip", {{"game.gb", image}}));
    // Halving the file drops the end of the archive, which is where zip keeps its central
    // directory.
    cut.resize(cut.size() / 2);
    write_file(path("cut.zip"), cut);
    EXPECT_FALSE(gb->load_rom(path("cut.zip").c_str()));
    EXPECT_EQ(messages(), std::vector<std::string>{"Bad zip file!"});

    headless_clear_messages();
    // A .zip that does not exist is reported as unopenable, not as a bad archive.
    EXPECT_FALSE(gb->load_rom(path("missing.zip").c_str()));
    EXPECT_EQ(messages(), std::vector<std::string>{"Cannot open file!"}) << "only a file that is not there";

    // An archive with no entries at all.
    headless_clear_messages();
    // An archive with no entries. Which message is accepted depends on how far minizip gets.
    zipped("hollow.zip", {});
    EXPECT_FALSE(gb->load_rom(path("hollow.zip").c_str()));
    ASSERT_EQ(messages().size(), 1u);
    // minizip refuses to open some empty archives at all.
    EXPECT_TRUE(messages()[0] == "Bad zip file!" ||
                messages()[0] == "Finding file from zip failed!" ||
                messages()[0] == "No ROM image found inside ZIP file!")
        << messages()[0];

    // A broken local header: the directory is fine, the entry cannot be opened.
    headless_clear_messages();
    std::vector<u8> bytes = read_file(zipped("broken.zip", {{"game.gb", image}}));
    ASSERT_GT(bytes.size(), 4u);
    // Offset 0 is the 'P' of the first local header's signature. The central directory still lists
    // the entry, but the entry itself cannot be opened.
    bytes[0] = 'X';
    write_file(path("broken.zip"), bytes);
    EXPECT_FALSE(gb->load_rom(path("broken.zip").c_str()));
    EXPECT_EQ(messages(), std::vector<std::string>{"Error opening rom file from zip"});

    // A broken central directory entry: there is no first entry.
    headless_clear_messages();
    bytes = read_file(zipped("nodir.zip", {{"game.gb", image}}));
    // The central directory signature. Overwriting its first byte leaves no readable first entry.
    const u8 central[] = {'P', 'K', 1, 2};
    auto it = std::search(bytes.begin(), bytes.end(), std::begin(central), std::end(central));
    ASSERT_NE(it, bytes.end());
    *it = 'X';
    write_file(path("nodir.zip"), bytes);
    EXPECT_FALSE(gb->load_rom(path("nodir.zip").c_str()));
    EXPECT_EQ(messages(), std::vector<std::string>{"Finding file from zip failed!"});
}

// Changes a little-endian field of every local (PK 3 4) and central (PK 1 2) entry header.
void patch_entry_headers(std::vector<u8>& zip, size_t local_offset, size_t central_offset, u32 mask, bool xor_in) {
    // The bound i + 4 <= size ensures all four signature bytes exist before they are read.
    for (size_t i = 0; i + 4 <= zip.size(); ++i) {
        if (zip[i] != 'P' || zip[i + 1] != 'K') continue;
        // Offsets from each signature: 6 and 8 reach the general purpose flags, and 14 and 16
        // reach the CRC, in local and central headers respectively. at is 0 for any other
        // signature. A real match can never give 0, because both offsets are positive.
        const size_t at = zip[i + 2] == 3 && zip[i + 3] == 4   ? i + local_offset
                          : zip[i + 2] == 1 && zip[i + 3] == 2 ? i + central_offset
                                                               : 0;
        // Fields that would run past the end of the buffer are skipped rather than written.
        if (!at || at + 4 > zip.size()) continue;
        // Applies the mask little-endian, with byte b taking bits 8b to 8b+7. OR sets those bits
        // and XOR flips them.
        for (int b = 0; b < 4; ++b) {
            const u8 m = static_cast<u8>(mask >> (8 * b));
            zip[at + b] = xor_in ? static_cast<u8>(zip[at + b] ^ m) : static_cast<u8>(zip[at + b] | m);
        }
    }
}

// An encrypted entry would run as scrambled bytes, and a damaged one as wrong ones: both are
// refused, and the game loaded before stays as any failed load leaves it.
TEST_F(RomTest, EncryptedAndDamagedArchiveEntriesAreRefused) {
    // A first game is loaded fully so that each refused archive below can be checked against it.
    header_spec h;
    h.title = "FIRST";
    ASSERT_TRUE(headless_load(plain("first.gb", make_image(0x8000, h)).c_str()));
    u8* const rom = gb->rom;
    // In header_spec order this is title SECOND, cgb 0, licensee bytes 0 and 0, sgb 0, type 0x03,
    // ROM code 1 and RAM code 3. RAM code 3 would show up in rom_info if the refused header leaked
    // into it.
    const std::vector<u8> image = make_image(0x8000, header_spec{"SECOND", 0, 0, 0, 0, 0x03, 1, 3});

    std::vector<u8> encrypted = read_file(zipped("locked.zip", {{"game.gb", image}}));
    // Sets bit 0 of the flags in both headers, marking the entry as encrypted while its bytes stay
    // plain.
    patch_entry_headers(encrypted, 6, 8, 1, false);  // general purpose flags: bit 0, encrypted
    write_file(path("locked.zip"), encrypted);
    std::vector<u8> damaged = read_file(zipped("damaged.zip", {{"game.gb", image}}));
    // Flips bit 0 of the CRC's third byte in both headers. The two headers still agree with each
    // other but no longer match the data.
    patch_entry_headers(damaged, 14, 16, 0x00010000, true);  // the CRC of the bytes, changed alike
    write_file(path("damaged.zip"), damaged);

    const struct {
        const char* file;
        const char* message;
    } rows[] = {
        {"locked.zip", "Error: The ROM image in the ZIP file is password-protected!"},
        {"damaged.zip", "Error reading file!"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file);
        headless_clear_messages();
        EXPECT_FALSE(gb->load_rom(path(r.file).c_str()));
        EXPECT_EQ(messages(), std::vector<std::string>{r.message});
        // The first game's buffer pointer is unchanged, so no new image took its place.
        EXPECT_EQ(gb->rom, rom);
        EXPECT_STREQ(gb->rom_name, "first");
        EXPECT_STREQ(gb->rom_info->title, "FIRST");
        EXPECT_EQ(gb->rom_info->ram_size_code, 0) << "the refused header decides nothing";
    }
    // The same image in an unpatched archive loads, so the refusals came only from the patched
    // fields.
    ASSERT_TRUE(gb->load_rom(zipped("good.zip", {{"game.gb", image}}).c_str())) << "the same entry, intact";
    EXPECT_STREQ(gb->rom_info->title, "SECOND");
}

TEST_F(RomTest, ZipAnywhereInThePathMeansAnArchive) {
    // A folder named games.zip holding a plain image. Because the path contains .zip, the loader
    // opens it as an archive and fails.
    fs::create_directory(path("games.zip"));
    const std::string file = plain("games.zip/game.gb", make_image(0x8000, {}));
    EXPECT_FALSE(gb->load_rom(file.c_str()));
    EXPECT_EQ(messages(), std::vector<std::string>{"Bad zip file!"}) << "it was read as an archive";
}

// A folder with an image's name (from a drop or the command line) says so.
TEST_F(RomTest, AFolderIsNoImage) {
    // Folders with a plain extension and with an archive extension must both be refused.
    for (const char* name : {"folder.gb", "folder.zip"}) {
        SCOPED_TRACE(name);
        headless_clear_messages();
        fs::create_directory(path(name));
        EXPECT_FALSE(gb->load_rom(path(name).c_str()));
        EXPECT_EQ(messages(), std::vector<std::string>{"Error: This is a folder, not a ROM image file!"});
        EXPECT_EQ(gb->rom_loaded, 0);
    }
}

// A pipe or a device with an image's name, plain or ".zip" (from a drop or the command line), is
// refused at once: never waited on for a writer, never read without end.
TEST_F(RomTest, APipeOrDeviceIsNoImageAndIsNotWaitedOn) {
    // FIFOs with no writer. Opening one for reading blocks until a writer appears, so a loader
    // that opened it before checking the file type would hang.
    ASSERT_EQ(mkfifo(path("pipe.gb").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(path("pipe.zip").c_str(), 0644), 0);
    // Links to /dev/zero, which yields zeros without end. The loader must look through the link
    // and refuse the device.
    fs::create_symlink("/dev/zero", path("zero.gb"));
    fs::create_symlink("/dev/zero", path("zero.zip"));
    for (const char* name : {"pipe.gb", "pipe.zip", "zero.gb", "zero.zip", "/dev/zero"}) {
        SCOPED_TRACE(name);
        const std::string file = name[0] == '/' ? name : path(name);
        // The load runs under a time limit, so a blocking open or an endless read fails the test
        // instead of hanging it. The lambda returns true only if the load was refused with exactly
        // the expected message and nothing was loaded.
        const kivo_test::timed_result result = kivo_test::run_with_time_limit([&] {
            headless_clear_messages();
            const bool loaded = gb->load_rom(file.c_str());
            return !loaded && gb->rom_loaded == 0 && gb->rom == nullptr &&
                   messages() == std::vector<std::string>{"Error: This is a pipe or device, not a ROM image file!"};
        });
        EXPECT_EQ(result, kivo_test::timed_result::passed) << "timed out: 2, wrong result: 1";
    }
}

// ---- plain-file failures and names ----

TEST_F(RomTest, PlainFileFailures) {
    // Nothing was loaded earlier in this test, so rom_loaded must still be 0 after all three
    // failures; this is checked at the end.
    EXPECT_FALSE(gb->load_rom(path("missing.gb").c_str()));
    EXPECT_EQ(messages(), std::vector<std::string>{"Cannot open file!"});

    headless_clear_messages();
    // 0x140 bytes end before the header does at 0x14F, so reading the header record fails.
    EXPECT_FALSE(gb->load_rom(plain("short.gb", std::vector<u8>(0x140, 1)).c_str()));
    EXPECT_EQ(messages(), std::vector<std::string>{"Error: Read ROM info failed"});

    // Over 8 MB: refused after the header, before any buffer.
    headless_clear_messages();
    write_file(path("huge.gb"), make_image(0x150, {}));
    // Extends the file with zeros to one byte over 8 MB, keeping the valid header at its start.
    fs::resize_file(path("huge.gb"), 0x800001);
    EXPECT_FALSE(gb->load_rom(path("huge.gb").c_str()));
    EXPECT_EQ(messages(), std::vector<std::string>{"Error: The ROM image is larger than 8 MB!"});
    EXPECT_EQ(gb->rom, nullptr);

    EXPECT_EQ(gb->rom_loaded, 0);
}

// Exactly 8 MB, the limit, with size code 8 (512 banks) under type 0x19.
TEST_F(RomTest, EightMegabyteImageIsAccepted) {
    header_spec h;
    h.title = "BIG";
    h.type = 0x19;
    h.rom_size = 8;
    ASSERT_TRUE(gb->load_rom(plain("big.gb", make_image(0x800000, h)).c_str()));
    EXPECT_EQ(gb->rom_buffer_size, 0x800000);
    // Bank 511's marker truncates to 0xFF at the start of the last bank, so the whole image
    // reached the buffer.
    EXPECT_EQ(gb->rom[511 * 0x4000], 511 & 0xFF);
}

TEST_F(RomTest, BaseNames) {
    const std::vector<u8> image = make_image(0x8000, {});
    // A folder name containing a dot, to show that only the last dot of the file's own name starts
    // the extension.
    fs::create_directory(path("dir.v2"));
    struct row {
        std::string file;
        const char* base;
    };
    // Expected results: the folder is stripped, text after the last dot is dropped, and a name
    // without a dot stays whole. Backslashes also split the name, so the last file gives name.
    const row rows[] = {
        {"dir.v2/game.gb", "game"},
        {"dir.v2/two.dots.gbc", "two.dots"},
        {"dir.v2/noext", "noext"},
        {"win\\style\\name.gb", "name"},  // one file whose name holds backslashes
    };
    for (const row& r : rows) {
        ASSERT_TRUE(gb->load_rom(plain(r.file, image).c_str())) << r.file;
        EXPECT_STREQ(gb->rom_name, r.base) << r.file;
    }
    ASSERT_TRUE(gb->load_rom(zipped("dir.v2/My Game.zip", {{"x.gb", image}}).c_str()));
    EXPECT_STREQ(gb->rom_name, "My Game");
    // An archive named only .zip has an empty base name.
    ASSERT_TRUE(gb->load_rom(zipped(".zip", {{"x.gb", image}}).c_str()));
    EXPECT_STREQ(gb->rom_name, "");
}

// ---- a failed load leaves the previous game as it was ----

TEST_F(RomTest, FailedLoadKeepsThePreviousGame) {
    // A type 0x13 game of 128 KB, loaded in full. Every field checked below must still describe it
    // after each failed load.
    header_spec h;
    h.title = "FIRST";
    h.type = 0x13;
    h.rom_size = 2;
    h.ram_size = 3;
    const std::vector<u8> first = make_image(0x20000, h);
    ASSERT_TRUE(headless_load(plain("first.gb", first).c_str()));
    u8* const rom = gb->rom;
    const int buffer = gb->rom_buffer_size;

    // A header that would change everything, on an image refused for its size.
    write_file(path("second.gb"), make_image(0x150, header_spec{"SECOND", 0xC0, 0, 0, 0, 0x22, 5, 0}));
    // At 0x900000 bytes the file is over 8 MB, so the load is refused after its header has been
    // read. That header differs from the first game in colour flag, type and size.
    fs::resize_file(path("second.gb"), 0x900000);
    const std::string failures[] = {path("missing.gb"), path("second.gb"), path("missing.zip")};
    for (const std::string& f : failures) {
        SCOPED_TRACE(f);
        EXPECT_FALSE(gb->load_rom(f.c_str()));
        // A failed load sets rom_loaded to 0. The image, buffer size, name, header record, mappers
        // and handlers stay those of the first game.
        EXPECT_EQ(gb->rom_loaded, 0);
        EXPECT_EQ(gb->rom, rom);
        EXPECT_EQ(gb->rom_buffer_size, buffer);
        EXPECT_STREQ(gb->rom_name, "first");
        EXPECT_STREQ(gb->rom_info->title, "FIRST");
        EXPECT_EQ(gb->rom_info->mapper_kind, 4);
        EXPECT_EQ(gb->rom_info->gbc_feature, 0);
        EXPECT_EQ(gb->write_mapper, 3);
        EXPECT_EQ(gb->read_mapper, 3);
        EXPECT_TRUE(gb->write_handler == &gb_system::writememory_MBC3);
        EXPECT_TRUE(gb->read_handler == &gb_system::readmemory_MBC3);
    }
}

// No page of mem_map that pointed into the first image may survive a load that frees that image.
TEST_F(RomTest, NoPageOfTheTableKeepsPointingAtAFreedImage) {
    ASSERT_TRUE(headless_load(plain("a.gb", make_image(0x10000, {})).c_str()));
    // Points pages 0-7 at the first image, 4 KB apart, covering its first 32 KB.
    for (int p = 0; p < 8; ++p) gb->mem_map.set(p, gb->rom + p * 0x1000);
    // A 256 KB image needs a 0x80000 buffer instead of 0x20000, so the first buffer is replaced.
    ASSERT_TRUE(gb->load_rom(plain("b.gb", make_image(0x40000, {})).c_str()));
    const uintptr_t start = reinterpret_cast<uintptr_t>(gb->rom);
    for (int p = 0; p < 8; ++p) {
        const uintptr_t page = reinterpret_cast<uintptr_t>(gb->mem_map[p]);
        // Each page's whole 4 KB span must lie inside the new buffer.
        EXPECT_TRUE(page >= start && page + 0x1000 <= start + gb->rom_buffer_size) << p;
    }
}

// A header that claims more ROM than the image holds: the banks past the image show it again,
// bank number modulo the image's bank count, as a smaller chip's address lines do.
TEST_F(RomTest, BanksPastTheImageMirrorIt) {
    // Each row gives an image size, a type, a size code, the bank to select, and the bank marker
    // expected at 0x4000. For example, a 1 MB image holds 64 banks, so bank 69 shows 69 mod 64 = 5
    // and bank 127 shows 63.
    const struct {
        const char* name;
        size_t image_bytes;
        u8 type;
        u8 rom_size;
        int bank;
        int shown;
        bool zipped;
    } rows[] = {
        {"32 KB claiming 64 KB (MBC1)", 0x8000, 0x01, 1, 2, 0, false},
        {"32 KB claiming 64 KB (MBC1), bank 3", 0x8000, 0x01, 1, 3, 1, false},
        {"1 MB claiming 2 MB (MBC5)", 0x100000, 0x19, 6, 64 + 5, 5, false},
        {"1 MB claiming 2 MB (MBC5), last bank", 0x100000, 0x19, 6, 127, 63, false},
        {"1 MB claiming 2 MB (MBC5) from an archive", 0x100000, 0x19, 6, 64 + 9, 9, true},
        {"an image that fits its claim", 0x100000, 0x19, 5, 63, 63, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        header_spec h;
        h.type = r.type;
        h.rom_size = r.rom_size;
        const std::vector<u8> image = make_image(r.image_bytes, h);
        const std::string file = r.zipped ? zipped("m.zip", {{"m.gb", image}}) : plain("m.gb", image);
        ASSERT_TRUE(headless_load(file.c_str()));
        gb->writememory(0x2000, static_cast<u8>(r.bank));
        // Type 0x19 has a second bank register at 0x3000 that takes the high bits of the bank
        // number. Every bank here is below 256, so it receives 0.
        if (r.type == 0x19) gb->writememory(0x3000, static_cast<u8>(r.bank >> 8));
        EXPECT_EQ(gb->readmemory(0x4000), r.shown);
        // The buffer is zeroed past the image. A 0x55 at the end of the window shows that the
        // mirrored bank came from the image, not from that padding.
        EXPECT_EQ(gb->readmemory(0x7FFF), 0x55) << "image bytes, not the zeros past it";
        // Deletes the file so that the next row writes its same-named plain or archive file fresh.
        fs::remove(file);
    }
}

// ---- crafted headers: no access outside the buffers, whatever the mapper does ----

// Loads each image, resets, then switches banks through every register with a
// spread of values and reads every page. Run under AddressSanitizer this shows
// any mapping outside the image buffer.
void exercise_cartridge(gb_system* gb) {
    // Register addresses at the start of each 4 KB block from 0x0000 to 0x7FFF.
    static const u16 registers[] = {0x0000, 0x1000, 0x2000, 0x3000, 0x4000, 0x5000, 0x6000, 0x7000};
    // Values spread over zero, low bank numbers, bit boundaries and all-ones.
    static const u8 values[] = {0x00, 0x01, 0x02, 0x03, 0x07, 0x0A, 0x0F, 0x10, 0x1F,
                                0x20, 0x3F, 0x40, 0x60, 0x7F, 0x80, 0xC0, 0xFE, 0xFF};
    unsigned sum = 0;
    for (int round = 0; round < 1; ++round) {
        for (u16 address : registers) {
            for (u8 value : values) {
                gb->writememory(address, value);
                // After 1 is written to 0x6000, a second write goes to the address paired by XOR
                // with 0x2000: 0x0000 pairs with 0x2000, and 0x4000 with 0x6000. So two registers
                // change for every value.
                gb->writememory(0x6000, 1);
                gb->writememory(static_cast<u16>(address ^ 0x2000), static_cast<u8>(value ^ 0x55));
                for (int page = 0; page < 16; ++page) {
                    // Pages 0xE000-0xFFFF are skipped. For every other 4 KB page, only its first
                    // and last byte are read.
                    if (page == 0xE || page == 0xF) continue;
                    // Summed so that the reads are used. Each call reads 8 × 18 × 14 × 2 = 4032
                    // bytes.
                    sum += gb->readmemory(static_cast<u16>(page << 12));
                    sum += gb->readmemory(static_cast<u16>((page << 12) | 0xFFF));
                }
                // Writes the first and last byte of the 0xA000-0xBFFF window after each bank
                // switch.
                gb->writememory(0xA000, value);
                gb->writememory(0xBFFF, value);
            }
        }
    }
    EXPECT_GE(sum, 0u);
}

// Every type byte combined with seven ROM size codes, including codes outside the table (0x52,
// 0x09, 0xFF). That gives 1792 loads, each followed by exercise_cartridge.
TEST_F(RomTest, CraftedHeadersStayInsideTheirBuffers) {
    const u8 rom_sizes[] = {0, 2, 5, 8, 0x52, 0x09, 0xFF};
    const u8 ram_sizes[] = {0, 3, 4, 7, 9};
    int n = 0;
    for (int type = 0; type < 256; ++type) {
        for (u8 rom_size : rom_sizes) {
            header_spec h;
            h.title = "CRAFTED";
            h.type = static_cast<u8>(type);
            h.rom_size = rom_size;
            // RAM size codes cycle through ram_sizes as n advances, so each type meets several of
            // them.
            h.ram_size = ram_sizes[n % 5];
            // n advances before the image size is chosen. Odd counts give a 32 KB image, and even
            // counts a 0x150-byte image holding only the header.
            ++n;
            // Images far smaller than the header claims.
            ASSERT_TRUE(headless_load(plain("crafted.gb", make_image(n % 2 ? 0x8000 : 0x150, h)).c_str()));
            SCOPED_TRACE(std::to_string(type) + "/" + std::to_string(rom_size));
            exercise_cartridge(gb);
            // Stops at the first failing combination instead of repeating its failure for all the
            // rest.
            ASSERT_FALSE(HasFailure());
        }
    }
}

// Titles with special handling, crossed with eight types and size codes 0, 6 and 8. Each
// combination is loaded both plain and zipped.
TEST_F(RomTest, CraftedTitlesStayInsideTheirBuffers) {
    const char* titles[] = {"", "TETRIS", "SGBPACK", "POKEMON RED", "ROCKMAN 99", "BOMCOL",
                            "MOMOCOL2", "MORTALKOMBATI&I", "GAMEBOYCAMERA", "MultiCart",
                            "TUWAMONO", "GB SMART CARD", "GB DBZ GOKOU", "POCKET MONSTER"};
    const u8 types[] = {0x00, 0x01, 0x0B, 0x13, 0x1B, 0xFC, 0xFD, 0xFE};
    for (const char* title : titles) {
        for (u8 type : types) {
            for (u8 rom_size : {u8(0), u8(6), u8(8)}) {
                header_spec h;
                h.title = title;
                h.type = type;
                h.rom_size = rom_size;
                // Sizes the load-time fixes look for, else small images.
                const std::string t = title;
                // TUWAMONO gets 512 KB and the empty title 256 KB, the sizes at which
                // LoadTimeFixesForPlainFilesAndArchives expects load-time changes. Every other
                // title gets 64 KB.
                const size_t size = t == "TUWAMONO" ? 0x80000 : t.empty() ? 0x40000 : 0x10000;
                const std::vector<u8> image = make_image(size, h);
                SCOPED_TRACE(std::string(title) + "/" + std::to_string(type));
                ASSERT_TRUE(headless_load(plain("t.gb", image).c_str()));
                exercise_cartridge(gb);
                ASSERT_TRUE(headless_load(zipped("t.zip", {{"t.gb", image}}).c_str()));
                exercise_cartridge(gb);
                ASSERT_FALSE(HasFailure());
            }
        }
    }
}

// Random code on crafted cartridges: whatever the game writes, reads and maps
// while it runs stays inside the machine's buffers.
TEST_F(RomTest, RandomCodeOnCraftedCartridgesStaysInsideItsBuffers) {
    // 14 types times 6 titles gives 84 cartridges, each running 8 frames of random code.
    const u8 types[] = {0x00, 0x01, 0x05, 0x0B, 0x0F, 0x13, 0x1B, 0x1E, 0x22, 0xBE, 0xFC, 0xFD, 0xFE, 0xFF};
    const char* titles[] = {"RANDOM", "", "ROCKMAN 99", "MOMOCOL2", "SGBPACK", "MORTALKOMBATI&I"};
    // A fixed seed makes the random images the same on every run, so any failure can be
    // reproduced.
    uint32_t seed = 12345;
    auto next = [&seed] {
        // A linear congruential step. The returned byte is bits 16-23 of the new state, because
        // the low bits of such a generator repeat with short periods.
        seed = seed * 1103515245u + 12345u;
        return static_cast<u8>(seed >> 16);
    };
    // Unknown opcodes must not halt the machine; otherwise random code would stop long before its
    // 8 frames end.
    options->halt_on_unknown_opcode = false;
    int n = 0;
    for (u8 type : types) {
        for (const char* title : titles) {
            header_spec h;
            h.title = title;
            h.type = type;
            // ROM size codes 0-8 and RAM codes 0-5 cycle with n.
            h.rom_size = static_cast<u8>(n % 9);
            h.ram_size = static_cast<u8>(n % 6);
            // n advances only after the image is built, so the first cartridge is 32 KB and later
            // ones alternate with 64 KB.
            std::vector<u8> image = make_image(n % 2 ? 0x10000 : 0x8000, h);
            // Bytes 0x100-0x14F keep make_image's contents, so the crafted header stays intact.
            // Every other byte becomes random.
            for (size_t i = 0; i < image.size(); ++i)
                if (i < 0x100 || i >= 0x150) image[i] = next();
            ++n;
            SCOPED_TRACE(std::string(title) + "/" + std::to_string(type));
            ASSERT_TRUE(headless_load(plain("random.gb", image).c_str()));
            // The loop itself checks only HasFailure. Accesses outside the buffers show up through
            // tools such as AddressSanitizer, as the comment on exercise_cartridge notes.
            headless_run_frames(8);
            ASSERT_FALSE(HasFailure());
        }
    }
}

}  // namespace
