// Save states: the file layout byte for byte, round trips of every block, and loads that are
// refused whole (wrong size, values the machine cannot hold, a missing file) leaving the machine
// exactly as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "GB.h"
#include "SGB.h"
#include "config.h"
#include "headless_host.h"
#include "headless_sound.h"
#include "host.h"
#include "palettes.h"
#include "support/sgb_border_cartridge.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

using kivo_test::read_file;
using kivo_test::write_file;
using kivo_test::le32;
using kivo_test::put_le32;

struct game_kind {
    const char* name;
    int gbc_mode;
    int gbc_feature;
    int ram_code;
    bool rtc;
    int mapper_kind;
    bool sgb;
    size_t file_bytes;
};

// The sizes the layout gives, block by block.
const game_kind kinds[] = {
    {"monochrome, 8 KB RAM", 0, 0, 2, false, KIND_MBC1, false, 36070},
    {"Color game, 32 KB RAM and a clock", 1, 1, 3, true, KIND_MBC3, false, 36069 + 49280 + 32768 + 48 + 1},
    {"Super Game Boy, 8 KB RAM", 0, 0, 2, false, KIND_MBC1, true, 36069 + 1 + 145992},
    {"HuC3, 32 KB RAM", 0, 0, 3, false, KIND_HUC3, false, 36069 + 32768 + 20 + 1},
    {"MBC7", 0, 0, 0, false, KIND_MBC7, false, 36069 + 48 + 1},
    {"TAMA5", 0, 0, 0, false, KIND_TAMA5, false, 36069 + 4 + 1 + 53},
    {"monochrome game on Color hardware", 1, 0, 0, false, KIND_MBC1, false, 36070 + 49280 + 1},  // its Color flag last
};

struct SaveState : ::testing::Test {
    fs::path dir;
    gb_system m;
    gb_system* saved_gb1 = nullptr;
    void (*saved_draw_border)() = nullptr;
    static inline int borders_drawn = 0;
    static void count_border() { ++borders_drawn; }

    void SetUp() override {
        kivo_test::test_settings();
        char pattern[] = "/tmp/kivo_state_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        options->state_directory = dir.string();
        ASSERT_TRUE(m.init());
        ASSERT_TRUE(sgb_init());
        kivo_test::give_rom(m, 0x40000, kivo_test::rom_marks::per_bank);  // 16 banks
        std::snprintf(m.rom_name, sizeof m.rom_name, "game");
        m.rom_loaded = 1;
        saved_gb1 = GB1;
        GB1 = GB = &m;
        multiple_gb = 0;
        sgb_mode = 0;
        state_slot = 3;
        saved_draw_border = draw_border;
        draw_border = count_border;
        borders_drawn = 0;
        set_kind(kinds[0]);
    }
    void TearDown() override {
        draw_border = saved_draw_border;
        GB1 = saved_gb1;
        GB = nullptr;
        sgb_mode = 0;
        sgb_end();
        options->state_directory.clear();
        fs::remove_all(dir);
    }

    void set_kind(const game_kind& k) {
        m.rom_info->gbc_feature = k.gbc_feature;
        m.rom_info->ram_size_code = k.ram_code;
        m.rom_info->has_rtc = k.rtc;
        m.rom_info->mapper_kind = k.mapper_kind;
        m.write_mapper = k.mapper_kind == KIND_MBC1 ? MAPPER_MBC1 : MAPPER_PLAIN;
        m.gbc_mode = k.gbc_mode;
        m.mem_reset();
        sgb_mode = k.sgb ? 1 : 0;
        if (k.sgb) sgb_reset();
    }
    fs::path slot(int n) const { return dir / ("game.st" + std::to_string(n)); }
    std::string message() const { return dx_message; }

    // Everything a load could change, as the machine itself would write it.
    std::vector<u8> fingerprint() {
        const int slot_before = state_slot;
        state_slot = 9;
        EXPECT_TRUE(m.save_state());
        state_slot = slot_before;
        std::vector<u8> bytes = read_file(slot(9));
        fs::remove(slot(9));
        for (u8* page : m.mem_map) {
            const auto v = reinterpret_cast<uintptr_t>(page);
            for (size_t i = 0; i < sizeof v; ++i) bytes.push_back(static_cast<u8>(v >> (8 * i)));
        }
        bytes.insert(bytes.end(), m.vram_buf, m.vram_buf + 0x4000);
        bytes.insert(bytes.end(), m.wram_buf, m.wram_buf + 0x8000);
        return bytes;
    }

    // A load that must be refused: the message says so and nothing changed.
    void expect_refused(const std::vector<u8>& file, const char* why) {
        write_file(slot(3), file);
        const std::vector<u8> before = fingerprint();
        const int sgb_before = sgb_mode;
        EXPECT_FALSE(m.load_state()) << why;
        EXPECT_EQ(message(), "Load from slot 3 failed!") << why;
        EXPECT_EQ(message_time, 40);
        EXPECT_EQ(sgb_mode, sgb_before) << why;
        EXPECT_TRUE(fingerprint() == before) << why << ": the machine changed";
    }
};

TEST_F(SaveState, FileSizesFollowTheBlocksOfTheGame) {
    for (const game_kind& k : kinds) {
        set_kind(k);
        ASSERT_TRUE(m.save_state()) << k.name;
        EXPECT_EQ(message(), "Save to slot 3 OK!");
        EXPECT_EQ(message_time, 40);
        EXPECT_EQ(fs::file_size(slot(3)), k.file_bytes) << k.name;
        // Each loads back, and a second save gives the same bytes.
        const std::vector<u8> first = read_file(slot(3));
        ASSERT_TRUE(m.load_state()) << k.name;
        EXPECT_EQ(message(), "Load from slot 3 OK!");
        ASSERT_TRUE(m.save_state());
        EXPECT_TRUE(read_file(slot(3)) == first) << k.name;
    }
}

TEST_F(SaveState, CommonPartStandsAtItsOffsets) {
    m.reg_sp = 0xFFFE;
    m.reg_pc = 0x0150;
    m.reg_a = 0x12;
    m.reg_h = 0x34;
    m.halt_state = HALT_HALTED;
    m.div_counter = -5;
    m.rom_bank = 7;
    m.bank_high = 0x0102;
    m.bank_low = 0x0304;
    m.rtc_mapped = 1;
    m.sound_sample_index = 100;
    m.ch4_env_period = 0x11223344;
    m.button_start = 0;
    m.window_line = 77;
    m.obp1_shade[3] = 2;
    m.memory[0x8000] = 0xAB;
    m.memory[0xFFFF] = 0x1F;
    m.channel_samples[3][734] = -3;
    ASSERT_TRUE(m.save_state());
    const std::vector<u8> b = read_file(slot(3));
    ASSERT_EQ(b.size(), 36070u);
    EXPECT_EQ(b[1], 0x12);
    EXPECT_EQ(b[8], 0x34);
    EXPECT_EQ((std::vector<u8>(b.begin() + 9, b.begin() + 13)), (std::vector<u8>{0xFE, 0xFF, 0x50, 0x01}));
    EXPECT_EQ(b[14], 2);
    EXPECT_EQ(le32(b, 21), static_cast<u32>(-5));
    EXPECT_EQ(le32(b, 69), 7u);
    EXPECT_EQ((std::vector<u8>(b.begin() + 93, b.begin() + 101)),
              (std::vector<u8>{0x02, 0x01, 0x04, 0x03, 0x04, 0x03, 0x01, 0x00}));
    EXPECT_EQ(le32(b, 105), 100u);
    EXPECT_EQ(le32(b, 301), 0x11223344u);
    EXPECT_EQ(le32(b, 333), 0u);
    EXPECT_EQ(le32(b, 345), 77u);
    EXPECT_EQ(b[360], 2);
    EXPECT_EQ(b[361], 0xAB);
    EXPECT_EQ(b[361 + 0x7FFF], 0x1F);
    EXPECT_EQ(static_cast<s8>(b[33129 + 3 * 735 + 734]), -3);
    EXPECT_EQ(b[36069], 0xFF);
}

