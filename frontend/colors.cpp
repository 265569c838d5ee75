// Colour tables and colour-scheme presets. (stub)
#include "colors.h"

u16* gfx_pal16 = nullptr;
u32* gfx_pal32 = nullptr;
void mix_gbc_colors() {}
