// The memory map: page table and reset values, echo areas, cheat substitution and the
// read and write dispatch. The cartridge image is synthetic: byte 0 of every 4 KB page
// holds the page's number.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "GB.h"
#include "cheats.h"
#include "config.h"
#include "headless_host.h"
#include "palettes.h"
#include "support/test_support.h"

namespace {

// Each test starts from a zeroed flat image, a 64 KB cartridge image marked per page, default
// cartridge information, no cheats and palette scheme 0.
struct Memory : ::testing::Test {
    gb_system m;

    void SetUp() override {
        kivo_test::test_settings();
        options->video_gb_palette = 0;
        number_of_cheats = 0;
        headless_clear_messages();
        ASSERT_TRUE(m.init());
        std::memset(m.memory, 0, 0x10000);
        give_rom(0x10000);
        *m.rom_info = rom_info{};
        GB = &m;
    }
    void TearDown() override {
        number_of_cheats = 0;
        GB = nullptr;
    }
    // With rom_marks::per_page, byte 0 of each 4 KB page holds that page's number, which page_byte
    // checks.
    void give_rom(int bytes) { kivo_test::give_rom(m, bytes, kivo_test::rom_marks::per_page); }
    // Reads through the page table alone, with no dispatch and no cheat substitution.
    u8 page_byte(u16 a) const { return m.mem_map[a >> 12][a & 0xFFF]; }
    // True only when the whole 4 KB page starting at p lies within the buffer.
    bool inside(const u8* p, const u8* buffer, int size) const { return p >= buffer && p + 0x1000 <= buffer + size; }
};

// ---- page table ----

TEST_F(Memory, MonochromePageTable) {
    // A monochrome reset maps pages 0-7 to the cartridge image and pages 8-15 to the flat image at
    // the same offsets.
    m.mem_reset();
    for (int page = 0; page < 8; ++page) EXPECT_EQ(m.mem_map[page], m.rom + page * 0x1000) << page;
    for (int page = 8; page < 16; ++page) EXPECT_EQ(m.mem_map[page], m.memory + page * 0x1000) << page;
}

TEST_F(Memory, ColorPageTableUsesTheBankBuffers) {
    // In Color mode, video RAM pages 8-9 come from the bank buffer's bank 0 and page 13 from work
    // RAM bank 1, while pages 10 and 12 stay in the flat image.
    m.gbc_mode = 1;
    m.mem_reset();
    EXPECT_EQ(m.mem_map[8], m.vram_buf);
    EXPECT_EQ(m.mem_map[9], m.vram_buf + 0x1000);
    EXPECT_EQ(m.mem_map[13], m.wram_buf + 0x1000);
    EXPECT_EQ(m.mem_map[12], m.memory + 0xC000);
    EXPECT_EQ(m.mem_map[10], m.memory + 0xA000);
}

TEST_F(Memory, CartridgeRamBySizeCode) {
    const struct {
        int ram_size_code;
        bool from_cart_ram;
    } rows[] = {{0, false}, {1, false}, {2, false}, {3, true}, {4, true}, {5, true}};
    for (const auto& r : rows) {
        m.rom_info->ram_size_code = r.ram_size_code;
        m.mem_reset();
        EXPECT_EQ(m.mem_map[10], r.from_cart_ram ? m.cart_ram : m.memory + 0xA000) << r.ram_size_code;
        EXPECT_EQ(m.mem_map[11], r.from_cart_ram ? m.cart_ram + 0x1000 : m.memory + 0xB000) << r.ram_size_code;
    }
    // Cartridge RAM keeps what it holds across resets: 0xFF after init, or what was written.
    m.rom_info->ram_size_code = 3;
    m.cart_ram[0x0123] = 0x42;
    m.mem_reset();
    EXPECT_EQ(m.readmemory(0xA123), 0x42);
    EXPECT_EQ(m.readmemory(0xA124), 0xFF);
    // Under code 3, the read comes from cart_ram, which holds 0xFF there, not from the flat image.
    EXPECT_EQ(m.readmemory(0xBCCC), 0xFF);  // the flat image's 0xC9 is not what is mapped
}

TEST_F(Memory, FlatCartridgeRamResetValues) {
    const struct {
        int mapper_kind;
        u8 fill;
    } rows[] = {{2, 0x0F}, {1, 0xFF}, {0, 0xFF}, {6, 0xFF}};
    for (const auto& r : rows) {
        m.rom_info->mapper_kind = r.mapper_kind;
        m.mem_reset();
        EXPECT_EQ(m.readmemory(0xA000), r.fill) << r.mapper_kind;
        EXPECT_EQ(m.readmemory(0xBFFF), r.fill) << r.mapper_kind;
        EXPECT_EQ(m.readmemory(0xBCCB), r.fill) << r.mapper_kind;
        EXPECT_EQ(m.readmemory(0xBCCC), 0xC9) << r.mapper_kind;
    }
}

TEST_F(Memory, RomPagesStayInsideTheImageBuffer) {
    // A buffer that cannot back all eight pages (and no buffer at all): the pages it
    // does not hold read 0xFF from memory the machine owns.
    const struct {
        int bytes;
        int pages_from_rom;
    } rows[] = {{0x4000, 4}, {0x5800, 5}, {0x8000, 8}, {0, 0}};
    for (const auto& r : rows) {
        if (r.bytes) {
            give_rom(r.bytes);
        } else {
            // The image is freed and its size zeroed, so mem_reset has no image to map.
            delete[] m.rom;
            m.rom = nullptr;
            m.rom_buffer_size = 0;
        }
        m.mem_reset();
        for (int page = 0; page < 8; ++page) {
            const u16 a = static_cast<u16>(page * 0x1000);
            if (page < r.pages_from_rom) {
                EXPECT_EQ(m.mem_map[page], m.rom + a) << r.bytes << " page " << page;
                EXPECT_EQ(page_byte(a), page);
            } else {
                // Pages the buffer cannot back point into the flat image and read 0xFF at both
                // their first and last byte.
                EXPECT_TRUE(inside(m.mem_map[page], m.memory, 0x10000)) << r.bytes << " page " << page;
                EXPECT_EQ(page_byte(a), 0xFF);
                EXPECT_EQ(page_byte(static_cast<u16>(a + 0xFFF)), 0xFF);
            }
        }
    }
}

// The instruction stream's lookup (at) must find the same byte as the page table for every
// address, after any way of re-pointing pages, and the program counter's run past 0xFFFF must
// find pages 0 and 1 again.
TEST_F(Memory, TheStreamLookupAgreesWithThePageTableAfterEveryRemap) {
    const struct {
        const char* name;
        void (*remap)(gb_system&);
    } rows[] = {
        {"monochrome reset", [](gb_system& g) { g.mem_reset(); }},
        {"Color reset", [](gb_system& g) { g.gbc_mode = 1; g.mem_reset(); }},
        {"ROM bank 3", [](gb_system& g) { g.map_rom_bank(3 * 0x4000); }},
        {"multicart game at 32 KB", [](gb_system& g) { g.map_rom_game(0x8000); }},
        {"RAM bank", [](gb_system& g) { g.map_ram_bank(1); }},
        {"image replaced", [](gb_system& g) {
             // A 32 KB image of 0x5A replaces the 64 KB one through commit_image, after which the
             // page table has to be rebuilt.
             u8* image = new u8[0x8000];
             std::memset(image, 0x5A, 0x8000);
             g.commit_image(image, 0x8000, 0x8000);
         }},
    };
    for (const auto& r : rows) {
        r.remap(m);
        // For all 65536 addresses the stream lookup must give the same byte address as the page
        // table, not just the same value.
        for (unsigned a = 0; a < 0x10000; ++a)
            ASSERT_EQ(&m.mem_map.at(a), &m.mem_map[a >> 12][a & 0xFFF]) << r.name << " " << std::hex << a;
        // at accepts addresses up to 0x11FFF, and each must alias the address 0x10000 lower,
        // within pages 0 and 1.
        for (unsigned a = 0; a < 0x2000; ++a) ASSERT_EQ(&m.mem_map.at(0x10000 + a), &m.mem_map.at(a)) << r.name;
    }
}

// ---- reset values ----

TEST_F(Memory, ResetAreasAndRegisters) {
    // Filling everything with 0x5A first lets the test tell areas the reset writes from ones it
    // leaves alone.
    std::memset(m.memory, 0x5A, 0x10000);
    std::memset(m.bgp_shade, 2, 4);
    std::memset(m.obp0_shade, 2, 4);
    std::memset(m.obp1_shade, 2, 4);
    m.mem_reset();
    EXPECT_EQ(m.memory[0x8000], 0x00);
    EXPECT_EQ(m.memory[0x9FFF], 0x00);
    EXPECT_EQ(m.memory[0xC000], 0x00);
    // Work RAM is reset to 0 except at 0xC100, which gets 0xFF, while the bytes at 0xC000 and
    // 0xCFFF are 0.
    EXPECT_EQ(m.memory[0xC100], 0xFF);
    EXPECT_EQ(m.memory[0xCFFF], 0x00);
    EXPECT_EQ(m.memory[0xFE00], 0x00);
    EXPECT_EQ(m.memory[0xFE9F], 0x00);
    // OAM's 160 bytes are zeroed, and the unusable area from 0xFEA0 to 0xFEFF gets 0xFF.
    EXPECT_EQ(m.memory[0xFEA0], 0xFF);
    EXPECT_EQ(m.memory[0xFEFF], 0xFF);
    // Areas no reset writes keep their content.
    EXPECT_EQ(m.memory[0xD000], 0x5A);
    EXPECT_EQ(m.memory[0xE000], 0x5A);
    EXPECT_EQ(m.memory[0xFF80], 0x5A);
    EXPECT_EQ(m.memory[0xFF03], 0x5A);
    EXPECT_EQ(m.memory[0xFF30], 0x5A);
    EXPECT_EQ(m.memory[0xFF4C], 0x5A);

    const struct {
        u16 address;
        u8 value;
    } registers[] = {
        {0xFF00, 0xFF}, {0xFF01, 0x00}, {0xFF02, 0x00}, {0xFF04, 0x00}, {0xFF05, 0x00}, {0xFF06, 0x00},
        {0xFF07, 0x00}, {0xFF0F, 0xE1}, {0xFF10, 0x80}, {0xFF11, 0xBF}, {0xFF12, 0xF3}, {0xFF13, 0xFF},
        {0xFF14, 0xBF}, {0xFF15, 0xFF}, {0xFF16, 0x3F}, {0xFF17, 0x00}, {0xFF18, 0xFF}, {0xFF19, 0xBF},
        {0xFF1A, 0x7F}, {0xFF1B, 0xFF}, {0xFF1C, 0x9F}, {0xFF1D, 0xFF}, {0xFF1E, 0xBF}, {0xFF1F, 0xFF},
        {0xFF20, 0xFF}, {0xFF21, 0x00}, {0xFF22, 0x00}, {0xFF23, 0xBF}, {0xFF24, 0x77}, {0xFF25, 0xF3},
        {0xFF26, 0xF1}, {0xFF40, 0x91}, {0xFF41, 0x81}, {0xFF42, 0x00}, {0xFF43, 0x00}, {0xFF44, 0x00},
        {0xFF45, 0x00}, {0xFF46, 0x00}, {0xFF47, 0xFC}, {0xFF48, 0xFF}, {0xFF49, 0xFF}, {0xFF4A, 0x00},
        {0xFF4B, 0x00}, {0xFF4D, 0x00}, {0xFF4F, 0xFE}, {0xFF51, 0x00}, {0xFF55, 0x00}, {0xFF68, 0x00},
        {0xFF6B, 0x00}, {0xFF70, 0x00}, {0xFFFF, 0x00},
        {0xFF56, 0x5A}, {0xFF6C, 0x5A}, {0xFF75, 0x5A},  // Color-game registers untouched on a monochrome reset
    };
    for (const auto& r : registers) EXPECT_EQ(m.memory[r.address], r.value) << std::hex << r.address;

    EXPECT_EQ(m.bg_map_offset, 0x1800);
    EXPECT_EQ(m.win_map_offset, 0x1800);
    EXPECT_EQ(m.tile_data_offset, 0);
    // BGP 0xFC is 11 11 11 00, giving colour shades 0, 3, 3, 3; OBP0 and OBP1 0xFF give shade 3
    // for all four.
    const u8 bg[4] = {0, 3, 3, 3}, obj[4] = {3, 3, 3, 3};
    EXPECT_EQ(std::memcmp(m.bgp_shade, bg, 4), 0);
    EXPECT_EQ(std::memcmp(m.obp0_shade, obj, 4), 0);
    EXPECT_EQ(std::memcmp(m.obp1_shade, obj, 4), 0);
}

TEST_F(Memory, ResetBankingMembers) {
    m.mbc_mode = 1;
    m.ram_enabled = 1;
    m.rom_bank = 7;
    m.ram_bank = 3;
    m.wram_bank = 5;
    m.vram_bank = 1;
    m.bank_high = 2;
    m.bank_low = 9;
    m.rtc_mapped = 1;
    m.mem_reset();
    EXPECT_EQ(m.mbc_mode, 0);
    EXPECT_EQ(m.ram_enabled, 1);  // not a reset value: the constructor's 0 stands until a game changes it
    // ROM bank 1, RAM bank 0, work RAM bank 1, video RAM bank 0, bank_low 1, mbc_mode 0 and
    // rtc_mapped 0 are the values every reset sets.
    EXPECT_EQ(m.rom_bank, 1);
    EXPECT_EQ(m.ram_bank, 0);
    EXPECT_EQ(m.wram_bank, 1);
    EXPECT_EQ(m.vram_bank, 0);
    EXPECT_EQ(m.bank_high, 0);
    EXPECT_EQ(m.bank_low, 1);
    EXPECT_EQ(m.rtc_mapped, 0);
}

TEST_F(Memory, ColorGamePostBoot) {
    m.gbc_mode = 1;
    m.rom_info->gbc_feature = 1;
    std::memset(m.vram_buf, 0x33, 0x4000);
    m.hdma_source = 0x1234;
    m.hdma_dest = 0x9000;
    // For a Color game in Color mode, the reset also sets the post-boot registers, the DMA
    // addresses, white background colours, object colours from row 0 of the background table, and
    // a zeroed video RAM.
    m.mem_reset();
    const struct {
        u16 address;
        u8 value;
    } registers[] = {{0xFF44, 0x90}, {0xFF45, 0x00}, {0xFF41, 0x81}, {0xFF55, 0xFF}, {0xFF56, 0x02},
                     {0xFF68, 0xC0}, {0xFF6A, 0xC0}, {0xFF6C, 0xFE}, {0xFF72, 0x00}, {0xFF75, 0x8F},
                     {0xFF77, 0x00}};
    for (const auto& r : registers) EXPECT_EQ(m.memory[r.address], r.value) << std::hex << r.address;
    EXPECT_EQ(m.hdma_source, 0);
    EXPECT_EQ(m.hdma_dest, 0x8000);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(m.bg_palette[i], 0x7FFF) << i;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(m.obj_palette[i], GBC_DMGBG_palettes[0][i]) << i;
    for (int i = 0; i < 0x4000; ++i) ASSERT_EQ(m.vram_buf[i], 0) << i;

    // A monochrome game in Color mode gets none of it.
    m.rom_info->gbc_feature = 0;
    m.memory[0xFF56] = 0x5A;
    m.mem_reset();
    EXPECT_EQ(m.memory[0xFF44], 0x00);
    EXPECT_EQ(m.memory[0xFF56], 0x5A);
}

TEST_F(Memory, TwoTitlesKeepTheGreyBackgroundInColorMode) {
    const struct {
        const char* title;
        bool grey;
    } rows[] = {{"OS", true}, {"BUGS CC3 CRACK", true}, {"OS2", false}, {"BUGS CC3 CRAC", false}, {"", false}};
    for (const auto& r : rows) {
        *m.rom_info = rom_info{};
        std::memcpy(m.rom_info->title, r.title, std::strlen(r.title));
        m.rom_info->gbc_feature = 2;
        m.gbc_mode = 1;
        m.mem_reset();
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(m.bg_palette[i], r.grey ? GBC_DMGBG_palettes[0][i] : 0x7FFF) << r.title << " " << i;
        // Only background colours 0-3 change; colour 4 stays white in every row.
        EXPECT_EQ(m.bg_palette[4], 0x7FFF);
    }
    // A full 16-character title has no terminator and still compares safely.
    std::memcpy(m.rom_info->title, "ABCDEFGHIJKLMNOP", 16);
    m.mem_reset();
    EXPECT_EQ(m.bg_palette[0], 0x7FFF);
}

TEST_F(Memory, MonochromePalettesByScheme) {
    // Scheme 0 takes row 0 of the three Color tables; schemes 1-3 use a single table for the
    // background and both object palettes.
    const u16 row0[3][4] = {
        {GBC_DMGBG_palettes[0][0], GBC_DMGBG_palettes[0][1], GBC_DMGBG_palettes[0][2], GBC_DMGBG_palettes[0][3]},
        {GBC_DMGOBJ0_palettes[0][0], GBC_DMGOBJ0_palettes[0][1], GBC_DMGOBJ0_palettes[0][2], GBC_DMGOBJ0_palettes[0][3]},
        {GBC_DMGOBJ1_palettes[0][0], GBC_DMGOBJ1_palettes[0][1], GBC_DMGOBJ1_palettes[0][2], GBC_DMGOBJ1_palettes[0][3]},
    };
    const struct {
        int scheme;
        const u16* bg;
        const u16* obj0;
        const u16* obj1;
    } rows[] = {
        {0, row0[0], row0[1], row0[2]},
        {1, GB_palette_gray, GB_palette_gray, GB_palette_gray},
        {2, LCD_palette_brown, LCD_palette_brown, LCD_palette_brown},
        {3, LCD_palette_green, LCD_palette_green, LCD_palette_green},
    };
    for (const auto& r : rows) {
        options->video_gb_palette = r.scheme;
        m.mem_reset();
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(m.bg_palette[i], r.bg[i]) << "scheme " << r.scheme;
            EXPECT_EQ(m.obj_palette[i], r.obj0[i]) << "scheme " << r.scheme;
            // obj_palette[0-3] is object palette 0 and obj_palette[4-7] is object palette 1.
            EXPECT_EQ(m.obj_palette[4 + i], r.obj1[i]) << "scheme " << r.scheme;
        }
    }
    // An unknown scheme leaves the palettes as they were.
    for (u16& c : m.bg_palette) c = 0x1234;
    options->video_gb_palette = 7;
    m.mem_reset();
    EXPECT_EQ(m.bg_palette[0], 0x1234);
    // options is shared by every test, so the scheme is set back to 0.
    options->video_gb_palette = 0;
}