TEST_F(SaveState, LoadRestoresTheMachineAndWhatFollowsFromIt) {
    set_kind(kinds[1]);  // Color, 32 KB RAM, clock
    m.reg_pc = 0x4321;
    m.rom_bank = 5;
    m.ram_bank = 2;
    m.vram_bank = 1;
    m.wram_bank = 6;
    m.sound_sample_index = 200;
    m.memory[0xFF11] = 0xC0;  // duty 3
    m.memory[0xFF16] = 0x40;  // duty 1
    m.sound_nr51 = 0x12;      // channel 1 to the first value of a pair, channel 2 to the second
    m.so1_volume = 1;
    m.so2_volume = 2;
    m.memory[REG_LCDC] = 0x91 | 0x08 | 0x40;
    m.vram_buf[0x2000] = 0x5A;
    m.wram_buf[6 * 0x1000] = 0xA5;
    m.cart_ram[2 * 0x2000 + 1] = 0x77;
    m.bg_palette[31] = 0x7C1F;
    m.rtc.days = 300;
    m.rtc_latched.hours = 13;
    ASSERT_TRUE(m.save_state());

    m.reg_pc = 0;
    m.rom_bank = 1;
    m.ram_bank = 0;
    m.vram_bank = 0;
    m.wram_bank = 1;
    m.vram_buf[0x2000] = 0;
    m.wram_buf[6 * 0x1000] = 0;
    m.cart_ram[2 * 0x2000 + 1] = 0;
    m.bg_palette[31] = 0;
    m.rtc = {};
    m.rtc_latched = {};
    m.memory[REG_LCDC] = 0x91;
    m.sound_register(REG_NR50, 0x77);
    m.sound_register(REG_NR51, 0xFF);
    ASSERT_TRUE(m.load_state());

    EXPECT_EQ(m.reg_pc, 0x4321);
    EXPECT_EQ(m.mem_map[4][0], 5) << "pages 4-7 show bank 5";
    EXPECT_EQ(m.mem_map[8], m.vram_buf + 0x2000);
    EXPECT_EQ(m.mem_map[9], m.vram_buf + 0x3000);
    EXPECT_EQ(m.mem_map[13], m.wram_buf + 6 * 0x1000);
    EXPECT_EQ(m.mem_map[10], m.cart_ram + 2 * 0x2000);
    EXPECT_EQ(m.mem_map[8][0], 0x5A);
    EXPECT_EQ(m.mem_map[13][0], 0xA5);
    EXPECT_EQ(m.mem_map[10][1], 0x77);
    EXPECT_EQ(m.bg_palette[31], 0x7C1F);
    EXPECT_EQ(m.rtc.days, 300);
    EXPECT_EQ(m.rtc_latched.hours, 13);
    EXPECT_EQ(m.sound_buffer_pos, 400);
    EXPECT_EQ(m.ch1_duty, sound_wave_pattern[3]);
    EXPECT_EQ(m.ch2_duty, sound_wave_pattern[1]);
    // The mix routes and scales by the loaded NR50 and NR51, not by the values written before.
    options->sound_lowpass = 0;
    options->sound_volume = 1;
    options->sound_reverse_stereo = false;
    sound_enable = 0x0F;
    for (int ch = 0; ch < 4; ++ch) m.channel_samples[ch][200] = static_cast<s8>(ch + 1);
    m.sound_mix();
    EXPECT_EQ(m.sound_buffer[400], 1 * 1 * 60);
    EXPECT_EQ(m.sound_buffer[401], 2 * 2 * 60);
    EXPECT_EQ(m.bg_map_offset, 0x1C00);
    EXPECT_EQ(m.win_map_offset, 0x1C00);
    EXPECT_EQ(m.tile_data_offset, 0);
}

// Whether the pairs to come are silent is derived from the channels, not saved: after a load the
// sound follows the loaded channels, whatever the machine held before.
TEST_F(SaveState, SoundAfterALoadFollowsTheLoadedChannels) {
    set_kind(kinds[0]);
    headless_sound_reset();
    ASSERT_TRUE(headless_sound_open(false));
    options->sound_on = 1;
    options->sound_lowpass = 0;
    sound_enable = 0x0F;
    current_gb = 1;
    const auto tone = [this] {
        m.sound_register(REG_NR52, 0x80);
        m.sound_register(REG_NR50, 0x77);
        m.sound_register(REG_NR51, 0xFF);
        m.sound_register(REG_NR12, 0xF0);
        m.sound_register(REG_NR14, 0x87);  // f = 2047: a constant level
    };
    struct Row {
        const char* name;
        bool saved_sounding;  // the state saved while a tone sounds, else with the master off
    };
    const Row rows[] = {{"saved sounding, loaded over silence", true}, {"saved silent, loaded over a tone", false}};
    for (const Row& r : rows) {
        m.sound_sample_index = 10;
        if (r.saved_sounding)
            tone();
        else
            m.sound_register(REG_NR52, 0x00);
        ASSERT_TRUE(m.save_state()) << r.name;
        if (r.saved_sounding)
            m.sound_register(REG_NR52, 0x00);
        else
            tone();
        m.sound_event();  // what the machine held before the load
        ASSERT_TRUE(m.load_state()) << r.name;
        m.channel_samples[0][10] = 5;
        m.sound_event();
        EXPECT_EQ(m.sound_buffer[20] != 0, r.saved_sounding) << r.name;
        EXPECT_EQ(m.channel_samples[0][10], r.saved_sounding ? 15 : 5) << r.name;
    }
    headless_sound_close();
    headless_sound_reset();
}

TEST_F(SaveState, MonochromeGameOnColorHardwareKeepsItsColorMemory) {
    set_kind(kinds[6]);
    m.vram_buf[0x10] = 0x11;
    m.wram_buf[0x7FFF] = 0x22;
    m.obj_palette[0] = 0x1234;
    ASSERT_TRUE(m.save_state());
    const std::vector<u8> with_extra = read_file(slot(3));
    m.vram_buf[0x10] = 0;
    m.wram_buf[0x7FFF] = 0;
    m.obj_palette[0] = 0;
    ASSERT_TRUE(m.load_state());
    EXPECT_EQ(m.vram_buf[0x10], 0x11);
    EXPECT_EQ(m.wram_buf[0x7FFF], 0x22);
    EXPECT_EQ(m.obj_palette[0], 0x1234);

    // A file without the extra block and the flag is that file cut short: refused.
    expect_refused(std::vector<u8>(with_extra.begin(), with_extra.begin() + 36070), "no extra block");
}

TEST_F(SaveState, SuperGameBoyBlock) {
    set_kind(kinds[2]);
    sgb_palette[5] = 0x1357;
    sgb_ATF[359] = 3;
    sgb_border_buffer[256 * 224 - 1] = 0x2468;
    sgb_mask = 2;
    ASSERT_TRUE(m.save_state());
    const std::vector<u8> with_sgb = read_file(slot(3));
    EXPECT_EQ(with_sgb[36069], 1);

    sgb_palette[5] = 0;
    sgb_ATF[359] = 0;
    sgb_border_buffer[256 * 224 - 1] = 0;
    sgb_mask = 0;
    sgb_mode = 0;
    ASSERT_TRUE(m.load_state());
    EXPECT_EQ(sgb_mode, 1);
    EXPECT_EQ(sgb_palette[5], 0x1357);
    EXPECT_EQ(sgb_ATF[359], 3);
    EXPECT_EQ(sgb_border_buffer[256 * 224 - 1], 0x2468);
    EXPECT_EQ(sgb_mask, 2);
    EXPECT_EQ(borders_drawn, 1) << "the restored border is shown";

    // A file without the block, loaded in Super Game Boy mode, leaves that state alone.
    set_kind(kinds[0]);
    ASSERT_TRUE(m.save_state());
    sgb_mode = 1;
    ASSERT_TRUE(m.load_state());
    EXPECT_EQ(sgb_mode, 1);
    EXPECT_EQ(sgb_palette[5], 0x1357);

    // Linked machines never run as Super Game Boys: the block is passed over.
    write_file(slot(3), with_sgb);
    sgb_mode = 0;
    sgb_palette[5] = 0;
    multiple_gb = 1;
    ASSERT_TRUE(m.load_state());
    multiple_gb = 0;
    EXPECT_EQ(sgb_mode, 0);
    EXPECT_EQ(sgb_palette[5], 0);
}

// A file cut anywhere is refused whole, for every kind of game: no shorter file passes for one
// without the marker, for the other layout of a monochrome game on Color hardware or for an older
// form of it, and the running game stays exactly as it was. Each kind's lengths are shared out
// over a few cases (every cut_shards-th length each), so that the cases, each reading the file
// at its lengths, run side by side.
constexpr size_t cut_shards = 4;
struct EveryCut : SaveState, ::testing::WithParamInterface<std::tuple<game_kind, size_t>> {};

