// Scan-line renderer on small video RAM and OAM fixtures, at 16 and 32 bits per pixel.
#include <gtest/gtest.h>

#include <cstring>

#include "GB.h"
#include "SGB.h"
#include "colors.h"
#include "config.h"

namespace {

constexpr u16 LCDC = 0xFF40, SCY = 0xFF42, SCX = 0xFF43, LY = 0xFF44, WY = 0xFF4A, WX = 0xFF4B;

// Colour numbers per column of the tile rows used below (bit plane 0, bit plane 1).
constexpr u8 MIXED_LO = 0x0F, MIXED_HI = 0x33;  // 0 0 2 2 1 1 3 3
const int MIXED[8] = {0, 0, 2, 2, 1, 1, 3, 3};

class Renderer : public ::testing::TestWithParam<int> {
protected:
    gb_system m;

    void SetUp() override {
        options = new program_configuration;
        // At 16 bits a 5-5-5 table with red at bit 0 maps each colour word to itself.
        if (GetParam() == 16)
            ASSERT_TRUE(build_color_tables(16, 0x001F, 0x03E0, 0x7C00));
        else
            ASSERT_TRUE(build_color_tables(32, 0xFF0000, 0x00FF00, 0x0000FF));
        ASSERT_TRUE(m.init());
        ASSERT_TRUE(m.init_gfx());
        GB = GB1 = &m;
        sgb_mode = 0;
        video_enable = 7;
        std::memset(m.memory, 0, 0x10000);
        std::memset(m.vram_buf, 0, 0x4000);
        std::memset(m.gfx_buffer1, 0xEE, GetParam() == 16 ? 0xB400 : 0x16800);
        m.rom_info->gbc_feature = 0;
        set_lcdc(0x93);  // LCD, background, sprites; unsigned tiles; maps at 0x9800
        const u8 identity[4] = {0, 1, 2, 3};
        std::memcpy(m.bgp_shade, identity, 4);
        std::memcpy(m.obp0_shade, identity, 4);
        const u8 reversed[4] = {0, 3, 2, 1};
        std::memcpy(m.obp1_shade, reversed, 4);
        for (int i = 0; i < 32; ++i) {
            m.bg_palette[i] = static_cast<u16>(0x1000 + i);
            m.obj_palette[i] = static_cast<u16>(0x2000 + i);
        }
        m.window_line = -1;
    }

    void TearDown() override {
        free_color_tables();
        delete options;
        options = nullptr;
        GB = GB1 = nullptr;
        sgb_mode = 0;
        video_enable = 7;
        std::memset(sgb_palette, 0, sizeof sgb_palette);
        std::memset(sgb_ATF, 0, sizeof sgb_ATF);
        gb_system::gfx_bit_count = 16;
    }

    // LCDC and the offsets that a register write derives from it.
    void set_lcdc(u8 v) {
        m.memory[LCDC] = v;
        m.bg_map_offset = (v & 0x08) ? 0x1C00 : 0x1800;
        m.win_map_offset = (v & 0x40) ? 0x1C00 : 0x1800;
        m.tile_data_offset = (v & 0x10) ? 0 : 0x800;
    }
    void color_mode(bool color_game) {
        m.gbc_mode = 1;
        m.rom_info->gbc_feature = color_game ? 1 : 0;
    }
    u8* vram(int bank = 0) { return m.gbc_mode ? m.vram_buf + bank * 0x2000 : m.memory + 0x8000; }

    // Tile data: every row, or one row, of the tile at a video RAM offset.
    void tile(int offset, u8 lo, u8 hi, int bank = 0) {
        for (int r = 0; r < 8; ++r) tile_row(offset, r, lo, hi, bank);
    }
    void tile_row(int offset, int r, u8 lo, u8 hi, int bank = 0) {
        vram(bank)[offset + r * 2] = lo;
        vram(bank)[offset + r * 2 + 1] = hi;
    }
    void solid(int t, int c, int bank = 0) { tile(t * 16, (c & 1) ? 0xFF : 0, (c & 2) ? 0xFF : 0, bank); }
    void map_fill(int map, u8 t) { std::memset(vram() + map, t, 0x400); }
    void map_attr(int map, int column, u8 attr) { m.vram_buf[0x2000 + map + column] = attr; }
    void sprite(int i, int y, int x, u8 t, u8 attr) {
        u8* e = m.memory + 0xFE00 + i * 4;
        e[0] = static_cast<u8>(y + 16);
        e[1] = static_cast<u8>(x + 8);
        e[2] = t;
        e[3] = attr;
    }

    // One line the way the step timing draws it.
    void line(int ly) {
        m.memory[LY] = static_cast<u8>(ly);
        if (m.gbc_mode)
            m.draw_line_tile_GBC();
        else
            m.draw_line_tile_DMG();
        m.sprites_on_line = 0;
        if ((m.memory[LCDC] & 2) && (video_enable & 4)) m.draw_sprites();
    }

