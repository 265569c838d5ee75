// The simple pixel filters: unscaled copy, Software 2x and Blur, 16 and 32 bits;
// and the choice of a filter by its setting.
#include "filters.h"

#include <cstdint>
#include <cstring>

#include "GB.h"
#include "colors.h"
#include "scale2x.h"
#include "scale3x.h"

int filter_width = 1;
int filter_height = 1;
int border_filter_width = 1;
int border_filter_height = 1;

namespace {

// The block copy works in 32-bit words; an odd width or a row that does not start
// on a word boundary is copied pixel by pixel instead.
bool word_aligned(const void* a, const void* b) {
    return ((reinterpret_cast<uintptr_t>(a) | reinterpret_cast<uintptr_t>(b)) & 3) == 0;
}

// Software 2x writes height * filter_height rows; any factor other than 1 or 2
// would read past the source or write past a surface made for factor 2.
int software2x_rows(int height) {
    return height * (filter_height == 1 ? 1 : 2);
}

// The neighbour index on one side, with the opposite one standing in at an edge.
inline int before(int i, int n) { return i > 0 ? i - 1 : (n > 1 ? 1 : 0); }
inline int after(int i, int n) { return i < n - 1 ? i + 1 : (n > 1 ? n - 2 : 0); }

// Each source pixel twice over; the destination is never the source.
template <typename P>
void double_pixels(P* __restrict d, const P* s, int width) {
    for (int x = 0; x < width; ++x) {
        d[2 * x] = s[x];
        d[2 * x + 1] = s[x];
    }
}

template <typename P>
void software2x(P* dest, const P* src, int width, int height, int pitch) {
    const int rows = software2x_rows(height);
    for (int y = 0; y < rows; ++y) {
        P* d = dest + y * pitch;
        // Rows 2k and 2k + 1 show the same source row: the second is a copy of the first.
        if (y & 1) std::memcpy(d, d - pitch, sizeof(P) * 2 * width);
        else double_pixels(d, src + (y >> 1) * width, width);
    }
}

// One destination row of Blur: `row` is the source row, `vrow` the vertical
// neighbours on this row's side. The end columns are done apart, so that the
// loop over the inner ones has no edge test.
template <typename P, typename Mix>
void blur_row(P* __restrict d, const P* row, const P* vrow, int width, Mix mix) {
    const int last = width - 1;
    d[0] = mix(row[0], row[before(0, width)], vrow[0]);
    d[1] = mix(row[0], row[after(0, width)], vrow[0]);
    for (int x = 1; x < last; ++x) {
        const P c = row[x];
        const P v = vrow[x];
        d[2 * x] = mix(c, row[x - 1], v);
        d[2 * x + 1] = mix(c, row[x + 1], v);
    }
    if (last > 0) {
        d[2 * last] = mix(row[last], row[before(last, width)], vrow[last]);
        d[2 * last + 1] = mix(row[last], row[after(last, width)], vrow[last]);
    }
}

template <typename P, typename Mix>
void blur(P* dest, const P* src, int width, int height, int pitch, Mix mix) {
    for (int y = 0; y < height; ++y) {
        const P* row = src + y * width;
        blur_row(dest + (2 * y) * pitch, row, src + before(y, height) * width, width, mix);
        blur_row(dest + (2 * y + 1) * pitch, row, src + after(y, height) * width, width, mix);
    }
}

}  // namespace

void filter_none_16(u16* dest, const u16* src, int width, int height, int pitch) {
    for (int y = 0; y < height; ++y) {
        u16* d = dest + y * pitch;
        const u16* s = src + y * width;
        if ((width & 1) == 0 && word_aligned(d, s)) {
            copy_line16(d, s, width);
        } else {
            for (int x = 0; x < width; ++x) d[x] = s[x];
        }
    }
}

void filter_none_32(u32* dest, const u32* src, int width, int height, int pitch) {
    for (int y = 0; y < height; ++y) copy_line32(dest + y * pitch, src + y * width, width);
}

void software2x_16(u16* dest, const u16* src, int width, int height, int pitch) {
    software2x(dest, src, width, height, pitch);
}

void software2x_32(u32* dest, const u32* src, int width, int height, int pitch) {
    software2x(dest, src, width, height, pitch);
}

void blur_16(u16* dest, const u16* src, int width, int height, int pitch) {
    const u16 m = static_cast<u16>(~RGB_BIT_MASK);
    blur(dest, src, width, height, pitch, [m](u16 c, u16 h, u16 v) -> u16 {
        auto half = [m](u16 p) -> u16 { return static_cast<u16>((p & m) >> 1); };
        auto quarter = [&half, m](u16 p) -> u16 { return static_cast<u16>((half(p) & m) >> 1); };
        return static_cast<u16>(quarter(h) + quarter(v) + half(c));
    });
}

void blur_32(u32* dest, const u32* src, int width, int height, int pitch) {
    // Exact per channel for the table's pixels: five bits at the top of each 8-bit
    // channel and a clear top byte leave room for the sum of four.
    blur(dest, src, width, height, pitch,
         [](u32 c, u32 h, u32 v) -> u32 { return (h + v + 2 * c) >> 2; });
}

int filter_factor(int setting) {
    switch (setting) {
        case 1: case 2: case 3: return 2;
        case 4: return 3;
        default: return 1;
    }
}

filter16_fn filter_for_setting_16(int setting) {
    switch (setting) {
        case 1: return software2x_16;
        case 2: return Scale2x16;
        case 3: return blur_16;
        case 4: return Scale3x16;
        default: return filter_none_16;
    }
}

filter32_fn filter_for_setting_32(int setting) {
    switch (setting) {
        case 1: return software2x_32;
        case 2: return Scale2x32;
        case 3: return blur_32;
        case 4: return Scale3x32;
        default: return filter_none_32;
    }
}