TEST_P(EveryCut, IsRefused) {
    const game_kind& k = std::get<0>(GetParam());
    const size_t shard = std::get<1>(GetParam());
    set_kind(k);
    // Bytes that could pass for a marker or a Color flag wherever a cut makes them stand.
    for (size_t i = 0; i < 0x4000; ++i) m.vram_buf[i] = static_cast<u8>(i & 1 ? 0xFF : 0x01);
    std::memset(m.wram_buf, 0xFF, 0x8000);
    ASSERT_TRUE(m.save_state());
    const std::vector<u8> whole = read_file(slot(3));
    ASSERT_EQ(whole.size(), k.file_bytes);
    const std::vector<u8> before = fingerprint();
    const int sgb_before = sgb_mode;

    std::vector<size_t> loaded;
    bool messages_right = true;
    for (size_t n = whole.size(); n-- > 0;) {
        if (n % cut_shards != shard) continue;
        ASSERT_EQ(truncate(slot(3).c_str(), static_cast<off_t>(n)), 0);
        if (m.load_state()) loaded.push_back(n);
        messages_right = messages_right && message() == "Load from slot 3 failed!";
    }
    EXPECT_TRUE(loaded.empty()) << loaded.size() << " cut lengths loaded, the longest "
                                << (loaded.empty() ? 0 : loaded.front()) << " of " << whole.size() << " bytes";
    EXPECT_TRUE(messages_right) << "each refused load says so";
    EXPECT_EQ(sgb_mode, sgb_before);
    EXPECT_TRUE(fingerprint() == before) << "the machine changed";

    write_file(slot(3), whole);
    EXPECT_TRUE(m.load_state()) << "the whole file loads";
}

std::vector<game_kind> every_kind() {
    std::vector<game_kind> all(std::begin(kinds), std::end(kinds));
    // A Super Game Boy game on Color hardware with the border, before its switch to Color mode.
    all.push_back({"Super Game Boy game on Color hardware", 1, 0, 0, false, KIND_MBC1, true,
                   36069 + 1 + 145992 + 49280 + 1});
    return all;
}