    u32 pixel(int ly, int x) const {
        if (GetParam() == 16) return static_cast<const u16*>(m.current_frame)[ly * 160 + x];
        return static_cast<const u32*>(m.current_frame)[ly * 160 + x];
    }
    static u32 native(u16 word) { return GetParam() == 16 ? gfx_pal16[word] : gfx_pal32[word]; }
    u32 bg(int c) const { return native(m.bg_palette[c]); }
    u32 obj(int entry) const { return native(m.obj_palette[entry]); }
};

INSTANTIATE_TEST_SUITE_P(Depths, Renderer, ::testing::Values(16, 32),
                         [](const auto& info) { return std::to_string(info.param) + "bit"; });

TEST_P(Renderer, BackgroundScrollsAndWrapsTheMapColumn) {
    tile(1 * 16, MIXED_LO, MIXED_HI);
    solid(2, 3);
    solid(3, 1);
    for (int j = 0; j < 32; ++j) vram()[0x1800 + j] = (j & 1) ? 2 : 1;
    vram()[0x1800 + 31] = 3;

    m.memory[SCX] = 3;  // the first tile gives its 5 rightmost pixels
    line(0);
    const int first[13] = {2, 1, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
    for (int x = 0; x < 13; ++x) {
        EXPECT_EQ(line_buffer[x], first[x]) << x;
        EXPECT_EQ(pixel(0, x), bg(first[x])) << x;
    }
    for (int x = 13; x < 21; ++x) EXPECT_EQ(line_buffer[x], MIXED[x - 13]) << x;
    // The line ends inside the 21st tile (map column 20).
    for (int x = 157; x < 160; ++x) EXPECT_EQ(line_buffer[x], MIXED[x - 157]) << x;

    m.memory[SCX] = 251;  // map column 31, then column 0
    line(1);
    for (int x = 0; x < 5; ++x) EXPECT_EQ(line_buffer[x], 1) << x;
    for (int x = 5; x < 13; ++x) EXPECT_EQ(line_buffer[x], MIXED[x - 5]) << x;
}

TEST_P(Renderer, BackgroundScrollYWrapsToTheMapTop) {
    tile_row(1 * 16, 4, 0xFF, 0xFF);  // only row 4 of tile 1 is drawn
    std::memset(vram() + 0x1800, 1, 32);
    m.memory[SCY] = 250;
    line(10);  // (250 + 10) & 255 = 4: map row 0, tile row 4
    line(11);
    for (int x = 0; x < 160; x += 37) {
        EXPECT_EQ(line_buffer[x], 0);  // line 11's tag
        EXPECT_EQ(pixel(10, x), bg(3)) << x;
        EXPECT_EQ(pixel(11, x), bg(0)) << x;
    }
}

TEST_P(Renderer, BothTileDataAreasAndMaps) {
    solid(0, 3);                      // 0x8000: unsigned tile 0
    tile(0x1000, 0xFF, 0);            // 0x9000: signed tile 0
    tile(0x0800, 0, 0xFF);            // 0x8800: signed tile -128
    tile(0x0FF0, 0xFF, 0xFF);         // 0x8FF0: signed tile -1
    vram()[0x1800 + 0] = 0x00;
    vram()[0x1800 + 1] = 0x80;
    vram()[0x1800 + 2] = 0xFF;

    set_lcdc(0x83);  // signed tile numbers from 0x8800
    line(0);
    EXPECT_EQ(line_buffer[0], 1);
    EXPECT_EQ(line_buffer[8], 2) << "signed -128 is the first tile at 0x8800";
    EXPECT_EQ(line_buffer[16], 3);

    set_lcdc(0x93);
    line(1);
    EXPECT_EQ(line_buffer[0], 3);
    EXPECT_EQ(line_buffer[8], 2);

    // The other map at 0x9C00.
    std::memset(vram() + 0x1C00, 0x80, 32);
    set_lcdc(0x9B);
    line(2);
    EXPECT_EQ(line_buffer[0], 2);
    EXPECT_EQ(pixel(2, 0), bg(2));
}

struct WindowStart {
    int wx;
    int first_x;   // screen column of the first window pixel, or -1 for no window
    int first_c;   // its colour number
};

TEST_P(Renderer, WindowStartColumnAndCutOff) {
    tile(1 * 16, MIXED_LO, MIXED_HI);
    map_fill(0x1C00, 1);
    const WindowStart rows[] = {
        {7, 0, MIXED[0]}, {3, 0, MIXED[4]}, {0, 0, MIXED[7]},
        {8, 1, MIXED[0]}, {166, 159, MIXED[0]}, {167, -1, 0}, {255, -1, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.wx);
        set_lcdc(0xF3);  // window on, window map 0x9C00
        m.memory[WX] = static_cast<u8>(r.wx);
        m.memory[WY] = 0;
        m.window_line = -1;
        line(0);
        if (r.first_x < 0) {
            for (int x = 0; x < 160; ++x) ASSERT_LT(line_buffer[x], 0x100) << x;
            EXPECT_EQ(m.window_line, -1) << "no window drawn, no window line used";
            continue;
        }
        if (r.first_x > 0) {
            EXPECT_LT(line_buffer[r.first_x - 1], 0x100);
        }
        EXPECT_EQ(line_buffer[r.first_x], 0x100 + r.first_c);
        EXPECT_EQ(pixel(0, r.first_x), bg(r.first_c));
        EXPECT_EQ(m.window_line, 1);
    }
    // WX 3: after the cut first tile (4 pixels), whole tiles follow.
    m.memory[WX] = 3;
    m.window_line = -1;
    line(0);
    for (int x = 4; x < 12; ++x) EXPECT_EQ(line_buffer[x], 0x100 + MIXED[x - 4]) << x;
}

TEST_P(Renderer, WindowKeepsItsOwnLineCounter) {
    // Window tile 1: row r is solid colour r & 3.
    for (int r = 0; r < 8; ++r) tile_row(16, r, (r & 1) ? 0xFF : 0, (r & 2) ? 0xFF : 0);
    map_fill(0x1C00, 1);
    m.memory[WX] = 7;
    m.memory[WY] = 40;
    set_lcdc(0xF3);
    line(39);
    EXPECT_LT(line_buffer[0], 0x100) << "above WY";
    EXPECT_EQ(m.window_line, -1);
    line(50);  // first window line of the frame is its own line 0
    EXPECT_EQ(line_buffer[0], 0x100);
    line(51);
    EXPECT_EQ(line_buffer[5], 0x101);
    set_lcdc(0xD3);  // window off for two lines: the counter waits
    line(52);
    line(53);
    EXPECT_EQ(m.window_line, 2);
    set_lcdc(0xF3);
    line(54);
    EXPECT_EQ(line_buffer[5], 0x102);
    EXPECT_EQ(pixel(54, 5), bg(2));
    EXPECT_EQ(m.window_line, 3);

    video_enable = 5;  // the user's window switch
    line(55);
    EXPECT_LT(line_buffer[5], 0x100);
    EXPECT_EQ(m.window_line, 3);
}

TEST_P(Renderer, WindowLineFromAStateNeverLeavesTheMap) {
    map_fill(0x1C00, 1);
    solid(1, 2);
    set_lcdc(0xF3);
    m.memory[WX] = 7;
    for (int value : {144, 154, 100000}) {
        m.window_line = value;
        line(10);
        EXPECT_LT(line_buffer[0], 0x100) << value;
        EXPECT_EQ(m.window_line, value);
    }
    for (int value : {-5, -1000000}) {
        m.window_line = value;
        line(10);
        EXPECT_EQ(line_buffer[0], 0x102) << value;
        EXPECT_EQ(m.window_line, 1) << value;
    }
}

TEST_P(Renderer, BackgroundOffAndTheLayerSwitches) {
    tile(1 * 16, MIXED_LO, MIXED_HI);
    map_fill(0x1800, 1);
    map_fill(0x1C00, 1);
    m.bgp_shade[0] = 2;
    m.memory[WX] = 87;  // window from column 80

    // LCDC bit 0 clear: BGP colour 0 over the whole line, and no window either.
    set_lcdc(0xF2);
    line(0);
    for (int x = 0; x < 160; ++x) {
        ASSERT_EQ(line_buffer[x], 0) << x;
        ASSERT_EQ(pixel(0, x), bg(2)) << x;
    }
    EXPECT_EQ(m.window_line, -1);

    // The user's background switch off: the fill, and the window over it.
    set_lcdc(0xF3);
    video_enable = 6;
    line(1);
    EXPECT_EQ(line_buffer[0], 0);
    EXPECT_EQ(pixel(1, 79), bg(2));
    EXPECT_EQ(line_buffer[80 + 2], 0x102);

    // Sprites: the caller tests LCDC bit 1 and the user's bit 2.
    solid(2, 1);
    sprite(0, 2, 0, 2, 0);
    video_enable = 3;
    line(2);
    EXPECT_LT(line_buffer[0], 0x200);
    video_enable = 7;
    line(2);
    EXPECT_EQ(line_buffer[0], 0x200);
    EXPECT_EQ(pixel(2, 0), obj(1));
}

TEST_P(Renderer, SpriteFlipsAndPalettes) {
    tile(1 * 16, MIXED_LO, MIXED_HI);
    solid(8, 3);
    tile_row(8 * 16, 0, 0xFF, 0);  // row 0 colour 1
    tile_row(8 * 16, 7, 0, 0xFF);  // row 7 colour 2
    sprite(0, 10, 20, 1, 0x00);
    sprite(1, 10, 40, 1, 0x20);    // horizontal flip
    sprite(2, 10, 60, 8, 0x00);    // row 0
    sprite(3, 10, 70, 8, 0x40);    // vertical flip: row 7
    sprite(4, 10, 80, 1, 0x10);    // OBP1 (reversed shades), same four palette entries
    line(10);
    for (int k = 0; k < 8; ++k) {
        const int c = MIXED[k], flipped = MIXED[7 - k];
        if (c) {
            EXPECT_EQ(line_buffer[20 + k], 0x200) << k;
            EXPECT_EQ(pixel(10, 20 + k), obj(c)) << k;
            EXPECT_EQ(pixel(10, 80 + k), obj(m.obp1_shade[c])) << k;
        } else {
            EXPECT_EQ(line_buffer[20 + k], 0) << "colour 0 is transparent";
            EXPECT_EQ(pixel(10, 20 + k), bg(0)) << k;
        }
        if (flipped) {
            EXPECT_EQ(pixel(10, 40 + k), obj(flipped)) << k;
        }
        EXPECT_EQ(pixel(10, 60 + k), obj(1));
        EXPECT_EQ(pixel(10, 70 + k), obj(2));
    }
}

TEST_P(Renderer, TallSprites) {
    solid(10, 1);
    solid(11, 2);
    set_lcdc(0x97);  // 8x16
    sprite(0, 0, 0, 11, 0x00);  // tile number 11 is taken as 10 and 11
    sprite(1, 0, 20, 10, 0x40);
    line(3);
    EXPECT_EQ(pixel(3, 0), obj(1));
    EXPECT_EQ(pixel(3, 20), obj(2)) << "flipped: row 12 of the pair";
    line(9);
    EXPECT_EQ(pixel(9, 0), obj(2));
    EXPECT_EQ(pixel(9, 20), obj(1)) << "flipped: row 6";
    line(16);
    EXPECT_EQ(line_buffer[0], 0) << "below the 16 rows";
    EXPECT_EQ(m.sprites_on_line, 0);

    set_lcdc(0x93);  // the same entries as 8x8 sprites
    line(9);
    EXPECT_EQ(line_buffer[0], 0);
    line(3);
    EXPECT_EQ(pixel(3, 0), obj(2));
}

TEST_P(Renderer, OffScreenEntriesAndTheLeftEdge) {
    solid(1, 3);
    u8* e = m.memory + 0xFE00;
    // X = 0, Y = 0, X = 168 and Y = 160 are parked: neither drawn nor counted.
    const u8 parked[][2] = {{16, 0}, {0, 8}, {16, 168}, {160, 8}};
    for (int i = 0; i < 4; ++i) {
        e[i * 4] = parked[i][0];
        e[i * 4 + 1] = parked[i][1];
        e[i * 4 + 2] = 1;
    }
    e[4 * 4] = 16;  // X = 1: only its rightmost column is on screen
    e[4 * 4 + 1] = 1;
    e[4 * 4 + 2] = 1;
    e[5 * 4] = 16;  // X = 167: only its leftmost column
    e[5 * 4 + 1] = 167;
    e[5 * 4 + 2] = 1;
    line(0);
    EXPECT_EQ(m.sprites_on_line, 2);
    EXPECT_EQ(line_buffer[0], 0x204);
    EXPECT_EQ(line_buffer[1], 0);
    EXPECT_EQ(line_buffer[159], 0x205);
    EXPECT_EQ(line_buffer[158], 0);
}

TEST_P(Renderer, TenSpriteLimit) {
    solid(1, 1);
    // Eleven sprites on line 20, and entries of other lines between them.
    for (int i = 0; i < 22; ++i) sprite(i, (i & 1) ? 100 : 20, (i / 2) * 10, 1, 0);
    options->video_sprite_limit = true;
    line(20);
    EXPECT_EQ(m.sprites_on_line, 10);
    EXPECT_EQ(line_buffer[90], 0x212) << "the tenth";
    EXPECT_EQ(line_buffer[100], 0) << "the eleventh is not drawn";

    options->video_sprite_limit = false;
    line(20);
    EXPECT_EQ(line_buffer[100], 0x214);
    EXPECT_EQ(m.sprites_on_line, 10) << "the count is clamped";

    // One pixel each (the rightmost column), so that none covers another.
    tile(3 * 16, 0x01, 0);
    for (int i = 0; i < 40; ++i) sprite(i, 30, i * 4 - 7, 3, 0);
    line(30);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(line_buffer[i * 4], 0x200 + i) << "all 40 without the limit";
}

TEST_P(Renderer, BehindBackgroundBit) {
    tile(1 * 16, MIXED_LO, MIXED_HI);
    solid(2, 3);
    map_fill(0x1800, 1);
    map_fill(0x1C00, 1);
    set_lcdc(0xF3);
    m.memory[WX] = 87;  // window from column 80
    m.memory[WY] = 0;
    sprite(0, 0, 0, 2, 0x80);
    sprite(1, 0, 80, 2, 0x80);
    line(0);
    for (int k = 0; k < 8; ++k) {
        const bool shows = MIXED[k] == 0;
        EXPECT_EQ(line_buffer[k], shows ? 0x200 : MIXED[k]) << "background " << k;
        EXPECT_EQ(line_buffer[80 + k], shows ? 0x201 : 0x100 + MIXED[k]) << "window " << k;
        EXPECT_EQ(pixel(0, k), shows ? obj(3) : bg(MIXED[k])) << k;
    }
}

TEST_P(Renderer, SpriteOverSpriteMonochromeXPriority) {
    solid(1, 1);
    solid(2, 2);
    std::memset(vram() + 0x1800, 0, 0x400);
    // Same X: the lower index stays on top.
    sprite(0, 0, 10, 1, 0);
    sprite(1, 0, 10, 2, 0);
    // Different X: the one further left stays on top, whatever its index.
    sprite(2, 0, 44, 1, 0);
    sprite(3, 0, 40, 2, 0);
    // A behind-background sprite over another sprite follows the sprite rule.
    sprite(4, 0, 84, 1, 0);
    sprite(5, 0, 80, 2, 0x80);
    line(0);
    EXPECT_EQ(line_buffer[12], 0x200);
    EXPECT_EQ(pixel(0, 12), obj(1));
    EXPECT_EQ(line_buffer[45], 0x203);
    EXPECT_EQ(pixel(0, 45), obj(2));
    EXPECT_EQ(line_buffer[51], 0x202) << "right part of the right sprite";
    EXPECT_EQ(line_buffer[86], 0x205);
}

TEST_P(Renderer, SpriteOverSpriteColorIndexPriority) {
    color_mode(true);
    solid(1, 1);
    solid(2, 2);
    sprite(2, 0, 44, 1, 0);
    sprite(3, 0, 40, 2, 0);
    line(0);
    EXPECT_EQ(line_buffer[45], 0x202) << "the lower index always stays on top";
    EXPECT_EQ(line_buffer[41], 0x203);

    color_mode(false);  // a monochrome game on Color hardware: the same rule
    line(0);
    EXPECT_EQ(line_buffer[45], 0x202);
}

TEST_P(Renderer, ColorPriorityTilesAndMasterPriority) {
    color_mode(true);
    tile(1 * 16, MIXED_LO, MIXED_HI);
    solid(2, 3);
    std::memset(m.vram_buf + 0x1800, 1, 0x400);
    map_attr(0x1800, 0, 0x80);  // column 0: priority tile
    sprite(0, 0, 0, 2, 0x00);
    sprite(1, 0, 8, 2, 0x80);   // behind background on an ordinary tile
    line(0);
    for (int k = 0; k < 8; ++k) {
        const bool shows = MIXED[k] == 0;
        EXPECT_EQ(line_buffer[k], shows ? 0x200 : 0x300 + MIXED[k]) << k;
        EXPECT_EQ(line_buffer[8 + k], shows ? 0x201 : MIXED[k]) << k;
    }

    // LCDC bit 0 clear in a Color game: background still drawn, sprites on top of all.
    set_lcdc(0x92);
    line(1);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(line_buffer[k], 0x200) << k;
        EXPECT_EQ(line_buffer[8 + k], 0x201) << k;
    }
    EXPECT_EQ(line_buffer[18], MIXED[2]);
    EXPECT_EQ(pixel(1, 18), bg(4 * 0 + MIXED[2]));

    // A monochrome game keeps the priorities with LCDC bit 0 clear (then it has no background).
    color_mode(false);
    set_lcdc(0x93);
    line(2);
    EXPECT_EQ(line_buffer[2], 0x300 + MIXED[2]) << "the map attribute still tags priority";
    EXPECT_EQ(line_buffer[10], MIXED[2]);
}

TEST_P(Renderer, ColorMapAttributes) {
    color_mode(true);
    tile(1 * 16, MIXED_LO, MIXED_HI);
    for (int r = 0; r < 8; ++r) tile_row(2 * 16, r, r == 0 ? 0xFF : 0, r == 7 ? 0xFF : 0);
    tile(1 * 16, 0xFF, 0xFF, 1);  // bank 1: tile 1 solid 3
    u8* map = m.vram_buf + 0x1800;
    map[0] = 1;
    map_attr(0x1800, 0, 0x05);  // palette 5
    map[1] = 1;
    map_attr(0x1800, 1, 0x20);  // horizontal flip
    map[2] = 2;
    map_attr(0x1800, 2, 0x40);  // vertical flip: row 7
    map[3] = 1;
    map_attr(0x1800, 3, 0x08);  // bank 1
    line(0);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(pixel(0, k), bg(20 + MIXED[k])) << k;
        EXPECT_EQ(line_buffer[8 + k], MIXED[7 - k]) << k;
        EXPECT_EQ(line_buffer[16 + k], 2) << k;
        EXPECT_EQ(line_buffer[24 + k], 3) << k;
    }
}