TEST_F(Memory, MonochromeGameInColorModeGetsRowOneWhateverTheScheme) {
    options->video_gb_palette = 2;
    // gbc_feature is 0 from SetUp, so this is a monochrome game in Color mode, which takes row 1
    // of the Color tables even under scheme 2.
    m.gbc_mode = 1;
    m.mem_reset();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(m.bg_palette[i], GBC_DMGBG_palettes[1][i]);
        EXPECT_EQ(m.obj_palette[i], GBC_DMGOBJ0_palettes[1][i]);
        EXPECT_EQ(m.obj_palette[4 + i], GBC_DMGOBJ1_palettes[1][i]);
    }
    options->video_gb_palette = 0;
}

TEST_F(Memory, MemoryVariablesReset) {
    m.multicart_counter = 3;
    m.camera_mapped = 1;
    m.rtc_latch_toggle = 1;
    m.rtc = {1, 2, 3, 4, 5, 6, 7};
    m.rtc_latched = {9, 9, 9, 9, 9, 9, 9};
    m.tama_register = m.tama_reg4 = m.tama_reg5 = m.tama_reg6 = m.tama_reg7 = 5;
    m.tama_last_seconds = 5;
    m.tama_write_count = m.tama_month = m.tama_time_flags = 5;
    m.huc3_access = 0;
    m.huc3_out = 0;
    m.huc3_mode = 4;
    m.rumble_counter = 6;
    const time_t before = time(nullptr);
    // The reset clears the multicart counter, the camera and latch flags, the clock and all the
    // tama fields, and sets huc3_access to 2 and huc3_out to 1; rtc_latched, huc3_mode and
    // rumble_counter keep their values.
    m.memory_variables_reset();
    EXPECT_EQ(m.multicart_counter, 0);
    EXPECT_EQ(m.camera_mapped, 0);
    EXPECT_EQ(m.rtc_latch_toggle, 0);
    EXPECT_EQ(m.rtc.seconds + m.rtc.minutes + m.rtc.hours + m.rtc.days + m.rtc.control, 0);
    // The clock's selected_register is set to 8, and last_time comes from the host clock, so it is
    // no earlier than before.
    EXPECT_EQ(m.rtc.selected_register, 8);
    EXPECT_GE(m.rtc.last_time, static_cast<int32_t>(before));
    EXPECT_EQ(m.rtc_latched.seconds, 9);
    EXPECT_EQ(m.tama_register + m.tama_reg4 + m.tama_reg5 + m.tama_reg6 + m.tama_reg7 + m.tama_last_seconds +
                  m.tama_write_count + m.tama_month + m.tama_time_flags,
              0);
    EXPECT_EQ(m.huc3_access, 2);
    EXPECT_EQ(m.huc3_out, 1);
    EXPECT_EQ(m.huc3_mode, 4);
    EXPECT_EQ(m.rumble_counter, 6);

    // The clock restarts from the cartridge clocks' host time, which tests can set.
    const auto real_clock = clock_time_source;
    // The real source is restored before the check, so a failure still leaves later tests with the
    // host clock.
    clock_time_source = [] { return static_cast<time_t>(123456789); };
    m.memory_variables_reset();
    clock_time_source = real_clock;
    EXPECT_EQ(m.rtc.last_time, 123456789);
}

