// Scale2x, 16 and 32 bits.
#include "scale2x.h"

#include "pixel_lanes.h"
#include "scale_rows.h"

namespace {

// The published rule, for the set of lanes V of source pixels from column x on: a
// corner takes the neighbour on its two sides when those two are equal and the
// picture does not continue straight through E. `d` and `f` are the pixels left
// and right of E, given by the caller, since the row's ends have their own.
template <typename V, typename P>
inline void scale2x_lanes(P* dst0, P* dst1, const P* above, const P* below, int x, V d, V e, V f) {
    const V b = load_lanes<V>(above + x), h = load_lanes<V>(below + x);
    const auto on = (b != h) & (d != f);
    store_interleaved(dst0 + 2 * x, choose(on & (d == b), d, e), choose(on & (b == f), f, e));
    store_interleaved(dst1 + 2 * x, choose(on & (d == h), d, e), choose(on & (h == f), f, e));
}

template <typename P>
void scale2x_row(P* dst0, P* dst1, const P* above, const P* row, const P* below, int count) {
    using one = typename pixel_lanes<P>::one;
    using wide = typename pixel_lanes<P>::wide;
    const int last = count - 1;
    auto at = [row](int x) { return load_lanes<one>(row + x); };
    // The centre pixel stands in for a neighbour beyond the row's ends.
    if (count == 1) {
        scale2x_lanes(dst0, dst1, above, below, 0, at(0), at(0), at(0));
        return;
    }
    scale2x_lanes(dst0, dst1, above, below, 0, at(0), at(0), at(1));
    // The inner pixels: sixteen bytes of them at a time while a whole set fits
    // before the last column, then one by one.
    int x = 1;
    for (; x + lane_count<wide> <= last; x += lane_count<wide>)
        scale2x_lanes(dst0, dst1, above, below, x, load_lanes<wide>(row + x - 1), load_lanes<wide>(row + x),
                      load_lanes<wide>(row + x + 1));
    for (; x < last; ++x) scale2x_lanes(dst0, dst1, above, below, x, at(x - 1), at(x), at(x + 1));
    scale2x_lanes(dst0, dst1, above, below, last, at(last - 1), at(last), at(last));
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
