// Scale2x: the edge-preserving 2x enlargement of pixel art. A source pixel E with
// the neighbours A B C / D E F / G H I becomes E0 E1 / E2 E3, each either E or the
// neighbour its corner points to, decided by equality tests alone.
//
// The drivers have the filter shape of filters.h. The row above the top row and
// the row below the bottom row are the edge row itself; in the first and last
// column the missing horizontal neighbour is E itself. The "Use MMX" setting
// (video_filter_mmx) is kept, but the picture never depends on it: there is one
// path, and it gives the same picture with the setting on or off.
#pragma once

#include "types.h"

void Scale2x16(u16* dest, const u16* src, int width, int height, int pitch);
void Scale2x32(u32* dest, const u32* src, int width, int height, int pitch);

// One source row into two destination rows of 2 * count pixels each.
void scale2x_16_def(u16* dst0, u16* dst1, const u16* above, const u16* row, const u16* below,
                    int count);
void scale2x_32_def(u32* dst0, u32* dst1, const u32* above, const u32* row, const u32* below,
                    int count);