// ---- echo areas and dispatch ----

TEST_F(Memory, EchoAreaMirrorsWorkRam) {
    m.mem_reset();
    // Work RAM 0xC000-0xDDFF and its echo 0xE000-0xFDFF mirror each other in both directions,
    // 0x2000 apart.
    m.writememory(0xC123, 0x11);
    EXPECT_EQ(m.memory[0xC123], 0x11);
    EXPECT_EQ(m.memory[0xE123], 0x11);
    m.writememory(0xE456, 0x22);
    EXPECT_EQ(m.memory[0xC456], 0x22);
    EXPECT_EQ(m.memory[0xE456], 0x22);
    m.writememory(0xFDFF, 0x33);
    EXPECT_EQ(m.memory[0xDDFF], 0x33);
    EXPECT_EQ(m.readmemory(0xFDFF), 0x33);
    m.writememory(0xFE00, 0x44);  // OAM: no echo
    EXPECT_EQ(m.memory[0xFE00], 0x44);
    // A write to 0xFE00 is OAM, not echo, so 0xDE00 stays 0; likewise a write to 0xDE00 lies past
    // the mirrored range and leaves OAM alone.
    EXPECT_EQ(m.memory[0xDE00], 0x00);
    m.writememory(0xDE00, 0x55);  // past the mirrored range
    EXPECT_EQ(m.memory[0xFE00], 0x44);
    EXPECT_EQ(m.readmemory(0xDE00), 0x55);
}

