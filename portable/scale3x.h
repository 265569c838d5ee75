// Scale3x: the edge-preserving 3x enlargement of pixel art. A source pixel E with
// the neighbours A B C / D E F / G H I becomes E0 E1 E2 / E3 E4 E5 / E6 E7 E8,
// each either E or a neighbour, decided by equality tests alone.
//
// The drivers have the filter shape of filters.h. The row above the top row and
// the row below the bottom row are the edge row itself. The first and last column
// have their own rule: only the outputs on the side that has neighbours can
// differ from E. The width must be at least 2.
#pragma once

#include "types.h"

void Scale3x16(u16* dest, const u16* src, int width, int height, int pitch);
void Scale3x32(u32* dest, const u32* src, int width, int height, int pitch);

// One source row into three destination rows of 3 * count pixels each; count >= 2.
void scale3x_16_def(u16* dst0, u16* dst1, u16* dst2, const u16* above, const u16* row,
                    const u16* below, int count);
void scale3x_32_def(u32* dst0, u32* dst1, u32* dst2, const u32* above, const u32* row,
                    const u32* below, int count);
