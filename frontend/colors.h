// Colour tables and colour-scheme presets.
#pragma once
#include "types.h"

extern u16* gfx_pal16;
extern u32* gfx_pal32;
void mix_gbc_colors();