TEST_F(Memory, EchoFollowsTheWorkRamBankOnColor) {
    m.gbc_mode = 1;
    m.mem_reset();
    // Page 13 is re-pointed directly, as an SVBK write would, so the test covers only the
    // dispatch.
    m.mem_map.set(13, m.wram_buf + 3 * 0x1000);  // SVBK = 3
    m.writememory(0xD000, 0x77);
    EXPECT_EQ(m.wram_buf[3 * 0x1000], 0x77);
    EXPECT_EQ(m.memory[0xF000], 0x77);
    m.writememory(0xF001, 0x78);
    EXPECT_EQ(m.wram_buf[3 * 0x1000 + 1], 0x78);
    m.mem_map.set(13, m.wram_buf + 5 * 0x1000);  // SVBK = 5
    // The echo reads the flat image, which kept the last byte written there, while 0xD000 now
    // reads bank 5.
    EXPECT_EQ(m.readmemory(0xF000), 0x77);   // the echo shows the last byte written, not bank 5
    EXPECT_EQ(m.readmemory(0xD000), 0x00);
}

TEST_F(Memory, PlainAreasReadAndWriteThroughThePageTable) {
    m.gbc_mode = 1;
    m.mem_reset();
    // Pages 8 and 9 are pointed at video RAM bank 1 directly, as a VBK write would.
    m.mem_map.set(8, m.vram_buf + 0x2000);  // VBK = 1
    m.mem_map.set(9, m.vram_buf + 0x3000);
    m.writememory(0x8001, 0x12);
    m.writememory(0x9FFF, 0x34);
    EXPECT_EQ(m.vram_buf[0x2001], 0x12);
    EXPECT_EQ(m.vram_buf[0x3FFF], 0x34);
    EXPECT_EQ(m.readmemory(0x8001), 0x12);
    EXPECT_EQ(m.readmemory(0x4000), 4);  // ROM page 4 of the synthetic image
    EXPECT_EQ(m.readmemory(0x0000), 0);
    // A write below 0x8000 goes to the mapper handler, so rom[0] keeps its page mark 0.
    m.writememory(0x0000, 0x99);  // a mapper register, never a store
    EXPECT_EQ(m.rom[0], 0);
    m.writememory(0xFF80, 0x5E);  // high RAM
    EXPECT_EQ(m.readmemory(0xFF80), 0x5E);
}

