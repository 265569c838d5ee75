// Pixel filters: a picture of native pixels (the game frame or the Super Game Boy
// border) into a locked display surface, enlarged by the filter's factor.
//
// Every filter takes (destination, source, source width, source height, destination
// pitch in pixels). Source rows follow one another with no gap; destination row r
// starts at destination + r * pitch. Pixels between the end of a scaled row and the
// next row's start are never written.
#pragma once

#include "types.h"

using filter16_fn = void (*)(u16* dest, const u16* src, int width, int height, int pitch);
using filter32_fn = void (*)(u32* dest, const u32* src, int width, int height, int pitch);

// Scale factors of the picture filter and of the border filter (1, 2 or 3). Their
// setters (the settings' application, the filter menus) choose them before the
// display remakes its surfaces. Software 2x and Blur take their row count from
// filter_height, which the border presenter sets to the border's factor while the
// border filter runs.
extern int filter_width;
extern int filter_height;
extern int border_filter_width;
extern int border_filter_height;

// Factor 1: a plain copy, row by row.
void filter_none_16(u16* dest, const u16* src, int width, int height, int pitch);
void filter_none_32(u32* dest, const u32* src, int width, int height, int pitch);

// Factor 2: each source pixel becomes a 2x2 block of itself.
void software2x_16(u16* dest, const u16* src, int width, int height, int pitch);
void software2x_32(u32* dest, const u32* src, int width, int height, int pitch);

// Factor 2: each of the four pixels of a block mixes the centre (weight 2) with its
// horizontal and vertical neighbour on its own side (weight 1 each). At an edge the
// neighbour on the other side stands in for the missing one. The 16-bit variant
// halves field by field (RGB_BIT_MASK keeps bits from sliding into the next field).
void blur_16(u16* dest, const u16* src, int width, int height, int pitch);
void blur_32(u32* dest, const u32* src, int width, int height, int pitch);

// Scale factor of a filter setting (0 none, 1 Software 2x, 2 Scale2x, 3 Blur,
// 4 Scale3x; any other value is treated as 0).
int filter_factor(int setting);

// The filter of a setting for each pixel width (any value other than 1 to 4: none).
filter16_fn filter_for_setting_16(int setting);
filter32_fn filter_for_setting_32(int setting);
