// Scan-line renderer. (stub)
#include "GB.h"

int video_enable = 7;

void gb_system::draw_line_tile_GBC() {}
void gb_system::draw_line_tile_DMG() {}
void gb_system::draw_sprites() {}
void gb_system::draw_sprite_tile(int, int, int, int, int, int, int) {}