INSTANTIATE_TEST_SUITE_P(OfEveryKindOfState, EveryCut,
                         ::testing::Combine(::testing::ValuesIn(every_kind()), ::testing::Range<size_t>(0, cut_shards)),
                         [](const ::testing::TestParamInfo<EveryCut::ParamType>& info) {
                             std::string name;
                             for (const char* c = std::get<0>(info.param).name; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name + "_lengths" + std::to_string(std::get<1>(info.param)) + "of" +
                                    std::to_string(cut_shards);
                         });

TEST_F(SaveState, TamaClockBlockFollowsTheMarker) {
    set_kind(kinds[5]);
    m.tama_register = 6;
    m.rtc.minutes = 59;
    m.tama_last_seconds = 17;
    m.tama_time_flags = 3;
    ASSERT_TRUE(m.save_state());
    const std::vector<u8> b = read_file(slot(3));
    EXPECT_EQ(le32(b, 36069), 6u);
    EXPECT_EQ(b[36073], 0xFF);
    EXPECT_EQ(le32(b, 36074 + 4), 59u);
    EXPECT_EQ(b[36074 + 24], 17);
    m.tama_register = 0;
    m.rtc.minutes = 0;
    m.tama_last_seconds = 0;
    m.tama_time_flags = 0;
    ASSERT_TRUE(m.load_state());
    EXPECT_EQ(m.tama_register, 6);
    EXPECT_EQ(m.rtc.minutes, 59);
    EXPECT_EQ(m.tama_last_seconds, 17);
    EXPECT_EQ(m.tama_time_flags, 3);
}

TEST_F(SaveState, MissingFileFailsAndChangesNothing) {
    const std::vector<u8> before = fingerprint();
    EXPECT_FALSE(m.load_state());
    EXPECT_EQ(message(), "Load from slot 3 failed!");
    EXPECT_EQ(message_time, 40);
    EXPECT_TRUE(fingerprint() == before);
}

TEST_F(SaveState, DamagedFilesAreRefusedWhole) {
    set_kind(kinds[1]);
    ASSERT_TRUE(m.save_state());
    const std::vector<u8> good = read_file(slot(3));
    const size_t sgb_at = 36069 + 49280 + 32768 + 48;

    struct poke {
        const char* why;
        size_t at;
        int bytes;  // 1 or 4
        u32 value;
    };
    const poke pokes[] = {
        {"Color mode 2", 0, 1, 2},
        {"halt state 7", 14, 1, 7},
        {"IME 2", 13, 1, 2},
        {"timer period 3", 21 + 12, 4, 3},
        {"HDMA destination outside video RAM", 21 + 40, 4, 0xA000},
        {"ROM bank past every mapper's reach", 69, 4, 512},
        {"negative ROM bank", 69, 4, 0xFFFFFFFF},
        {"RAM bank 16", 73, 4, 16},
        {"work RAM bank 8", 77, 4, 8},
        {"video RAM bank 2", 81, 4, 2},
        {"sample index 735", 105, 4, 735},
        {"sweep shift 40", 157, 4, 40},
        {"volume 16", 161, 4, 16},
        {"window line 200", 345, 4, 200},
        {"shade 4", 349, 1, 4},
        {"LY 154", 361 + 0x7F44, 1, 154},
        {"marker 7", sgb_at, 1, 7},
    };
    for (const poke& p : pokes) {
        std::vector<u8> bad = good;
        if (p.bytes == 1)
            bad[p.at] = static_cast<u8>(p.value);
        else
            put_le32(bad, p.at, p.value);
        expect_refused(bad, p.why);
    }

    std::vector<u8> cut = good;
    cut.resize(good.size() - 1000);
    expect_refused(cut, "a file cut inside the cartridge RAM");
    std::vector<u8> longer = good;
    longer.push_back(0);
    expect_refused(longer, "a file with a byte too many");
    expect_refused({}, "an empty file");
    expect_refused(std::vector<u8>(500, 0), "a file shorter than the common part");
}

TEST_F(SaveState, SuperGameBoyCountersAreChecked) {
    set_kind(kinds[2]);
    ASSERT_TRUE(m.save_state());
    const std::vector<u8> good = read_file(slot(3));
    const size_t block = 36069;
    const struct {
        const char* why;
        size_t field;
        u32 value;
    } pokes[] = {
        {"bits 129", 1, 129}, {"packets 8", 2, 8}, {"state 3", 3, 3}, {"index 17", 4, 17}, {"mask 4", 9, 4},
    };
    for (const auto& p : pokes) {
        std::vector<u8> bad = good;
        put_le32(bad, block + 1 + 4 * p.field, p.value);
        expect_refused(bad, p.why);
    }
}

// A state carried from one hardware setting to the other: every page the mode decides follows the
// loaded mode, and a monochrome state takes the user's scheme for its palettes.
TEST_F(SaveState, LoadIntoTheOtherModeRebuildsEveryPage) {
    set_kind(kinds[1]);
    m.gbc_mode = 0;  // a Color game run on Game Boy hardware
    m.mem_reset();
    m.memory[0x8000] = 0x12;
    m.memory[0xD000] = 0x34;
    ASSERT_TRUE(m.save_state());
    const std::vector<u8> monochrome = read_file(slot(3));

    m.gbc_mode = 1;  // the same game in Color mode
    m.mem_reset();
    ASSERT_EQ(m.mem_map[8], m.vram_buf);
    for (u16& entry : m.bg_palette) entry = 0x7FFF;
    ASSERT_TRUE(m.load_state());
    EXPECT_EQ(m.gbc_mode, 0);
    EXPECT_EQ(m.mem_map[8], m.memory + 0x8000);
    EXPECT_EQ(m.mem_map[9], m.memory + 0x9000);
    EXPECT_EQ(m.mem_map[13], m.memory + 0xD000);
    EXPECT_EQ(m.readmemory(0x8000), 0x12);
    EXPECT_EQ(m.readmemory(0xD000), 0x34);
    EXPECT_EQ(m.bg_palette[0], GBC_DMGBG_palettes[0][0]) << "the scheme's colours, not the Color ones";

    // And back: a Color state into a machine that runs the game on Game Boy hardware.
    m.gbc_mode = 1;
    m.mem_reset();
    m.vram_bank = 1;
    m.wram_bank = 5;
    m.vram_buf[0x2000] = 0x56;
    m.wram_buf[0x5000] = 0x78;
    ASSERT_TRUE(m.save_state());
    write_file(slot(4), monochrome);
    state_slot = 4;
    ASSERT_TRUE(m.load_state());
    state_slot = 3;
    ASSERT_TRUE(m.load_state());
    EXPECT_EQ(m.mem_map[8], m.vram_buf + 0x2000);
    EXPECT_EQ(m.mem_map[13], m.wram_buf + 0x5000);
    EXPECT_EQ(m.readmemory(0x8000), 0x56);
    EXPECT_EQ(m.readmemory(0xD000), 0x78);
}

// A monochrome game on Color hardware becomes a Color game when it writes BCPS; its files load
// whether the session that reads them has seen that write or not, and bring the flag back.
TEST_F(SaveState, MonochromeGameThatWritesBcpsLoadsInEverySession) {
    set_kind(kinds[6]);
    m.vram_buf[0x10] = 0x11;
    ASSERT_TRUE(m.save_state());  // before the write
    const std::vector<u8> before_write = read_file(slot(3));
    EXPECT_EQ(before_write.back(), 0) << "the flag it had";

    m.io_reg_write(REG_BCPS, 0x80);
    ASSERT_EQ(m.rom_info->gbc_feature, 1);
    m.vram_buf[0x10] = 0x22;
    state_slot = 4;
    ASSERT_TRUE(m.save_state());  // after it: the Color block in its place, then the flag
    const std::vector<u8> after_write = read_file(slot(4));
    EXPECT_EQ(after_write.size(), before_write.size());
    EXPECT_EQ(after_write[36069 + 0x10], 0x22);
    EXPECT_EQ(after_write.back(), 1);

    // A new session, whose game has not written BCPS yet.
    m.rom_info->gbc_feature = 0;
    m.rom_info->gbc_feature_raised = 0;
    m.vram_buf[0x10] = 0;
    ASSERT_TRUE(m.load_state()) << message();
    EXPECT_EQ(m.vram_buf[0x10], 0x22);
    EXPECT_EQ(m.rom_info->gbc_feature, 1) << "the game had become a Color game";

    // The same session, loading the state from before the write.
    state_slot = 3;
    ASSERT_TRUE(m.load_state()) << message();
    EXPECT_EQ(m.vram_buf[0x10], 0x11);
    EXPECT_EQ(m.rom_info->gbc_feature, 0);

    // Without the flag byte it is a cut file, which could be either layout's: refused.
    expect_refused(std::vector<u8>(before_write.begin(), before_write.end() - 1), "no flag byte");
    expect_refused(std::vector<u8>(after_write.begin(), after_write.end() - 1), "no flag byte after the write");

    // A flag byte that says neither is refused.
    std::vector<u8> bad = after_write;
    ASSERT_FALSE(bad.empty());
    bad.back() = 2;
    expect_refused(bad, "flag byte 2");
}

// Every value the machine itself reaches loads back.
TEST_F(SaveState, ValuesTheMachineReachesLoadBack) {
    // TAMA5 registers take whole bytes.
    set_kind(kinds[5]);
    m.write_mapper = MAPPER_TAMA5;
    m.fit_mapper_handlers();
    m.writememory(0xA001, 4);
    m.writememory(0xA000, 0x25);
    m.writememory(0xA001, 5);
    m.writememory(0xA000, 0xF3);
    m.writememory(0xA001, 0x1F);
    ASSERT_EQ(m.tama_reg4, 0x25);
    ASSERT_EQ(m.tama_register, 0x1F);
    ASSERT_TRUE(m.save_state());
    m.tama_register = m.tama_reg4 = m.tama_reg5 = 0;
    ASSERT_TRUE(m.load_state()) << "TAMA5 registers";
    EXPECT_EQ(m.tama_register, 0x1F);
    EXPECT_EQ(m.tama_reg4, 0x25);
    EXPECT_EQ(m.tama_reg5, 0xF3);

    // After a packet's 128th data bit the byte index stands at 16 until the stop bit.
    set_kind(kinds[2]);
    sgb_index = 16;
    bits_received = 128;
    ASSERT_TRUE(m.save_state());
    sgb_index = 0;
    ASSERT_TRUE(m.load_state()) << "packet index 16";
    EXPECT_EQ(sgb_index, 16);

    // The countdowns at the ends of their ranges.
    set_kind(kinds[0]);
    m.div_counter = 256;
    m.lcd_counter = 456;
    m.timer_counter = -20;
    m.serial_counter = 4096;
    m.ch3_length = 256 * 172;
    m.ch1_env_counter = 7 * 689;
    m.ch1_sweep_counter = 7 * 344;
    ASSERT_TRUE(m.save_state());
    ASSERT_TRUE(m.load_state()) << "countdowns at their longest";

    // HBlank DMA under way in Color mode: HDMA5 counts the blocks left less one.
    set_kind(kinds[1]);
    m.io_reg_write(0xFF41, 0x02);  // not in HBlank: the first block waits
    m.memory[REG_STAT] = 0x82;
    m.io_reg_write(0xFF55, 0x83);
    ASSERT_EQ(m.hdma_active, 1);
    ASSERT_TRUE(m.save_state());
    ASSERT_TRUE(m.load_state()) << "HDMA under way";
}

TEST_F(SaveState, CountdownsAndRegistersTheMachineCannotHoldAreRefused) {
    ASSERT_TRUE(m.save_state());  // monochrome, MBC1
    const std::vector<u8> good = read_file(slot(3));
    const struct {
        const char* why;
        size_t at;
        u32 value;
    } pokes[] = {
        {"div counter 0x80000000", 21, 0x80000000},   {"LCD counter 0x7FFFFFFF", 25, 0x7FFFFFFF},
        {"LCD counter 457", 25, 457},                  {"timer counter -1025", 29, 0xFFFFFBFF},
        {"serial counter 4097", 37, 4097},             {"sound counter 0x80000000", 41, 0x80000000},
        {"HDMA active without its length", 53, 1},     {"channel 1 length -1", 133, 0xFFFFFFFF},
        {"channel 1 sweep counter", 145, 0x80000000},  {"channel 1 sweep period", 149, 7 * 344 + 1},
        {"channel 1 envelope counter", 165, 0x80000000}, {"channel 1 envelope period", 169, 7 * 689 + 1},
        {"channel 2 length", 185, 64 * 172 + 1},       {"channel 2 envelope counter", 201, 0xFFFFFFFF},
        {"channel 3 length", 225, 256 * 172 + 1},      {"channel 4 length", 253, 0x80000000},
        {"channel 4 envelope counter", 293, 7 * 689 + 1},
        {"MBC1 upper bank bits 0x5F00", 93, 0x04015F00},  // bank_high 0x5F00, bank_low 1
    };
    for (const auto& p : pokes) {
        std::vector<u8> bad = good;
        put_le32(bad, p.at, p.value);
        expect_refused(bad, p.why);
    }

    // MBC5 keeps one upper bank bit.
    set_kind(kinds[0]);
    m.write_mapper = MAPPER_MBC5;
    ASSERT_TRUE(m.save_state());
    std::vector<u8> bad = read_file(slot(3));
    bad[93] = 2;
    expect_refused(bad, "MBC5 upper bank 2");

    // MBC7: the tilt readings and the EEPROM's 16-bit shift register.
    set_kind(kinds[4]);
    ASSERT_TRUE(m.save_state());
    const std::vector<u8> mbc7 = read_file(slot(3));
    const struct {
        const char* why;
        size_t field;
        u32 value;
    } mbc7_pokes[] = {
        {"sensor X INT_MAX-1", 10, 0x7FFFFFFE}, {"sensor Y 1896", 11, 1896}, {"sensor X 2198", 10, 2198},
        {"shift register 0x10000", 3, 0x10000},
    };
    for (const auto& p : mbc7_pokes) {
        std::vector<u8> b = mbc7;
        put_le32(b, 36069 + 4 * p.field, p.value);
        expect_refused(b, p.why);
    }

    // HBlank DMA on Game Boy hardware never runs, whatever the length says.
    set_kind(kinds[0]);
    ASSERT_TRUE(m.save_state());
    std::vector<u8> hdma = read_file(slot(3));
    put_le32(hdma, 53, 1);
    put_le32(hdma, 21 + 44, 0x10);
    hdma[361 + 0x7F55] = 0;
    expect_refused(hdma, "HDMA active in monochrome mode");
}

// A pipe in the slot's place would wait for a writer for ever: it is refused at once.
TEST_F(SaveState, SlotThatIsNoRegularFileIsRefusedWithoutWaiting) {
    ASSERT_EQ(mkfifo(slot(3).c_str(), 0644), 0);
    const std::vector<u8> before = fingerprint();
    EXPECT_FALSE(m.load_state());
    EXPECT_EQ(message(), "Load from slot 3 failed!");
    EXPECT_TRUE(fingerprint() == before);
    fs::remove(slot(3));
    fs::create_directory(slot(3));
    EXPECT_FALSE(m.load_state());
    EXPECT_EQ(message(), "Load from slot 3 failed!");
}

// A state put together field by field from the written layout, for each block: it loads into
// the members the layout names, and the program writes it back byte for byte.
struct layout_builder {
    std::vector<u8> bytes;
    void u8_field(int v) { bytes.push_back(static_cast<u8>(v)); }
    void u16_field(int v) {
        u8_field(v);
        u8_field(v >> 8);
    }
    void u32_field(u32 v) {
        for (int i = 0; i < 4; ++i) u8_field(static_cast<int>(v >> (8 * i)));
    }
    void pattern(size_t n, int seed) {
        for (size_t i = 0; i < n; ++i) u8_field(static_cast<int>(i * 7 + (i >> 9) + seed));
    }
    void word_pattern(size_t n, int seed) {
        for (size_t i = 0; i < n; ++i) u16_field(static_cast<int>((i * 5 + seed) & 0x7FFF));
    }
};

bool matches_pattern(const u8* p, size_t n, int seed) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != static_cast<u8>(i * 7 + (i >> 9) + seed)) return false;
    return true;
}
bool matches_word_pattern(const u16* p, size_t n, int seed) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != static_cast<u16>((i * 5 + seed) & 0x7FFF)) return false;
    return true;
}

