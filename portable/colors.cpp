// Colour tables and colour-scheme presets.
#include "colors.h"

#include <new>

#include "GB.h"
#include "config.h"
#include "host.h"

int dx_bitcount = 16;
int rs = 10, gs = 5, bs = 0;
int RGB_BIT_MASK = 0x421;

namespace {

int lowest_set_bit(u32 mask) {
    if (mask == 0) return 0;
    int n = 0;
    while (!(mask & 1)) {
        mask >>= 1;
        ++n;
    }
    return n;
}

// Component adjustments of the real-colour modes, indexed by the 5-bit value.
// Color screens lift the dark end and cannot show full white; the Advance screen
// is darker overall and loses everything of 4 or less.
struct mixed_component {
    u8 color[32];
    u8 advance[32];
};

constexpr mixed_component make_adjustments() {
    mixed_component t{};
    for (int x = 0; x < 32; ++x) {
        int c = x == 0 ? 0 : x <= 15 ? x + 2 : x + 3;
        t.color[x] = static_cast<u8>(c > 30 ? 30 : c);
        int a = x <= 24 ? x - 4 : x - 3;
        t.advance[x] = static_cast<u8>(a < 0 ? 0 : a);
    }
    return t;
}

constexpr mixed_component adjust = make_adjustments();

enum class colour_mode { plain, color, advance };

template <typename pixel>
void fill_table(pixel* table, colour_mode mode) {
    for (u32 i = 0; i < 0x10000; ++i) {
        u32 r = i & 0x1F, g = (i >> 5) & 0x1F, b = (i >> 10) & 0x1F;
        if (mode == colour_mode::color) {
            const u32 r1 = adjust.color[r], g1 = adjust.color[g], b1 = adjust.color[b];
            r = (10 * r1 + 3 * g1 + b1) / 14;
            g = (r1 + 5 * g1 + b1) / 7;
            b = (r1 + g1 + 5 * b1) / 7;
        } else if (mode == colour_mode::advance) {
            const u32 r1 = adjust.advance[r], g1 = adjust.advance[g], b1 = adjust.advance[b];
            r = (12 * r1 + g1 + b1) / 14;
            g = (r1 + 12 * g1 + b1) / 14;
            b = (r1 + g1 + 12 * b1) / 14;
        }
        table[i] = static_cast<pixel>((r << rs) | (g << gs) | (b << bs));
    }
}

void fill_current_table(colour_mode mode) {
    ++color_table_fills;
    if (dx_bitcount == 16) {
        if (gfx_pal16) fill_table(gfx_pal16, mode);
    } else if (gfx_pal32) {
        fill_table(gfx_pal32, mode);
    }
}

}  // namespace

void free_color_tables() {
    delete[] gfx_pal16;
    gfx_pal16 = nullptr;
    delete[] gfx_pal32;
    gfx_pal32 = nullptr;
}

bool build_color_tables(int bit_count, u32 red_mask, u32 green_mask, u32 blue_mask,
                        bool rgb_format) {
    free_color_tables();
    // Every 8- or 24-bit surface would be handed 32-bit pixels and overrun its lines.
    if (bit_count != 16 && bit_count != 32) return false;

    rs = lowest_set_bit(red_mask);
    gs = lowest_set_bit(green_mask);
    bs = lowest_set_bit(blue_mask);
    RGB_BIT_MASK = 0x421;
    const bool six_bit_green = green_mask == 0x07E0 &&
                               ((red_mask == 0xF800 && blue_mask == 0x001F) ||
                                (red_mask == 0x001F && blue_mask == 0xF800));
    if (rgb_format && six_bit_green) {
        // The 5-bit green fills the upper five bits of the six-bit field.
        gs += 1;
        RGB_BIT_MASK = 0x821;
    } else if (bit_count == 32) {
        // Each 5-bit component fills the upper five bits of an 8-bit channel.
        rs += 3;
        gs += 3;
        bs += 3;
    }
    // A mask with its lowest bit at 29 or above would shift past the word.
    if (rs > 31 || gs > 31 || bs > 31) {
        rs = 10;
        gs = 5;
        bs = 0;
        RGB_BIT_MASK = 0x421;
        return false;
    }

    dx_bitcount = bit_count;
    gb_system::gfx_bit_count = bit_count;
    if (bit_count == 16) {
        gfx_pal16 = new (std::nothrow) u16[0x10000];
        if (!gfx_pal16) return false;
    } else {
        gfx_pal32 = new (std::nothrow) u32[0x10000];
        if (!gfx_pal32) return false;
    }
    fill_current_table(colour_mode::plain);
    return true;
}

void refill_color_tables() {
    // Always the first machine: a linked second machine shares its colours.
    colour_mode mode = colour_mode::plain;
    if (GB1 && GB1->gbc_mode && options && options->video_gbc_real_colors)
        mode = GB1->system_type == 3 ? colour_mode::advance : colour_mode::color;
    fill_current_table(mode);
}

bool gb_scheme_colors(int scheme, gb_scheme_rows& out) {
    switch (scheme) {
    case 0:
        out = {GBC_DMGBG_palettes[0], GBC_DMGOBJ0_palettes[0], GBC_DMGOBJ1_palettes[0]};
        return true;
    case 1:
        out = {GB_palette_gray, GB_palette_gray, GB_palette_gray};
        return true;
    case 2:
        out = {LCD_palette_brown, LCD_palette_brown, LCD_palette_brown};
        return true;
    case 3:
        out = {LCD_palette_green, LCD_palette_green, LCD_palette_green};
        return true;
    default:
        return false;
    }
}

bool gbc_dmg_preset_colors(int row, gb_scheme_rows& out) {
    if (row < 0 || row >= GBC_DMG_PRESET_COUNT) return false;
    out = {GBC_DMGBG_palettes[row], GBC_DMGOBJ0_palettes[row], GBC_DMGOBJ1_palettes[row]};
    return true;
}
