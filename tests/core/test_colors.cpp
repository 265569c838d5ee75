// Colour tables: pixel formats, plain and mixed tables, presets and scheme lookup.
#include <gtest/gtest.h>

#include "GB.h"
#include "colors.h"
#include "config.h"

namespace {

// The fixture installs a fresh configuration with real colours on and makes machine both the first
// and the current machine, with no second one. TearDown frees the tables and puts gfx_bit_count
// back to 16, so no test sees another's tables or depth.
struct ColorTables : ::testing::Test {
    gb_system machine;
    void SetUp() override {
        options = new program_configuration;
        options->video_gbc_real_colors = true;
        GB = GB1 = &machine;
        GB2 = nullptr;
    }
    void TearDown() override {
        free_color_tables();
        delete options;
        options = nullptr;
        GB = GB1 = GB2 = nullptr;
        gb_system::gfx_bit_count = 16;
    }
    // Components of a 32-bit 8-8-8 entry (red at bit 16), back to 5 bits.
    static void rgb32(u32 p, int& r, int& g, int& b) {
        // No bits may be set outside the three 5-bit fields at bits 19, 11 and 3, so each
        // component must be a 5-bit value shifted up by 3.
        EXPECT_EQ(p & 0xFF070707u, 0u) << std::hex << p;
        r = (p >> 19) & 0x1F;
        g = (p >> 11) & 0x1F;
        b = (p >> 3) & 0x1F;
    }
};

// A row gives the depth, the three channel masks and the rgb flag, then the shifts and
// RGB_BIT_MASK expected back.
struct Format {
    int bits;
    u32 red, green, blue;
    bool rgb;
    int rs, gs, bs, bit_mask;
};

TEST_F(ColorTables, PixelFormatGivesShiftsAndFieldMask) {
    // In 32 bits each expected shift is the mask's lowest set bit plus 3, as in 0xFF0000 giving 16
    // + 3 = 19. In 16 bits it is the lowest set bit itself. The exception is a 5-6-5 layout with
    // rgb set, where green's shift is 6 instead of 5 and the mask is 0x821 instead of 0x421.
    const Format rows[] = {
        {32, 0xFF0000, 0x00FF00, 0x0000FF, true, 19, 11, 3, 0x421},  // 8-8-8, red on top
        {32, 0x0000FF, 0x00FF00, 0xFF0000, true, 3, 11, 19, 0x421},  // 8-8-8, blue on top
        {16, 0xF800, 0x07E0, 0x001F, true, 11, 6, 0, 0x821},         // 5-6-5
        {16, 0x001F, 0x07E0, 0xF800, true, 0, 6, 11, 0x821},         // 5-6-5, blue on top
        {16, 0x7C00, 0x03E0, 0x001F, true, 10, 5, 0, 0x421},         // 5-5-5
        {16, 0x0F00, 0x00F0, 0x000F, true, 8, 4, 0, 0x421},          // other masks: plain shifts
        {16, 0xF800, 0x07E0, 0x001F, false, 11, 5, 0, 0x421},        // not RGB: no 5-6-5 rule
        {16, 0, 0, 0, true, 0, 0, 0, 0x421},
    };
    for (const auto& f : rows) {
        SCOPED_TRACE(::testing::Message() << f.bits << " bits " << std::hex << f.red << "/"
                                          << f.green << "/" << f.blue);
        ASSERT_TRUE(build_color_tables(f.bits, f.red, f.green, f.blue, f.rgb));
        EXPECT_EQ(rs, f.rs);
        EXPECT_EQ(gs, f.gs);
        EXPECT_EQ(bs, f.bs);
        EXPECT_EQ(RGB_BIT_MASK, f.bit_mask);
        EXPECT_EQ(dx_bitcount, f.bits);
        EXPECT_EQ(gb_system::gfx_bit_count, f.bits);
        // After a build only the table for the chosen depth exists; the other pointer is null.
        EXPECT_EQ(gfx_pal16 != nullptr, f.bits == 16);
        EXPECT_EQ(gfx_pal32 != nullptr, f.bits == 32);
    }
}

TEST_F(ColorTables, RefusesFormatsThatAreNeither16Nor32Bits) {
    ASSERT_TRUE(build_color_tables(32, 0xFF0000, 0xFF00, 0xFF));
    // Each refused depth also frees the 32-bit table built first, yet gfx_bit_count keeps 32 from
    // the last accepted build.
    for (int bits : {0, 8, 15, 24, 64}) {
        EXPECT_FALSE(build_color_tables(bits, 0xFF0000, 0xFF00, 0xFF)) << bits;
        EXPECT_EQ(gfx_pal16, nullptr);
        EXPECT_EQ(gfx_pal32, nullptr);
        EXPECT_EQ(gb_system::gfx_bit_count, 32) << "a refused format leaves the frame depth";
    }
    // A mask whose lowest bit would be shifted past the pixel word.
    EXPECT_FALSE(build_color_tables(32, 0xE0000000, 0xFF00, 0xFF));
    // The mask's lowest set bit is 29, and with the 32-bit shift being that bit plus 3, as the
    // rows above show, the shift would reach 32.
    EXPECT_EQ(gfx_pal32, nullptr);
    mix_gbc_colors();  // no table: nothing to refill, no crash
}

TEST_F(ColorTables, PlainTableIgnoresBit15) {
    ASSERT_TRUE(build_color_tables(16, 0xF800, 0x07E0, 0x001F));
    // In 5-6-5, 0x7FFF maps to 31 << 11 | 31 << 6 | 31 = 0xF800 | 0x07C0 | 0x001F = 0xFFDF, with
    // bit 5 left clear.
    EXPECT_EQ(gfx_pal16[0x7FFF], 0xFFDF) << "the lowest green bit stays clear";
    EXPECT_EQ(gfx_pal16[0x001F], 0x001F << 11);
    EXPECT_EQ(gfx_pal16[0x03E0], 0x1F << 6);
    // Bit 15 of the colour word plays no part: every entry in the upper half of the table equals
    // its partner in the lower half.
    for (u32 i = 0; i < 0x8000; ++i) ASSERT_EQ(gfx_pal16[i], gfx_pal16[i | 0x8000]) << i;

    ASSERT_TRUE(build_color_tables(32, 0xFF0000, 0xFF00, 0xFF));
    // Each 5-bit 31 becomes 31 << 3 = 0xF8, so white is 0xF8F8F8 and never reaches 0xFFFFFF.
    EXPECT_EQ(gfx_pal32[0x7FFF], 0xF8F8F8u);
    EXPECT_EQ(gfx_pal32[0xFFFF], 0xF8F8F8u);
    EXPECT_EQ(gfx_pal32[0x8000], 0u);
    // Bits 0-4 of the colour word are red, so 0x001F lands in the red byte at bit 16.
    EXPECT_EQ(gfx_pal32[0x001F], 0xF80000u);
    for (u32 i = 0; i < 0x8000; ++i) ASSERT_EQ(gfx_pal32[i], gfx_pal32[i | 0x8000]) << i;
}

// A colour word with the 5-bit components expected after mixing with system_type 4 (color) and
// with system_type 3 (advance).
struct Worked {
    u16 word;
    int color[3], advance[3];
};

TEST_F(ColorTables, RealColoursMixLikeColorAndAdvanceScreens) {
    const Worked rows[] = {
        {0x7FFF, {30, 30, 30}, {28, 28, 28}}, {0x001F, {21, 4, 4}, {24, 2, 2}},
        {0x03E0, {6, 21, 4}, {2, 24, 2}},     {0x7C00, {2, 4, 21}, {2, 2, 24}},
        {0x4210, {19, 19, 19}, {12, 12, 12}}, {0x0421, {3, 3, 3}, {0, 0, 0}},
        {0x0000, {0, 0, 0}, {0, 0, 0}},
    };
    ASSERT_TRUE(build_color_tables(32, 0xFF0000, 0xFF00, 0xFF));
    machine.gbc_mode = 1;
    // Each mix_gbc_colors call rebuilds the entries from the colour words, so the type-3 pass
    // gives its own values rather than mixing the type-4 results a second time.
    for (int system_type : {4, 3}) {
        machine.system_type = system_type;
        mix_gbc_colors();
        for (const auto& w : rows) {
            const int* want = system_type == 3 ? w.advance : w.color;
            int r, g, b;
            rgb32(gfx_pal32[w.word], r, g, b);
            EXPECT_EQ(r, want[0]) << std::hex << w.word << " system " << system_type;
            EXPECT_EQ(g, want[1]) << std::hex << w.word << " system " << system_type;
            EXPECT_EQ(b, want[2]) << std::hex << w.word << " system " << system_type;
            // The mixed table keeps bit 15 ignored, just as the plain table does.
            EXPECT_EQ(gfx_pal32[w.word], gfx_pal32[w.word | 0x8000]);
        }
    }
    machine.system_type = 4;
    mix_gbc_colors();
    // The mixed white has 30 << 3 = 0xF0 in each byte, against 0xF8F8F8 in the plain table.
    EXPECT_EQ(gfx_pal32[0x7FFF], 0xF0F0F0u);
    // Red 21 << 3 = 0xA8; green and blue 4 << 3 = 0x20.
    EXPECT_EQ(gfx_pal32[0x001F], 0xA82020u);
}

TEST_F(ColorTables, GreyShowsEachModesComponentAdjustment) {
    // For a grey word every mix reduces to the adjusted component itself.
    const int color[32] = {0,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                           19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 30, 30, 30, 30};
    const int advance[32] = {0,  0,  0,  0,  0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                             12, 13, 14, 15, 16, 17, 18, 19, 20, 22, 23, 24, 25, 26, 27, 28};
    // Reading the tables: the colour curve sends 0 to 0, 1 to 3 and everything from 27 up to 30,
    // while the advance curve flattens 0-4 to 0 and tops out at 28.
    ASSERT_TRUE(build_color_tables(32, 0xFF0000, 0xFF00, 0xFF));
    machine.gbc_mode = 1;
    // System type 0 is expected to give the same curve as type 4 did above; only type 3 gives the
    // advance values.
    for (int system_type : {0, 3}) {
        machine.system_type = system_type;
        mix_gbc_colors();
        for (int x = 0; x < 32; ++x) {
            int r, g, b;
            rgb32(gfx_pal32[x | x << 5 | x << 10], r, g, b);
            const int want = system_type == 3 ? advance[x] : color[x];
            EXPECT_EQ(r, want) << x;
            EXPECT_EQ(g, want) << x;
            EXPECT_EQ(b, want) << x;
        }
    }
}

TEST_F(ColorTables, MixingIn16BitsUsesTheDisplayShifts) {
    ASSERT_TRUE(build_color_tables(16, 0xF800, 0x07E0, 0x001F));
    machine.gbc_mode = 1;
    machine.system_type = 4;
    mix_gbc_colors();
    // The 16-bit mix yields the same 5-bit components as the 32-bit one, packed at the 5-6-5
    // shifts 11, 6 and 0 with no extra shift by 3.
    EXPECT_EQ(gfx_pal16[0x7FFF], (30 << 11) | (30 << 6) | 30);
    EXPECT_EQ(gfx_pal16[0x001F], (21 << 11) | (4 << 6) | 4);
    EXPECT_EQ(gfx_pal16[0x0000], 0);
}

// The mix is applied only when the real-colours option is on and GB1 runs in colour mode. Pointing
// GB at a second machine in colour mode does not change that.
TEST_F(ColorTables, PlainUnlessTheFirstMachineRunsColourWithRealColours) {
    gb_system second;
    second.gbc_mode = 1;
    ASSERT_TRUE(build_color_tables(32, 0xFF0000, 0xFF00, 0xFF));
    // The plain white is captured straight after the build and serves as the unmixed reference for
    // every case.
    const u32 plain_white = gfx_pal32[0x7FFF];

    // Each case gives the first machine's gbc_mode, the real-colours option, and whether white
    // must differ from the plain table.
    struct Case {
        int first_gbc_mode;
        bool real_colors;
        bool mixed;
    } cases[] = {{1, true, true}, {0, true, false}, {1, false, false}, {0, false, false}};
    for (const auto& c : cases) {
        machine.gbc_mode = c.first_gbc_mode;
        machine.system_type = 4;
        options->video_gbc_real_colors = c.real_colors;
        GB2 = &second;
        GB = &second;  // the second machine is being addressed: still the first decides
        mix_gbc_colors();
        EXPECT_EQ(gfx_pal32[0x7FFF] != plain_white, c.mixed)
            << "gbc_mode " << c.first_gbc_mode << " real " << c.real_colors;
    }
    // The second machine's system type plays no part either.
    machine.gbc_mode = 1;
    options->video_gbc_real_colors = true;
    second.system_type = 3;
    mix_gbc_colors();
    // Even with the second machine at system_type 3, white is the type-4 value 0xF0F0F0, so the
    // system type comes from the first machine.
    EXPECT_EQ(gfx_pal32[0x7FFF], 0xF0F0F0u);
}

// Pins the preset tables to literal words, so any edit to a preset shows here.
TEST_F(ColorTables, PresetRows) {
    const u16 gray[4] = {0x6F9B, 0x4651, 0x1D07, 0x0842};
    const u16 brown[4] = {0x67FE, 0x3EB4, 0x156A, 0x0000};
    const u16 green[4] = {0x63FA, 0x3AB0, 0x1166, 0x0462};
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(GB_palette_gray[n], gray[n]);
        EXPECT_EQ(LCD_palette_brown[n], brown[n]);
        EXPECT_EQ(LCD_palette_green[n], green[n]);
    }
    // Rows where the three tables differ, one colour word per table.
    struct Row {
        int row;
        u16 bg[4], obj0[4], obj1[4];
    } rows[] = {
        {1, {0x7FFF, 0x4AF2, 0x3E01, 0}, {0x7FFF, 0x39D8, 0x1CF0, 0}, {0x7FFF, 0x39D8, 0x1CF0, 0}},
        {3, {0x7FFF, 0x3E1A, 0x1CF0, 0}, {0x7FFF, 0x4F53, 0x2629, 0}, {0x7FFF, 0x5E8F, 0x3160, 0}},
        {4, {0x7FFF, 0x3E78, 0x214C, 0x1088}, {0x7FFF, 0x3E5C, 0x1CF5, 0}, {0x7FFF, 0x3E5C, 0x2533, 0}},
        {5, {0x7FFF, 0x530E, 0x3DC0, 0}, {0x7FFF, 0x39D8, 0x1CF0, 0}, {0x7FFF, 0x4F53, 0x2629, 0}},
        {9, {0x7FFF, 0x2A7F, 0x154E, 0}, {0x7FFF, 0x772B, 0x41A0, 0}, {0x7FFF, 0x5772, 0x3964, 0}},
        {11, {0x0002, 0x4623, 0x5ADE, 0x7FFF}, {0x0002, 0x4623, 0x5ADE, 0x7FFF},
         {0x0002, 0x4623, 0x5ADE, 0x7FFF}},
    };
    for (const auto& r : rows)
        for (int n = 0; n < 4; ++n) {
            EXPECT_EQ(GBC_DMGBG_palettes[r.row][n], r.bg[n]) << r.row;
            EXPECT_EQ(GBC_DMGOBJ0_palettes[r.row][n], r.obj0[n]) << r.row;
            EXPECT_EQ(GBC_DMGOBJ1_palettes[r.row][n], r.obj1[n]) << r.row;
        }
    // Row 0 is the same four-step grey scale in all three tables.
    const u16 grey_scale[4] = {0x7FFF, 0x5294, 0x294A, 0x0000};
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(GBC_DMGBG_palettes[0][n], grey_scale[n]);
        EXPECT_EQ(GBC_DMGOBJ0_palettes[0][n], grey_scale[n]);
        EXPECT_EQ(GBC_DMGOBJ1_palettes[0][n], grey_scale[n]);
    }
}