TEST_F(SaveState, StateBuiltFromTheLayoutLoadsAndIsWrittenBackTheSame) {
    // The common part as the machine writes it (its offsets are checked above), then each block.
    const auto common = [this] {
        EXPECT_TRUE(m.save_state());
        std::vector<u8> b = read_file(slot(3));
        b.resize(36069);
        return layout_builder{b};
    };
    const auto load_and_write_back = [this](const layout_builder& f, const char* block) {
        write_file(slot(3), f.bytes);
        ASSERT_TRUE(m.load_state()) << block;
        state_slot = 5;
        ASSERT_TRUE(m.save_state());
        state_slot = 3;
        EXPECT_TRUE(read_file(slot(5)) == f.bytes) << block << ": written back in the same order";
    };

    // Color, cartridge RAM and clock.
    set_kind(kinds[1]);
    layout_builder f = common();
    f.pattern(0x4000, 1);       // both video RAM banks
    f.pattern(0x8000, 2);       // all work RAM banks
    f.word_pattern(32, 3);      // background palettes
    f.word_pattern(32, 4);      // sprite palettes
    f.pattern(0x8000, 5);       // 32 KB of cartridge RAM
    for (u32 v : {11u, 12u, 13u, 14u, 0x40u, 1000u, 21u, 22u, 23u, 24u, 0x01u, 2000u}) f.u32_field(v);
    f.u8_field(0xFF);
    load_and_write_back(f, "Color, RAM, clock");
    EXPECT_TRUE(matches_pattern(m.vram_buf, 0x4000, 1));
    EXPECT_TRUE(matches_pattern(m.wram_buf, 0x8000, 2));
    EXPECT_TRUE(matches_word_pattern(m.bg_palette, 32, 3));
    EXPECT_TRUE(matches_word_pattern(m.obj_palette, 32, 4));
    EXPECT_TRUE(matches_pattern(m.cart_ram, 0x8000, 5));
    EXPECT_EQ(m.rtc.seconds, 11);
    EXPECT_EQ(m.rtc.minutes, 12);
    EXPECT_EQ(m.rtc.hours, 13);
    EXPECT_EQ(m.rtc.days, 14);
    EXPECT_EQ(m.rtc.control, 0x40);
    EXPECT_EQ(m.rtc.last_time, 1000);
    EXPECT_EQ(m.rtc_latched.seconds, 21);
    EXPECT_EQ(m.rtc_latched.days, 24);
    EXPECT_EQ(m.rtc_latched.control, 0x01);
    EXPECT_EQ(m.rtc_latched.last_time, 2000);

    // HuC3.
    set_kind(kinds[3]);
    f = common();
    f.pattern(0x8000, 6);
    for (u32 v : {0x123u, 5000u, 77u, 5u, 0x0Bu}) f.u32_field(v);
    f.u8_field(0xFF);
    load_and_write_back(f, "HuC3");
    EXPECT_EQ(m.huc3_clock, 0x123);
    EXPECT_EQ(m.huc3_last_time, 5000);
    EXPECT_EQ(m.rtc.seconds, 77);
    EXPECT_EQ(m.huc3_out, 5);
    EXPECT_EQ(m.huc3_mode, 0x0B);

    // MBC7.
    set_kind(kinds[4]);
    f = common();
    for (u32 v : {1u, 0u, 2u, 0x1234u, 0u, 5u, 2u, 0x42u, 1u, 1u, 2100u, 1900u}) f.u32_field(v);
    f.u8_field(0xFF);
    load_and_write_back(f, "MBC7");
    EXPECT_EQ(m.mbc7_cs, 1);
    EXPECT_EQ(m.mbc7_clk, 0);
    EXPECT_EQ(m.mbc7_state, 2);
    EXPECT_EQ(m.mbc7_buffer, 0x1234);
    EXPECT_EQ(m.mbc7_idle, 0);
    EXPECT_EQ(m.mbc7_count, 5);
    EXPECT_EQ(m.mbc7_code, 2);
    EXPECT_EQ(m.mbc7_address, 0x42);
    EXPECT_EQ(m.mbc7_write_enable, 1);
    EXPECT_EQ(m.mbc7_value, 1);
    EXPECT_EQ(sensorX, 2100);
    EXPECT_EQ(sensorY, 1900);

    // TAMA5: the register, the marker, then the clock.
    set_kind(kinds[5]);
    f = common();
    f.u32_field(0x0A);
    f.u8_field(0xFF);
    for (u32 v : {31u, 32u, 13u, 14u, 0u, 3000u}) f.u32_field(v);
    f.u8_field(9);
    for (u32 v : {0x12u, 0x34u, 0x56u, 0x78u, 3u, 7u, 2u}) f.u32_field(v);
    load_and_write_back(f, "TAMA5");
    EXPECT_EQ(m.tama_register, 0x0A);
    EXPECT_EQ(m.rtc.seconds, 31);
    EXPECT_EQ(m.rtc.minutes, 32);
    EXPECT_EQ(m.rtc.hours, 13);
    EXPECT_EQ(m.rtc.days, 14);
    EXPECT_EQ(m.rtc.last_time, 3000);
    EXPECT_EQ(m.tama_last_seconds, 9);
    EXPECT_EQ(m.tama_reg6, 0x12);
    EXPECT_EQ(m.tama_reg7, 0x34);
    EXPECT_EQ(m.tama_reg4, 0x56);
    EXPECT_EQ(m.tama_reg5, 0x78);
    EXPECT_EQ(m.tama_write_count, 3);
    EXPECT_EQ(m.tama_month, 7);
    EXPECT_EQ(m.tama_time_flags, 2);

    // Super Game Boy.
    set_kind(kinds[2]);
    f = common();
    f.u8_field(1);
    for (u32 v : {0x80u, 40u, 2u, 2u, 5u, 1u, 0u, 15u, 3u, 1u}) f.u32_field(v);
    f.word_pattern(128, 7);
    f.word_pattern(2048, 8);
    f.pattern(112, 9);
    f.pattern(360, 10);
    f.pattern(16200, 11);
    f.pattern(2048, 12);
    f.pattern(8192, 13);
    f.word_pattern(256 * 224, 14);
    load_and_write_back(f, "Super Game Boy");
    EXPECT_EQ(bit_received, 0x80);
    EXPECT_EQ(bits_received, 40);
    EXPECT_EQ(packets_received, 2);
    EXPECT_EQ(sgb_state, 2);
    EXPECT_EQ(sgb_index, 5);
    EXPECT_EQ(sgb_multiplayer, 1);
    EXPECT_EQ(sgb_fourplayers, 0);
    EXPECT_EQ(sgb_nextcontrol, 15);
    EXPECT_EQ(sgb_readingcontrol, 3);
    EXPECT_EQ(sgb_mask, 1);
    EXPECT_TRUE(matches_word_pattern(sgb_palette, 128, 7));
    EXPECT_TRUE(matches_word_pattern(sgb_palette_memory, 2048, 8));
    EXPECT_TRUE(matches_pattern(sgb_buffer, 112, 9));
    EXPECT_TRUE(matches_pattern(sgb_ATF, 360, 10));
    EXPECT_TRUE(matches_pattern(sgb_ATF_list, 16200, 11));
    EXPECT_TRUE(matches_pattern(sgb_border, 2048, 12));
    EXPECT_TRUE(matches_pattern(sgb_borderchar, 8192, 13));
    EXPECT_TRUE(matches_word_pattern(sgb_border_buffer, 256 * 224, 14));
}

