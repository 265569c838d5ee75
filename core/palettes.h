// Colour-scheme presets the memory reset copies into palette memory; the display's
// colour schemes and the preset keys of the front end use them too.
#pragma once

#include "types.h"

// Four-shade schemes of monochrome games (colour numbers 0 to 3).
extern const u16 GB_palette_gray[4];
extern const u16 LCD_palette_brown[4];
extern const u16 LCD_palette_green[4];

// Twelve colourings of a monochrome game in Color mode: background, sprite palette 0
// and sprite palette 1; row k of the three together is preset k.
constexpr int GBC_DMG_PRESET_COUNT = 12;
extern const u16 GBC_DMGBG_palettes[GBC_DMG_PRESET_COUNT][4];
extern const u16 GBC_DMGOBJ0_palettes[GBC_DMG_PRESET_COUNT][4];
extern const u16 GBC_DMGOBJ1_palettes[GBC_DMG_PRESET_COUNT][4];