// Each line shows the colours as they stand when it is drawn, however often a raster effect
// changes them: on every line, on two lines in a row, or back to an earlier set.
TEST_P(Renderer, ColoursChangedBetweenLinesShowFromThatLine) {
    tile(1 * 16, MIXED_LO, MIXED_HI);
    map_fill(0x1800, 1);
    m.memory[SCX] = 5;  // part tiles at both edges as well as whole ones
    const u8 shades[9][4] = {{0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}, {3, 2, 1, 0}, {3, 2, 1, 0},
                             {3, 2, 1, 0}, {0, 1, 2, 3}, {1, 1, 2, 2}, {0, 1, 2, 3}};
    for (int ly = 0; ly < 9; ++ly) {
        SCOPED_TRACE(ly);
        std::memcpy(m.bgp_shade, shades[ly], 4);
        if (ly == 5) m.bg_palette[2] = 0x0555;  // one colour word, the shades kept
        line(ly);
        for (int x = 0; x < 160; ++x) ASSERT_EQ(pixel(ly, x), bg(shades[ly][MIXED[(x + 5) & 7]])) << x;
    }
}

TEST_P(Renderer, ColorPalettesChangedBetweenLinesShowFromThatLine) {
    color_mode(true);
    tile(1 * 16, MIXED_LO, MIXED_HI);
    map_fill(0x1800, 1);
    for (int j = 0; j < 0x400; ++j) map_attr(0x1800, j, static_cast<u8>(j & 7));  // palette = column & 7
    m.memory[SCX] = 3;
    for (int ly = 0; ly < 10; ++ly) {
        SCOPED_TRACE(ly);
        if (ly == 3) m.bg_palette[4 * 3 + 1] = 0x0123;   // palette 3 only
        if (ly == 4) m.bg_palette[4 * 3 + 1] = 0x0124;   // again on the next line
        if (ly == 7) m.bg_palette[0] = 0x7FFF;           // palette 0, kept from then on
        line(ly);
        for (int x = 0; x < 160; ++x) {
            const int palette = ((x + 3) >> 3) & 7;
            ASSERT_EQ(pixel(ly, x), bg(4 * palette + MIXED[(x + 3) & 7])) << x;
        }
    }
}