TEST_F(SaveState, FailedSaveKeepsTheOldSlotFile) {
    m.reg_a = 1;
    ASSERT_TRUE(m.save_state());
    const std::vector<u8> old = read_file(slot(3));
    chmod(slot(3).c_str(), 0444);
    m.reg_a = 2;
    EXPECT_FALSE(m.save_state());
    EXPECT_EQ(message(), "Save to slot 3 failed!");
    EXPECT_TRUE(read_file(slot(3)) == old);
    chmod(slot(3).c_str(), 0644);

    // A state folder that is missing: the file goes to the current folder.
    options->state_directory = (dir / "missing").string();
    const fs::path cwd = fs::current_path();
    fs::current_path(dir);
    state_slot = 4;
    EXPECT_TRUE(m.save_state());
    EXPECT_TRUE(fs::exists(dir / "game.st4"));
    fs::current_path(cwd);
}

}  // namespace

// ---- end to end through kivo-headless: a state saved mid-run and loaded into a fresh run ----

namespace {

// A Color cartridge whose picture needs both video RAM banks: tile 1 (bank 0) fills the map,
// bank 1 gives each column its own palette, and the picture scrolls one pixel a frame.
std::vector<u8> two_bank_color_cartridge() {
    std::vector<u8> rom = kivo_test::cartridge_image({
        0xF3, 0x31, 0xFE, 0xFF,              // DI; LD SP,0xFFFE
        0xAF, 0xE0, 0x40, 0xE0, 0x4F,        // XOR A; LCD off; VBK 0
        0x21, 0x10, 0x80, 0x06, 0x08,        // LD HL,0x8010; LD B,8
        0x3E, 0xFF, 0x22, 0xAF, 0x22, 0x05, 0x20, 0xF8,  // tile 1: colour 1 everywhere
        0x21, 0x00, 0x98, 0x01, 0x00, 0x04,  // LD HL,0x9800; LD BC,0x400
        0x3E, 0x01, 0x22, 0x0B, 0x78, 0xB1, 0x20, 0xF8,  // the map: tile 1
        0x3E, 0x01, 0xE0, 0x4F,              // VBK 1
        0x21, 0x00, 0x98, 0x01, 0x00, 0x04,  // LD HL,0x9800; LD BC,0x400
        0x7D, 0xE6, 0x07, 0x22, 0x0B, 0x78, 0xB1, 0x20, 0xF7,  // attributes: palette = column & 7
        0x3E, 0x80, 0xE0, 0x68, 0x0E, 0x00,  // BCPS auto-increment; LD C,0
        0x79, 0x07, 0x07, 0x07, 0xA9, 0xE0, 0x69, 0x0C, 0x79, 0xFE, 0x40, 0x20, 0xF3,  // 64 palette bytes
        0x3E, 0x91, 0xE0, 0x40,              // LCD on
        0xF0, 0x44, 0xFE, 0x90, 0x20, 0xFA,  // wait for line 144
        0xF0, 0x43, 0x3C, 0xE0, 0x43,        // SCX + 1
        0xF0, 0x44, 0xFE, 0x90, 0x28, 0xFA,  // wait for line 144 to pass
        0x18, 0xED,                          // again
    }, "");
    rom[0x143] = 0x80;  // Color supported
    kivo_test::fix_header_check(rom);
    return rom;
}

struct StateRun : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        char pattern[] = "/tmp/kivo_state_run_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    int headless(const std::string& args, const std::string& out) {
        const std::string command = std::string(KIVO_HEADLESS) + " --save-dir '" + dir.string() + "' --state-dir '" +
                                    dir.string() + "' " + args + " > '" + (dir / out).string() + "' 2>/dev/null";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string text(const std::string& name) {
        const std::vector<u8> b = read_file(dir / name);
        return {b.begin(), b.end()};
    }

    // Saves at frame save_at of a run of total frames; a fresh run that loads that state first and runs
    // the frames left must end on the same picture, the same serial text and the same sound. The fresh
    // run may use other hardware (load_system; -1: the same).
    void expect_resumes(const std::string& image, int system, int save_at, int total, bool picture_moves = true,
                        int load_system = -1) {
        const std::string q = " '" + image + "'";
        const std::string save_sys = "--system " + std::to_string(system) + " ";
        const std::string sys = "--system " + std::to_string(load_system < 0 ? system : load_system) + " ";
        ASSERT_EQ(headless(save_sys + "--save-state-at " + std::to_string(save_at) + " --frames " + std::to_string(total) +
                               " --png '" + (dir / "whole.png").string() + "' --wav '" + (dir / "whole.wav").string() +
                               "'" + q,
                           "whole.txt"),
                  0);
        ASSERT_EQ(headless(sys + "--load-state-at 0 --frames " + std::to_string(total - save_at) + " --png '" +
                               (dir / "resumed.png").string() + "' --wav '" + (dir / "resumed.wav").string() + "'" + q,
                           "resumed.txt"),
                  0);
        ASSERT_EQ(headless(sys + "--frames " + std::to_string(total - save_at) + " --png '" +
                               (dir / "fresh.png").string() + "'" + q,
                           "fresh.txt"),
                  0);
        ASSERT_GT(read_file(dir / "resumed.png").size(), 0u);
        EXPECT_TRUE(read_file(dir / "whole.png") == read_file(dir / "resumed.png")) << "the same picture";
        if (picture_moves) {
            EXPECT_FALSE(read_file(dir / "fresh.png") == read_file(dir / "resumed.png")) << "the state made a difference";
        }
        const std::string whole = text("whole.txt"), resumed = text("resumed.txt");
        EXPECT_EQ(whole.substr(whole.size() - std::min(whole.size(), resumed.size())), resumed) << "serial text";

        // The sound from the second block on: the block in progress at the save holds samples the
        // state does not carry.
        const std::vector<u8> a = read_file(dir / "whole.wav"), b = read_file(dir / "resumed.wav");
        ASSERT_GT(b.size(), 44u + 2 * 2940u);
        const size_t tail = b.size() - 44 - 2940;
        EXPECT_TRUE(std::equal(b.end() - static_cast<long>(tail), b.end(), a.end() - static_cast<long>(tail)))
            << "the same sound";
    }
};

TEST_F(StateRun, ColorGameUsingBothVideoRamBanksResumesExactly) {
    const fs::path image = dir / "banks.gbc";
    write_file(image, two_bank_color_cartridge());
    expect_resumes(image.string(), 4, 60, 120);
}

TEST_F(StateRun, PublicGamesResumeExactly) {
    const fs::path game = fs::path(KIVO_TESTROMS) / "homebrew/2048/2048.gb";
    const fs::path cpu = fs::path(KIVO_TESTROMS) / "blargg/cpu_instrs/cpu_instrs.gb";
    if (!fs::exists(game) || !fs::exists(cpu)) GTEST_SKIP() << "skipped: " << KIVO_TESTROMS << " not found";
    expect_resumes(game.string(), 0, 600, 900, false);  // its title screen stands still
    expect_resumes(cpu.string(), 1, 600, 900);
}

// ---- small cartridges that hold a condition across the frame end, where states are saved ----

