// Colour tables and colour-scheme presets.
//
// A colour word (5-bit red in bits 0-4, green 5-9, blue 10-14) becomes a native
// pixel of the display by one lookup in a 65536-entry table, so any 16-bit word is
// a valid index without masking. Only the table of the display's depth exists.
#pragma once

#include "host.h"
#include "palettes.h"
#include "types.h"

// Display format, set by build_color_tables.
extern int dx_bitcount;    // bits per pixel of the display surface: 16 or 32
extern int rs, gs, bs;     // left shifts placing a 5-bit component into a native pixel
extern int RGB_BIT_MASK;   // lowest bit of each field of a 16-bit pixel: 0x421 (5-5-5) or 0x821 (5-6-5)

// The colour tables gfx_pal16 and gfx_pal32 (core/host.h) are kept by the core, which
// reads them; only the one of the display's depth is allocated, the other stays null.

// Derives the shifts from the surface's masks, allocates the table of its depth and
// fills it plainly; also sets gb_system::gfx_bit_count. Only 16- and 32-bit formats
// are drawn: any other bit count is refused with false and nothing allocated (as is
// an exhausted allocation). A table left by an earlier call is freed first.
bool build_color_tables(int bit_count, u32 red_mask, u32 green_mask, u32 blue_mask,
                        bool rgb_format = true);
// Frees the table and nulls both pointers (display shut-down).
void free_color_tables();

// Refills the table of the current depth: mixed and dimmed like a Color or Advance
// screen when the first machine runs in Color mode with real colours on, else plain.
// Installed as the core's mix_gbc_colors hook by both hosts.
void refill_color_tables();

// The colour-scheme presets (GB_palette_gray, LCD_palette_brown, LCD_palette_green and
// the twelve-row GBC_DMGBG_palettes, GBC_DMGOBJ0_palettes, GBC_DMGOBJ1_palettes) are
// the core's (core/palettes.h), where the memory reset reads them.

// The four colour words for background palette 0 and sprite palettes 0 and 1.
struct gb_scheme_rows {
    const u16* bg;
    const u16* obj0;
    const u16* obj1;
};

// Colours of the monochrome scheme `video_gb_palette` (0 black and white, 1 gray,
// 2 LCD brown, 3 LCD green). False for any other value (a damaged settings file):
// the caller then leaves its palettes as they are.
bool gb_scheme_colors(int scheme, gb_scheme_rows& out);

// Colours of Color-mode preset row k (0 to 11). False for any other row.
bool gbc_dmg_preset_colors(int row, gb_scheme_rows& out);