// The colour table can be refilled between two lines (real Color colours switched on, a new
// display format): the next line shows the new native pixels for the same colour words.
TEST_P(Renderer, ColourTableRefilledBetweenLinesShowsFromThatLine) {
    for (bool color : {false, true}) {
        SCOPED_TRACE(color);
        if (color) color_mode(true);
        tile(1 * 16, MIXED_LO, MIXED_HI);
        map_fill(0x1800, 1);
        if (GetParam() == 16)
            ASSERT_TRUE(build_color_tables(16, 0x001F, 0x03E0, 0x7C00));
        else
            ASSERT_TRUE(build_color_tables(32, 0xFF0000, 0x00FF00, 0x0000FF));
        line(0);
        line(1);  // the same colours twice: the kept tables
        const u32 before = pixel(1, 2);
        // Red and blue swapped: every colour word below has both, so each native pixel differs.
        if (GetParam() == 16)
            ASSERT_TRUE(build_color_tables(16, 0x7C00, 0x03E0, 0x001F));
        else
            ASSERT_TRUE(build_color_tables(32, 0x0000FF, 0x00FF00, 0xFF0000));
        line(2);
        EXPECT_NE(pixel(2, 2), before);
        for (int x = 0; x < 160; ++x) ASSERT_EQ(pixel(2, x), bg(MIXED[x & 7])) << x;
    }
}