TEST_F(ColorTables, SchemeLookupStaysInsideThePresets) {
    // rows is value-initialised, so all three pointers start null.
    gb_scheme_rows rows{};
    ASSERT_TRUE(gb_scheme_colors(0, rows));
    // Comparing pointers shows the lookup hands back the preset arrays themselves, not copies of
    // them.
    EXPECT_EQ(rows.bg, GBC_DMGBG_palettes[0]);
    EXPECT_EQ(rows.obj0, GBC_DMGOBJ0_palettes[0]);
    EXPECT_EQ(rows.obj1, GBC_DMGOBJ1_palettes[0]);
    const u16* schemes[] = {GB_palette_gray, LCD_palette_brown, LCD_palette_green};
    // Schemes 1 to 3 point all three rows at a single table each, in the order gray, brown, green.
    for (int s = 1; s <= 3; ++s) {
        ASSERT_TRUE(gb_scheme_colors(s, rows)) << s;
        EXPECT_EQ(rows.bg, schemes[s - 1]);
        EXPECT_EQ(rows.obj0, schemes[s - 1]);
        EXPECT_EQ(rows.obj1, schemes[s - 1]);
    }
    // Values a damaged settings file can hold.
    for (int s : {-1, 4, 12, 1 << 30, -2147483647 - 1}) {
        // rows is cleared before each refused lookup, so a null bg afterwards shows the refusal
        // left it unset.
        rows = {};
        EXPECT_FALSE(gb_scheme_colors(s, rows)) << s;
        EXPECT_EQ(rows.bg, nullptr);
    }
    // Every index from 0 to GBC_DMG_PRESET_COUNT - 1 is accepted; 12 and -1 are refused.
    for (int k = 0; k < GBC_DMG_PRESET_COUNT; ++k) {
        ASSERT_TRUE(gbc_dmg_preset_colors(k, rows));
        EXPECT_EQ(rows.bg, GBC_DMGBG_palettes[k]);
        EXPECT_EQ(rows.obj0, GBC_DMGOBJ0_palettes[k]);
        EXPECT_EQ(rows.obj1, GBC_DMGOBJ1_palettes[k]);
    }
    EXPECT_FALSE(gbc_dmg_preset_colors(12, rows));
    EXPECT_FALSE(gbc_dmg_preset_colors(-1, rows));
}

}  // namespace