TEST_F(Memory, WriteMapperOutOfRangeActsAsDefault) {
    m.mem_reset();
    for (int selector : {0, 15, 99, -1}) {
        m.write_mapper = selector;
        // fit_mapper_handlers must run after write_mapper changes; with selectors 0, 15, 99 and -1
        // alike, the writes below behave as under the default mapper.
        m.fit_mapper_handlers();
        m.writememory(0xA010, static_cast<u8>(selector & 0xFF));
        EXPECT_EQ(m.memory[0xA010], static_cast<u8>(selector & 0xFF)) << selector;
        m.writememory(0x2000, 0x05);
        // The ROM byte at 0x2000 keeps page 2's mark, so the write to 0x2000 changed no image
        // byte.
        EXPECT_EQ(m.rom[0x2000], 2) << selector;
    }
}

// ---- cheats ----

using kivo_test::add_cheat_record;

// Cheat tests reuse the Memory fixture unchanged, and TearDown clears the cheat list.
struct Cheats : Memory {};

TEST_F(Cheats, ReadsSeeTheFirstMatchingCheat) {
    m.mem_reset();
    m.memory[0xC200] = 0x10;
    // This record compares against 0x11; with 0x10 stored its compare fails, so the read goes on
    // to the next record.
    add_cheat_record(0xC200, 0x20, 1, 0x11);  // compare fails
    add_cheat_record(0xC200, 0x30);           // first match
    add_cheat_record(0xC200, 0x40);
    EXPECT_EQ(m.readmemory(0xC200), 0x30);
    EXPECT_EQ(m.readmemory(0xC201), 0x00);
    // Cheats change only what a read returns; the stored byte stays 0x10.
    EXPECT_EQ(m.memory[0xC200], 0x10);
    m.memory[0xC200] = 0x11;
    // With 0x11 stored, the first record's compare now holds, and it decides the read ahead of the
    // later ones.
    EXPECT_EQ(m.readmemory(0xC200), 0x20);
    // A cheat whose value equals the stored byte still decides the read.
    number_of_cheats = 0;
    // Page 1's mark is also 1, so this cheat returns the stored value.
    add_cheat_record(0x1000, 1);
    EXPECT_EQ(m.readmemory(0x1000), 1);
    number_of_cheats = 0;
    EXPECT_EQ(m.readmemory(0xC200), 0x11);
}

TEST_F(Cheats, CompareOnARegisterUsesTheStoredByte) {
    m.mem_reset();
    // The compare value is checked against the stored LY byte, so the cheat applies only while LY
    // holds 0x90.
    add_cheat_record(0xFF44, 0x99, 1, 0x90);
    m.memory[0xFF44] = 0x8F;
    EXPECT_NE(m.readmemory(0xFF44), 0x99);
    m.memory[0xFF44] = 0x90;
    EXPECT_EQ(m.readmemory(0xFF44), 0x99);
    EXPECT_EQ(m.memory[0xFF44], 0x90);
}

}  // namespace