// In a saved state LCDC bit 4 and tile_data_offset can disagree: the window's first tile
// number follows LCDC bit 4, the following ones tile_data_offset.
TEST_P(Renderer, WindowFirstTileNumberFollowsLcdc) {
    for (bool color : {false, true}) {
        SCOPED_TRACE(color);
        if (color) color_mode(true);
        solid(0, 3);              // 0x8000: unsigned tile 0
        tile(0x0800, 0xFF, 0);    // 0x8800: unsigned tile 0x80, signed -128
        tile(0x1000, 0, 0xFF);    // 0x9000: signed tile 0
        map_fill(0x1C00, 0x00);
        m.memory[WX] = 7;
        m.memory[WY] = 0;

        set_lcdc(0xF3);  // LCDC: unsigned numbers; the offset: signed
        m.tile_data_offset = 0x800;
        m.window_line = -1;
        line(0);
        EXPECT_EQ(line_buffer[0], 0x101) << "0 from 0x8800, untranslated";
        EXPECT_EQ(line_buffer[8], 0x102) << "0 translated: 0x9000";
        EXPECT_EQ(line_buffer[159], 0x102);

        set_lcdc(0xE3);  // LCDC: signed numbers; the offset: unsigned
        m.tile_data_offset = 0;
        m.window_line = -1;
        line(0);
        EXPECT_EQ(line_buffer[0], 0x101) << "0 translated from 0x8000: 0x8800";
        EXPECT_EQ(line_buffer[8], 0x103);
        EXPECT_EQ(line_buffer[159], 0x103);
    }
}

// Every pair of tile-row bytes shows its eight colour numbers in order, and in reverse order
// when flipped, in each tile walk and in sprites: twenty pairs a line, as tiles 0..19 side by side.
TEST_P(Renderer, EveryTileRowBytePairShowsItsColourNumbers) {
    struct walk {
        const char* name;
        bool color;
        bool sprites;
        u8 even_attr, odd_attr;  // of the even and odd tiles (map attributes, or sprite attributes)
    };
    const walk walks[] = {
        {"monochrome background", false, false, 0x00, 0x00},
        {"Color row of plain tiles", true, false, 0x00, 0x00},
        {"Color row of flipped tiles", true, false, 0x20, 0x20},
        {"Color row of mixed tiles", true, false, 0x20, 0x00},
        {"monochrome sprites", false, true, 0x00, 0x20},
        {"Color sprites", true, true, 0x20, 0x00},
    };
    options->video_sprite_limit = false;
    for (const walk& w : walks) {
        SCOPED_TRACE(w.name);
        m.gbc_mode = w.color;
        m.rom_info->gbc_feature = w.color;
        const u8 blank = 20;
        for (int j = 0; j < 32; ++j) {
            vram()[0x1800 + j] = w.sprites ? blank : static_cast<u8>(j);
            if (w.color) map_attr(0x1800, j, w.sprites ? 0 : (j & 1) ? w.odd_attr : w.even_attr);
        }
        if (w.sprites)
            for (int i = 0; i < 20; ++i) sprite(i, 0, 8 * i, static_cast<u8>(i), (i & 1) ? w.odd_attr : w.even_attr);
        for (int first = 0; first < 0x10000; first += 20) {
            for (int i = 0; i < 20; ++i) {
                const unsigned pair = (first + i) & 0xFFFF;
                tile_row(i * 16, 0, static_cast<u8>(pair), static_cast<u8>(pair >> 8));
            }
            line(0);
            for (int x = 0; x < 160; ++x) {
                const unsigned pair = (first + x / 8) & 0xFFFF;
                const bool flipped = (((x / 8) & 1) ? w.odd_attr : w.even_attr) & 0x20;
                const int bit = flipped ? x % 8 : 7 - x % 8;
                const int c = (pair >> bit & 1) | (pair >> (bit + 8) & 1) << 1;
                if (w.sprites) {
                    ASSERT_EQ(line_buffer[x], c ? 0x200 + x / 8 : 0) << "pair " << std::hex << pair << std::dec << ", column " << x;
                    ASSERT_EQ(pixel(0, x), c ? obj(c) : bg(0)) << "pair " << std::hex << pair << std::dec << ", column " << x;
                } else {
                    ASSERT_EQ(line_buffer[x], c) << "pair " << std::hex << pair << std::dec << ", column " << x;
                    ASSERT_EQ(pixel(0, x), bg(c)) << "pair " << std::hex << pair << std::dec << ", column " << x;
                }
            }
        }
    }
}