// The program at 0x150 of a 32 KB image with the given cartridge type and Color flag; the upper
// 16 KB hold a pattern (tile data for DMA).
std::vector<u8> program_cartridge(const std::vector<u8>& code, u8 cart_type, u8 color_flag = 0x00) {
    std::vector<u8> rom = kivo_test::cartridge_image(code, "STATES");
    for (size_t i = 0x4000; i < rom.size(); ++i) rom[i] = static_cast<u8>(i * 7 + (i >> 8));
    rom[0x143] = color_flag;
    rom[0x147] = cart_type;
    rom[0x149] = cart_type == 0x10 ? 0x02 : 0x00;  // the clock cartridge has 8 KB of RAM
    kivo_test::fix_header_check(rom);
    return rom;
}

// Waits for LY 143, runs `body` (which sends a byte through the serial port), counts the frame
// in C and waits for LY 143 to pass.
std::vector<u8> every_frame(const std::vector<u8>& setup, const std::vector<u8>& body) {
    std::vector<u8> code = {0xF3, 0x31, 0xFE, 0xFF};  // DI; LD SP,0xFFFE
    code.insert(code.end(), setup.begin(), setup.end());
    code.insert(code.end(), {0x0E, 0x00});  // LD C,0
    std::vector<u8> loop = {0xF0, 0x44, 0xFE, 0x8F, 0x20, 0xFA};  // wait for LY 143
    loop.insert(loop.end(), body.begin(), body.end());
    loop.insert(loop.end(), {0x0C, 0xF0, 0x44, 0xFE, 0x8F, 0x28, 0xFA});  // INC C; wait for LY 143 to pass
    loop.insert(loop.end(), {0x18, static_cast<u8>(-static_cast<int>(loop.size() + 2))});
    code.insert(code.end(), loop.begin(), loop.end());
    return code;
}

const std::vector<u8> send_a = {0xE0, 0x01, 0x3E, 0x81, 0xE0, 0x02};  // SB = A; SC = 0x81

// Starts a byte on the slow serial clock (eight lines long) at LY 143 and halts until the
// vertical blank: at each frame end it is halted with the transfer under way.
std::vector<u8> halt_and_serial_cartridge() {
    std::vector<u8> body = {0x79, 0xE6, 0x0F, 0xC6, 0x41};  // A = 'A' + (C & 15)
    body.insert(body.end(), send_a.begin(), send_a.end());
    body.insert(body.end(), {0xAF, 0xE0, 0x0F, 0x76, 0x00, 0x79, 0xE0, 0x43});  // IF = 0; HALT; SCX = C
    return program_cartridge(every_frame({0x3E, 0x01, 0xE0, 0xFF, 0x3E, 0x91, 0xE0, 0x40}, body), 0x00);
}

// Color, double speed: tiles 0-127 come by HBlank DMA from a source that moves each frame; each
// DMA starts at LY 143 and runs 128 lines, across the frame end.
std::vector<u8> double_speed_hdma_cartridge() {
    const std::vector<u8> setup = {
        0x3E, 0x01, 0xE0, 0x4D, 0x10, 0x00,                          // KEY1; STOP: double speed
        0xAF, 0xE0, 0x40,                                            // LCD off
        0x21, 0x00, 0x98, 0x7D, 0x22, 0x7C, 0xFE, 0x9C, 0x20, 0xF9,  // map: tile numbers 0-255
        0x3E, 0x80, 0xE0, 0x68, 0x0E, 0x00,                          // BCPS auto-increment
        0x79, 0x07, 0x07, 0x07, 0xA9, 0xE0, 0x69, 0x0C, 0x79, 0xFE, 0x40, 0x20, 0xF3,  // palettes
        0x3E, 0x91, 0xE0, 0x40,                                      // LCD on
    };
    std::vector<u8> body = {
        0xF0, 0x55, 0xFE, 0xFF, 0x20, 0x12,        // a DMA under way: leave it
        0x79, 0xE6, 0x3F, 0xF6, 0x40, 0xE0, 0x51,  // source 0x4000 + (C & 0x3F) * 0x100
        0xAF, 0xE0, 0x52, 0xE0, 0x53, 0xE0, 0x54,  // destination 0x8000
        0x3E, 0xFF, 0xE0, 0x55,                    // 128 blocks in HBlank
        0x79,
    };
    body.insert(body.end(), send_a.begin(), send_a.end());
    return program_cartridge(every_frame(setup, body), 0x00, 0x80);
}

// MBC3 with its clock halted: each frame writes the seconds, latches and reads them back.
std::vector<u8> clock_cartridge() {
    const std::vector<u8> setup = {
        0x3E, 0x0A, 0xEA, 0x00, 0x00,  // RAM and clock enabled
        0x3E, 0x0C, 0xEA, 0x00, 0x40,  // the control register
        0x3E, 0x40, 0xEA, 0x00, 0xA0,  // halted
        0x3E, 0x08, 0xEA, 0x00, 0x40,  // the seconds
    };
    std::vector<u8> body = {
        0x79, 0xE6, 0x3F, 0xEA, 0x00, 0xA0,              // seconds = C & 63
        0xAF, 0xEA, 0x00, 0x60, 0x3C, 0xEA, 0x00, 0x60,  // latch
        0xFA, 0x00, 0xA0,                                // read them
    };
    body.insert(body.end(), send_a.begin(), send_a.end());
    return program_cartridge(every_frame(setup, body), 0x10);
}

