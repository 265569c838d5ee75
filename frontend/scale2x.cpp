// Scale2x, 16 and 32 bits.
#include "scale2x.h"

#include "scale_rows.h"

namespace {

// The published rule: a corner takes the neighbour on its two sides when those
// two are equal and the picture does not continue straight through E.
template <typename P>
inline void scale2x_pixel(P* d0, P* d1, P b, P d, P e, P f, P h) {
    if (b != h && d != f) {
        d0[0] = d == b ? d : e;
        d0[1] = b == f ? f : e;
        d1[0] = d == h ? d : e;
        d1[1] = h == f ? f : e;
    } else {
        d0[0] = d0[1] = d1[0] = d1[1] = e;
    }
}

template <typename P>
void scale2x_row(P* dst0, P* dst1, const P* above, const P* row, const P* below, int count) {
    for (int x = 0; x < count; ++x) {
        const P e = row[x];
        // The centre pixel stands in for a neighbour beyond the row's ends.
        const P d = x > 0 ? row[x - 1] : e;
        const P f = x < count - 1 ? row[x + 1] : e;
        scale2x_pixel(dst0 + 2 * x, dst1 + 2 * x, above[x], d, e, f, below[x]);
    }
}

template <typename P>
void scale2x(P* dest, const P* src, int width, int height, int pitch) {
    for_each_source_row<2>(dest, src, width, height, pitch,
                           [width, pitch](P* d, const P* above, const P* row, const P* below) {
                               scale2x_row(d, d + pitch, above, row, below, width);
                           });
}

}  // namespace

void scale2x_16_def(u16* dst0, u16* dst1, const u16* above, const u16* row, const u16* below,
                    int count) {
    scale2x_row(dst0, dst1, above, row, below, count);
}

void scale2x_32_def(u32* dst0, u32* dst1, const u32* above, const u32* row, const u32* below,
                    int count) {
    scale2x_row(dst0, dst1, above, row, below, count);
}

void Scale2x16(u16* dest, const u16* src, int width, int height, int pitch) {
    scale2x(dest, src, width, height, pitch);
}

void Scale2x32(u32* dest, const u32* src, int width, int height, int pitch) {
    scale2x(dest, src, width, height, pitch);
}