// A map row of one entry repeated, with one other entry in it: the other tile shows in its own
// columns and nowhere else, wherever it sits in the line, at every fine scroll and window start.
// The other entry differs in its number, its attribute (its palette alone, or more), or both.
TEST_P(Renderer, OneOtherTileAmongRepeatedOnes) {
    struct row_kind {
        const char* name;
        bool color, color_game;
        u8 other_number;
        u8 repeated_attr, other_attr;
    };
    const row_kind kinds[] = {
        {"monochrome, other number", false, false, 2, 0x00, 0x00},
        {"Color, other number", true, true, 2, 0x00, 0x00},
        {"Color, other attribute", true, true, 1, 0x00, 0x23},  // flipped, palette 3
        {"Color, other number and attribute", true, true, 2, 0x05, 0x20},
        {"Color, other palette", true, true, 1, 0x01, 0x06},
        {"Color, other number and palette", true, true, 2, 0x02, 0x04},
        {"Color, attribute bit 4 alone differs", true, true, 1, 0x03, 0x13},
        {"Color mode of a monochrome game, other palette", true, false, 1, 0x00, 0x05},
    };
    const int window_starts[] = {0, 3, 7, 8, 15, 44, 100, 151, 159, 166};  // WX
    const u32 untouched = GetParam() == 16 ? 0xEEEEu : 0xEEEEEEEEu;
    for (const row_kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        color_mode(kind.color_game);
        m.gbc_mode = kind.color;
        tile(1 * 16, MIXED_LO, MIXED_HI);
        tile(2 * 16, 0xA5, 0x3C);
        solid(3, 1);
        // The tag and colour of column k of a map entry.
        const auto expect = [&](int ly, int x, bool other, int k, unsigned tag_kind) {
            const u8 attr = other ? kind.other_attr : kind.repeated_attr;
            const u8 number = other ? kind.other_number : 1;
            if (attr & 0x20) k = 7 - k;
            const u8 lo = number == 1 ? MIXED_LO : 0xA5, hi = number == 1 ? MIXED_HI : 0x3C;
            const int c = (lo >> (7 - k) & 1) | (hi >> (7 - k) & 1) << 1;
            ASSERT_EQ(line_buffer[x], tag_kind + c) << "column " << x;
            ASSERT_EQ(pixel(ly, x), bg(kind.color_game ? 4 * (attr & 7) + c : c)) << "column " << x;
        };
        // The map row at `map` of repeated entries, with the other one at `column` (-1: none).
        const auto map_row = [&](int map, int column) {
            for (int j = 0; j < 32; ++j) {
                vram()[map + j] = j == column ? kind.other_number : 1;
                if (kind.color) map_attr(map, j, j == column ? kind.other_attr : kind.repeated_attr);
            }
        };
        for (int scx = 0; scx < 8; ++scx)
            for (int column = -1; column <= 20; ++column) {
                SCOPED_TRACE(testing::Message() << "scroll " << scx << ", other tile at " << column);
                set_lcdc(0x93);
                map_row(0x1800, column);
                m.memory[SCX] = static_cast<u8>(scx);
                line(0);
                for (int x = 0; x < 160; ++x) expect(0, x, (x + scx) / 8 == column, (x + scx) % 8, 0);
                if (HasFatalFailure()) return;
            }
        std::memset(vram() + 0x1800, 3, 32);
        if (kind.color) std::memset(m.vram_buf + 0x3800, kind.repeated_attr, 32);
        m.memory[SCX] = 0;
        for (const int wx : window_starts)
            for (int column = -1; column <= 20; ++column) {
                SCOPED_TRACE(testing::Message() << "WX " << wx << ", other tile at " << column);
                set_lcdc(0xF3);
                map_row(0x1C00, column);
                m.memory[WX] = static_cast<u8>(wx);
                m.memory[WY] = 0;
                m.window_line = -1;
                line(0);
                for (int x = 0; x < 160; ++x) {
                    const int p = x - (wx - 7);  // the window's own column
                    if (p < 0)
                        ASSERT_EQ(line_buffer[x], kind.repeated_attr & 0x80 ? 0x301 : 1) << "column " << x;
                    else
                        expect(0, x, p / 8 == column, p % 8, 0x100);
                }
                for (int x = 0; x < 8; ++x) ASSERT_EQ(pixel(1, x), untouched) << "the next line, column " << x;
                if (HasFatalFailure()) return;
            }
    }
}

// Map attributes stay with their tile where the background wraps from column 31 to 0.
TEST_P(Renderer, ColorMapAttributesAcrossTheMapWrap) {
    color_mode(true);
    tile(1 * 16, MIXED_LO, MIXED_HI);
    tile(1 * 16, 0xFF, 0x00, 1);  // bank 1: tile 1 solid 1
    std::memset(m.vram_buf + 0x1800, 1, 0x400);
    map_attr(0x1800, 31, 0x85);  // priority, palette 5
    map_attr(0x1800, 0, 0x20);   // horizontal flip
    map_attr(0x1800, 1, 0x08);   // bank 1
    map_attr(0x1800, 19, 0x03);  // palette 3: the line ends inside this tile
    m.memory[SCX] = 251;         // column 31 from its pixel 3, then 0, 1, ... 19
    line(0);
    for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(line_buffer[x], 0x300 + MIXED[x + 3]) << x;
        EXPECT_EQ(pixel(0, x), bg(20 + MIXED[x + 3])) << x;
    }
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(line_buffer[5 + k], MIXED[7 - k]) << k;
        EXPECT_EQ(line_buffer[13 + k], 1) << k;
        EXPECT_EQ(pixel(0, 13 + k), bg(1)) << k;
    }
    for (int x = 157; x < 160; ++x) EXPECT_EQ(pixel(0, x), bg(12 + MIXED[x - 157])) << x;
}