// MBC7: one bit of a READ of word 0 per frame (start bit, opcode, address, dummy, 16 bits out),
// chip select dropped every 32nd frame; each frame sends the data-out bit.
std::vector<u8> eeprom_cartridge() {
    std::vector<u8> body = {
        0x79, 0xE6, 0x1F, 0x6F, 0x26, 0x03, 0x7E,        // A = the port value from 0x300 + (C & 31)
        0xEA, 0x80, 0xA0, 0xF6, 0x40, 0xEA, 0x80, 0xA0,  // clock low, then high
        0xFA, 0x80, 0xA0,                                // data out
    };
    body.insert(body.end(), send_a.begin(), send_a.end());
    std::vector<u8> rom = program_cartridge(every_frame({}, body), 0x22);
    const int bits[12] = {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // start, READ, address 0, dummy
    for (int k = 0; k < 32; ++k)
        rom[0x300 + k] = static_cast<u8>(k == 31 ? 0x00 : 0x80 | (k < 12 ? bits[k] << 1 : 0));
    return rom;
}

// TAMA5: each frame stores a RAM byte through registers 4 to 7 (register 4 takes the whole
// frame count) and reads it back.
std::vector<u8> tama5_cartridge() {
    std::vector<u8> body = {
        0x3E, 0x06, 0xEA, 0x01, 0xA0, 0xAF, 0xEA, 0x00, 0xA0,              // register 6 = 0
        0x3E, 0x07, 0xEA, 0x01, 0xA0, 0x79, 0xE6, 0x0F, 0xEA, 0x00, 0xA0,  // register 7 = C & 15
        0x3E, 0x04, 0xEA, 0x01, 0xA0, 0x79, 0xEA, 0x00, 0xA0,              // register 4 = C
        0x3E, 0x05, 0xEA, 0x01, 0xA0, 0x79, 0xEA, 0x00, 0xA0,              // register 5 = C: stores
        0x3E, 0x0D, 0xEA, 0x01, 0xA0, 0xFA, 0x00, 0xA0,                    // read the byte
    };
    body.insert(body.end(), send_a.begin(), send_a.end());
    return program_cartridge(every_frame({}, body), 0xFD);
}

std::vector<u8> sgb_border_game() { return kivo_test::sgb_border_cartridge(); }

// What the saved state must show, so that each case saves in its condition.
bool halted_with_transfer(const std::vector<u8>& b) { return b[14] == HALT_WAITING && (b[361 + 0x7F02] & 0x80); }
bool double_speed_in_dma(const std::vector<u8>& b) { return b[20] == 1 && le32(b, 53) == 1; }
bool super_game_boy(const std::vector<u8>& b) { return b.size() > 36069 + 145992 && b[36069] == 1; }
bool clock_block(const std::vector<u8>& b) { return b.size() == 36069 + 48 + 1; }
bool eeprom_mid_command(const std::vector<u8>& b) { return le32(b, 36069 + 8) != 0; }  // mbc7_state
bool tama5_blocks(const std::vector<u8>& b) { return b.size() == 36069 + 4 + 1 + 53; }
bool monochrome_state(const std::vector<u8>& b) { return b[0] == 0; }
bool color_state(const std::vector<u8>& b) { return b[0] == 1 && b.size() == 36069 + 49280 + 1; }

// Saved at one frame, resumed in a fresh run: the same picture, serial text and sound, for
// conditions that stand across the frame end and for a state carried to other hardware.
TEST_F(StateRun, StatesResumeInEveryCondition) {
    const struct {
        const char* name;
        std::vector<u8> (*cartridge)();
        int save_system, load_system;
        bool picture_moves;
        bool (*saved_in_condition)(const std::vector<u8>&);
    } cases[] = {
        {"halted, serial transfer under way", halt_and_serial_cartridge, 0, 0, false, halted_with_transfer},
        {"double speed, HBlank DMA across the frame end", double_speed_hdma_cartridge, 0, 0, true,
         double_speed_in_dma},
        {"Super Game Boy with its border", sgb_border_game, 5, 5, false, super_game_boy},
        {"MBC3 clock", clock_cartridge, 0, 0, false, clock_block},
        {"MBC7 in the middle of a command", eeprom_cartridge, 0, 0, false, eeprom_mid_command},
        {"TAMA5", tama5_cartridge, 0, 0, false, tama5_blocks},
        {"Game Boy hardware to Color", two_bank_color_cartridge, 1, 0, false, monochrome_state},
        {"Color hardware to Game Boy", two_bank_color_cartridge, 0, 1, true, color_state},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path image = dir / "case.gb";
        write_file(image, c.cartridge());
        fs::remove(dir / "case.sav");
        fs::remove(dir / "case.st0");
        expect_resumes(image.string(), c.save_system, 77, 137, c.picture_moves, c.load_system);
        EXPECT_TRUE(c.saved_in_condition(read_file(dir / "case.st0"))) << "the state was saved in its condition";
    }
}

// ---- a multicart's selected game, resumed from its state ----

// A multicart image: the menu at 0x150 runs `select`, and the selected game's bank 0 goes on
// right behind it with a jump into its second 16 KB, where it sends a byte a frame. The menu's
// own second 16 KB holds nothing but a loop, so a game resumed on the wrong pages falls silent.
struct multicart_game {
    const char* name;
    const char* title;
    u8 cart_type, rom_code;
    size_t image_bytes;
    std::vector<u8> select;
    size_t game_offset;  // where the select puts the game's first 16 KB
};

std::vector<u8> multicart_image(const multicart_game& g) {
    std::vector<u8> rom = kivo_test::cartridge_image(g.select, g.title, g.image_bytes);
    rom[0x147] = g.cart_type;
    rom[0x148] = g.rom_code;
    kivo_test::fix_header_check(rom);
    for (size_t i = 0x4000; i < 0x8000; i += 2) {
        rom[i] = 0x18;  // JR -2
        rom[i + 1] = 0xFE;
    }
    const size_t resume = g.game_offset + 0x150 + g.select.size();
    const u8 jump[] = {0xC3, 0x00, 0x40};  // JP 0x4000
    std::copy(std::begin(jump), std::end(jump), rom.begin() + static_cast<long>(resume));
    std::vector<u8> body = {0x79};  // A = C
    body.insert(body.end(), send_a.begin(), send_a.end());
    const std::vector<u8> game = every_frame({0x3E, 0x91, 0xE0, 0x40}, body);  // LCD on
    std::copy(game.begin(), game.end(), rom.begin() + static_cast<long>(g.game_offset + 0x4000));
    return rom;
}

struct MulticartState : ::testing::Test {
    fs::path dir;
    fs::path image;
    void SetUp() override {
        char pattern[] = "/tmp/kivo_multicart_state_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        image = dir / "multi.gb";
        headless_set_message_echo(false);
    }
    void TearDown() override {
        headless_stop();
        headless_set_message_echo(true);
        fs::remove_all(dir);
    }

    // The ROM pages as image offsets, the machine's own buffer aside.
    static std::vector<std::ptrdiff_t> rom_pages() {
        std::vector<std::ptrdiff_t> pages;
        for (int p = 0; p < 8; ++p) pages.push_back(GB1->mem_map[p] - GB1->rom);
        return pages;
    }
    // The serial bytes of the next frames.
    static std::string next_frames_serial(int frames) {
        const size_t before = headless_serial_output().size();
        headless_run_frames(frames);
        return headless_serial_output().substr(before);
    }
};

// The state is saved while the game runs on the pages its select gave it, before it wrote a bank
// register of its own. Loaded in a fresh run, or after a reset brought the menu back, it must
// show the same pages and go on as the game went on.
TEST_F(MulticartState, SelectedGameResumesOnItsOwnPages) {
    const multicart_game games[] = {
        {"MK12, the game at 0x44000", "MORTALKOMBATI&I", 0x01, 0x04, 0x80000,
         {0x3E, 0x02, 0xEA, 0x00, 0x50}, 0x44000},  // LD A,2; LD (0x5000),A
        {"BC, game 1", "BOMCOL", 0x01, 0x04, 0x80000, {0x3E, 0x01, 0xEA, 0x00, 0x40}, 0x40000},  // 0x4000 = 1
        {"poke, the game at bank 2", "SGBPACK", 0x01, 0x00, 0x20000,
         {0x3E, 0xC0, 0xEA, 0x00, 0x00, 0x3E, 0x01, 0xEA, 0x00, 0xA1}, 0x8000},  // arm; 0xA100 = 1
        {"8in1, the game at bank 6", "", 0x00, 0x00, 0x80000, {0x3E, 0x06, 0xEA, 0x00, 0x40}, 0x18000},
        {"plain MultiCart, the game at 64 KB", "MultiCart", 0x01, 0x02, 0x20000,
         {0x3E, 0x02, 0xEA, 0x00, 0x60, 0xEA, 0x00, 0x60}, 0x10000},  // 0x6000 = 2, twice
    };
    for (const multicart_game& g : games) {
        SCOPED_TRACE(g.name);
        write_file(image, multicart_image(g));
        fs::remove(dir / "multi.st0");
        ASSERT_TRUE(headless_start(1, dir.c_str()));
        ASSERT_TRUE(headless_load(image.c_str()));
        ASSERT_FALSE(next_frames_serial(10).empty()) << "the selected game runs";
        ASSERT_TRUE(headless_save_state(dir.c_str()));
        const std::vector<std::ptrdiff_t> pages = rom_pages();
        ASSERT_EQ(pages[0], static_cast<std::ptrdiff_t>(g.game_offset));
        ASSERT_EQ(pages[4], static_cast<std::ptrdiff_t>(g.game_offset + 0x4000));
        const std::string after_save = next_frames_serial(5);
        ASSERT_EQ(after_save.size(), 5u);

        // The machine moved elsewhere: the reset shows the menu again.
        GB1->reset(true);
        ASSERT_EQ(rom_pages()[4], 0x4000);
        ASSERT_TRUE(headless_load_state(dir.c_str()));
        EXPECT_EQ(rom_pages(), pages) << "loaded after a reset";
        EXPECT_EQ(next_frames_serial(5), after_save) << "loaded after a reset";

        // A fresh run.
        ASSERT_TRUE(headless_start(1, dir.c_str()));
        ASSERT_TRUE(headless_load(image.c_str()));
        ASSERT_TRUE(headless_load_state(dir.c_str()));
        EXPECT_EQ(rom_pages(), pages) << "loaded in a fresh run";
        EXPECT_EQ(next_frames_serial(5), after_save) << "loaded in a fresh run";
    }
}

TEST_F(StateRun, PublicGameResumesOnOtherHardware) {
    const fs::path cpu = fs::path(KIVO_TESTROMS) / "blargg/cpu_instrs/cpu_instrs.gb";
    if (!fs::exists(cpu)) GTEST_SKIP() << "skipped: " << KIVO_TESTROMS << " not found";
    expect_resumes(cpu.string(), 1, 300, 600, true, 0);
    expect_resumes(cpu.string(), 0, 300, 600, true, 1);
}

TEST_F(StateRun, FailuresGiveTheirOwnExitStatus) {
    const fs::path image = dir / "banks.gbc";
    write_file(image, two_bank_color_cartridge());
    EXPECT_EQ(headless("--load-state-at 0 --frames 10 '" + image.string() + "'", "none.txt"), 2) << "no state file";
    EXPECT_EQ(headless("--save-state-at 5 --frames 10 '" + image.string() + "'", "first.txt"), 0);
    chmod((dir / "banks.st0").c_str(), 0444);
    EXPECT_EQ(headless("--save-state-at 5 --frames 10 '" + image.string() + "'", "second.txt"), 3)
        << "a read-only slot file is kept";
}

}  // namespace