// A map row whose tiles all share one attribute byte: flips, bank, priority and palette still
// act on every tile, also in a window whose map row differs from the background's.
TEST_P(Renderer, ColorMapRowsSharingOneAttribute) {
    color_mode(true);
    // Tile 1: row r is colour numbers r, r+1, ... across (bank 0), their reverse order (bank 1).
    for (int r = 0; r < 8; ++r) {
        u8 lo = 0, hi = 0, lo1 = 0, hi1 = 0;
        for (int k = 0; k < 8; ++k) {
            const int c = (r + k) & 3, c1 = (r + 7 - k) & 3;
            lo |= (c & 1) << (7 - k), hi |= (c >> 1) << (7 - k);
            lo1 |= (c1 & 1) << (7 - k), hi1 |= (c1 >> 1) << (7 - k);
        }
        tile_row(16, r, lo, hi);
        tile_row(16, r, lo1, hi1, 1);
    }
    std::memset(m.vram_buf + 0x1800, 1, 0x800);
    // Colour number at tile column k of row r for an attribute byte, by the map-attribute rules.
    const auto colour = [](u8 attr, int r, int k) {
        const int row = (attr & 0x40) ? 7 - r : r;
        const int col = (attr & 0x20) ? 7 - k : k;
        return (attr & 0x08) ? (row + 7 - col) & 3 : (row + col) & 3;
    };
    const u8 shared[] = {0x00, 0x05, 0x20, 0x40, 0x08, 0x83, 0xEF};
    for (const u8 attr : shared) {
        SCOPED_TRACE(int(attr));
        std::memset(m.vram_buf + 0x3800, attr, 0x400);       // background map: one attribute
        std::memset(m.vram_buf + 0x3C00, 0x02, 0x400);       // window map: one other attribute
        m.vram_buf[0x3C00 + 1] = 0x21;                       // the window's map row: mixed
        set_lcdc(0xF3);                                      // window map at 0x9C00
        m.memory[SCX] = 3;
        m.memory[SCY] = 0;
        m.memory[WX] = 7 + 100;
        m.memory[WY] = 0;
        m.window_line = -1;
        for (int ly = 3; ly < 12; ly += 8) {
            line(ly);
            const int wl = ly == 3 ? 0 : 1;
            for (int x = 0; x < 160; ++x) {
                if (x < 100) {
                    const int c = colour(attr, ly & 7, (x + 3) & 7);
                    ASSERT_EQ(line_buffer[x], ((attr & 0x80) ? 0x300 : 0) + c) << x;
                    ASSERT_EQ(pixel(ly, x), bg(4 * (attr & 7) + c)) << x;
                } else {
                    const int k = x - 100;
                    const u8 wa = k / 8 == 1 ? 0x21 : 0x02;
                    const int c = colour(wa, wl, k & 7);
                    ASSERT_EQ(line_buffer[x], 0x100 + c) << x;
                    ASSERT_EQ(pixel(ly, x), bg(4 * (wa & 7) + c)) << x;
                }
            }
        }
    }
}

TEST_P(Renderer, ColorSpritePalettesAndBanks) {
    color_mode(true);
    solid(1, 1);
    solid(1, 2, 1);  // bank 1
    sprite(0, 0, 0, 1, 0x03);         // palette 3
    sprite(1, 0, 10, 1, 0x08 | 0x01); // bank 1, palette 1
    sprite(2, 0, 20, 1, 0x10);        // OBP1 bit means nothing to a Color game
    line(0);
    EXPECT_EQ(pixel(0, 0), obj(12 + 1));
    EXPECT_EQ(pixel(0, 10), obj(4 + 2));
    EXPECT_EQ(pixel(0, 20), obj(1));

    // A monochrome game in Color mode: shades through OBP0/OBP1, OBP1 four entries on;
    // the bank bit is ignored and the background uses BGP shades.
    color_mode(false);
    m.bgp_shade[0] = 1;
    line(1);
    EXPECT_EQ(pixel(1, 30), bg(1));
    m.memory[0xFE00] = m.memory[0xFE04] = m.memory[0xFE08] = 17;
    line(1);
    EXPECT_EQ(pixel(1, 0), obj(1));
    EXPECT_EQ(pixel(1, 10), obj(1)) << "bank 0";
    EXPECT_EQ(pixel(1, 20), obj(4 + m.obp1_shade[1]));
}

TEST_P(Renderer, BlankLineColours) {
    // Color game: only the user's switch blanks it, with palette 0 colour 0.
    color_mode(true);
    m.bgp_shade[0] = 3;
    video_enable = 6;
    line(0);
    EXPECT_EQ(pixel(0, 0), bg(0));
    EXPECT_EQ(pixel(0, 159), bg(0));
    video_enable = 7;

    // Super Game Boy: colour bgp_shade[0] of the first palette.
    m.gbc_mode = 0;
    sgb_mode = 1;
    for (int i = 0; i < 16; ++i) sgb_palette[i] = static_cast<u16>(0x3000 + i);
    set_lcdc(0x92);
    line(1);
    EXPECT_EQ(pixel(1, 0), native(0x3003));
    m.bgp_shade[0] = 0xFF;  // only the low two bits count
    line(2);
    EXPECT_EQ(pixel(2, 159), native(0x3003));
}

TEST_P(Renderer, SuperGameBoyColours) {
    sgb_mode = 1;
    for (int i = 0; i < 16; ++i) sgb_palette[i] = static_cast<u16>(0x3000 + i);
    sgb_palette[0] = 0x0ABC;
    tile(1 * 16, MIXED_LO, MIXED_HI);
    map_fill(0x1800, 1);
    const int row = 2;  // screen line 16..23
    sgb_ATF[row * 20 + 0] = 1;
    sgb_ATF[row * 20 + 1] = 2;
    sgb_ATF[row * 20 + 19] = 3;
    line(17);
    EXPECT_EQ(pixel(17, 0), native(0x0ABC)) << "shade 0 is the shared colour";
    EXPECT_EQ(pixel(17, 2), native(0x3000 + 4 + 2));
    EXPECT_EQ(pixel(17, 8 + 4), native(0x3000 + 8 + 1));
    EXPECT_EQ(pixel(17, 152 + 6), native(0x3000 + 12 + 3));
    EXPECT_EQ(pixel(17, 16 + 2), native(0x3000 + 2)) << "cell 2: palette 0";
    EXPECT_EQ(line_buffer[2], 2) << "tags are colour numbers, not shades";

    m.bgp_shade[1] = 0;  // colour 1 to shade 0: the shared colour whatever the cell
    line(18);
    EXPECT_EQ(pixel(18, 12), native(0x0ABC));

    // Sprites: the cell of each column, OBP shades.
    solid(2, 1);
    sprite(0, 19, 4, 2, 0x00);  // columns 4..11: cells 0 and 1
    line(19);
    EXPECT_EQ(pixel(19, 7), native(0x3000 + 4 + 1));
    EXPECT_EQ(pixel(19, 8), native(0x3000 + 8 + 1));
    sprite(0, 20, 155, 2, 0x10);  // right edge, cell 19, OBP1 shade 3 for colour 1
    line(20);
    EXPECT_EQ(pixel(20, 159), native(0x3000 + 12 + 3));
}

// Every pixel drawn from tiles takes its attribute cell's palette, whichever palette most
// cells of the row select (or all of them), under the window and where the window covers a
// blank line; the blank part keeps the first palette's colour.
TEST_P(Renderer, SuperGameBoyCellsOfEveryPixel) {
    sgb_mode = 1;
    for (int i = 0; i < 16; ++i) sgb_palette[i] = static_cast<u16>(0x3000 + i);
    sgb_palette[0] = 0x0ABC;
    const u8 shades[4] = {1, 0, 3, 2};  // colour 1 is shade 0, the shared colour
    std::memcpy(m.bgp_shade, shades, 4);
    tile(1 * 16, MIXED_LO, MIXED_HI);
    map_fill(0x1800, 1);
    map_fill(0x1C00, 1);
    struct cells_case {
        u8 most, other;
        bool background;
    };
    const cells_case cases[] = {{0, 3, true},  {2, 1, true}, {3, 0, false},
                                {1, 2, false}, {2, 2, true}, {1, 1, false}};
    for (const auto& cc : cases) {
        SCOPED_TRACE(int(cc.most) * 10 + int(cc.other));
        for (int cell = 0; cell < 20; ++cell) sgb_ATF[cell] = (cell % 4 == 1) ? cc.other : cc.most;
        set_lcdc(0xF3);
        video_enable = cc.background ? 7 : 6;
        m.memory[SCX] = 5;
        m.memory[WX] = 7 + 61;
        m.memory[WY] = 0;
        m.window_line = -1;
        line(4);
        for (int x = 0; x < 160; ++x) {
            if (!cc.background && x < 61) {
                ASSERT_EQ(pixel(4, x), native(0x3000 + shades[0])) << x;
                continue;
            }
            const int c = x < 61 ? MIXED[(x + 5) & 7] : MIXED[(x - 61) & 7];
            const int s = shades[c];
            const u16 word = s ? static_cast<u16>(0x3000 + 4 * sgb_ATF[x >> 3] + s) : 0x0ABC;
            ASSERT_EQ(pixel(4, x), native(word)) << x;
        }
    }
}

TEST_P(Renderer, CraftedTablesStayInRange) {
    // Bytes a saved state or a damaged packet could leave: every index stays inside.
    sgb_mode = 1;
    for (int i = 0; i < 128; ++i) sgb_palette[i] = static_cast<u16>(0x3000 + i);
    std::memset(sgb_ATF, 0xFF, sizeof sgb_ATF);
    std::memset(m.bgp_shade, 0xFF, 4);
    std::memset(m.obp0_shade, 0xFF, 4);
    std::memset(m.obp1_shade, 0xFE, 4);
    tile(1 * 16, MIXED_LO, MIXED_HI);
    map_fill(0x1800, 1);
    solid(2, 1);
    sprite(0, 143, 152, 2, 0x00);
    sprite(1, 143, 0, 2, 0x10);
    m.bg_map_offset = 0x7FFF0;
    m.win_map_offset = -1;
    m.tile_data_offset = 0x12345;
    line(143);
    EXPECT_EQ(pixel(143, 20), native(0x3000 + 12 + 3));
    EXPECT_EQ(pixel(143, 155), native(0x3000 + 12 + 3));
    EXPECT_EQ(pixel(143, 4), native(0x3000 + 12 + 2));

    sgb_mode = 0;
    line(143);
    EXPECT_EQ(pixel(143, 20), bg(3));

    // Direct calls with out-of-range arguments draw nothing.
    std::memset(line_buffer, 0, sizeof line_buffer);
    m.draw_sprite_tile(2, 170, 10, 0, 0, 0, 0);
    m.draw_sprite_tile(2, -20, 10, 0, 0, 0, 0);
    m.draw_sprite_tile(2, 0, 144, 0, 0, 0, 0);
    m.draw_sprite_tile(2, 0, 10, 0, 0, 0, 40);
    m.draw_sprite_tile(2, 0, 10, 0, 0, 0, -1);
    m.draw_sprite_tile(0x1FF, 0, 10, 99, 0, 0, 0);
    for (int x = 1; x < 160; ++x) ASSERT_EQ(line_buffer[x], 0) << x;
}

TEST_P(Renderer, OnlyTheCurrentLineIsWritten) {
    const u32 untouched = GetParam() == 16 ? 0xEEEEu : 0xEEEEEEEEu;
    solid(1, 3);
    map_fill(0x1800, 1);
    sprite(0, 143, -7 + 0, 1, 0);
    sprite(1, 143, 159, 1, 0);
    line(143);
    EXPECT_EQ(pixel(142, 159), untouched);
    EXPECT_EQ(pixel(143, 159), obj(3));
    EXPECT_EQ(pixel(143, 0), obj(3));
    for (int ly : {144, 153, 255}) {
        m.memory[WX] = 7;
        set_lcdc(0xF3);
        line(ly);  // the caller never asks for these; nothing may be written
        EXPECT_EQ(m.window_line, -1);
    }
    for (int x = 0; x < 160; ++x) ASSERT_EQ(pixel(0, x), untouched);

    free_color_tables();
    line(10);  // no table: nothing drawn, nothing read
    EXPECT_EQ(pixel(10, 0), untouched);
}

}  // namespace

namespace {

// The pixel fill and copy helpers the renderer and the presenters share.
TEST(PixelHelpers, FillAndCopyWholeWords) {
    u16 line16[8];
    std::memset(line16, 0xAB, sizeof line16);
    fill_line16(line16, 0x12341234u, 5);  // 5/2 words: the fifth pixel stays
    for (int i = 0; i < 4; ++i) EXPECT_EQ(line16[i], 0x1234) << i;
    EXPECT_EQ(line16[4], 0xABAB);

    u32 line32[6] = {};
    fill_line32(line32, 0x00F8F8F8u, 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(line32[i], 0x00F8F8F8u);
    EXPECT_EQ(line32[5], 0u);

    const u16 src16[6] = {1, 2, 3, 4, 5, 6};
    u16 dst16[6] = {};
    copy_line16(dst16, src16, 5);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(dst16[i], src16[i]);
    EXPECT_EQ(dst16[4], 0);

    const u32 src32[3] = {7, 8, 9};
    u32 dst32[3] = {};
    copy_line32(dst32, src32, 2);
    EXPECT_EQ(dst32[0], 7u);
    EXPECT_EQ(dst32[1], 8u);
    EXPECT_EQ(dst32[2], 0u);
}

TEST(PixelHelpers, FillGfxBuffersCoversBothFramesAtEitherDepth) {
    for (int depth : {16, 32}) {
        gb_system::gfx_bit_count = depth;
        gb_system m;
        ASSERT_TRUE(m.init_gfx());
        GB = &m;
        fill_gfx_buffers(0x5A5A5A5Au);
        const size_t bytes = depth == 16 ? 160 * 144 * 2 : 160 * 144 * 4;
        for (void* buffer : {m.gfx_buffer1, m.gfx_buffer2}) {
            const u8* b = static_cast<const u8*>(buffer);
            for (size_t i = 0; i < bytes; ++i) ASSERT_EQ(b[i], 0x5A) << depth << " bits, byte " << i;
        }
        GB = nullptr;
    }
    fill_gfx_buffers(0);  // no machine: nothing to fill
    gb_system::gfx_bit_count = 16;
}

}  // namespace
