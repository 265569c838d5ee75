// Scale3x, 16 and 32 bits.
#include "scale3x.h"

#include <cassert>

#include "pixel_lanes.h"
#include "scale_rows.h"

namespace {

// The published rule, in the form whose edge-centre outputs carry the extra corner
// tests, for the set of lanes V of inner source pixels from column x on: their
// blocks E0 E1 E2 / E3 E4 E5 / E6 E7 E8 into the three destination rows.
template <typename V, typename P>
void scale3x_lanes(P* dst0, P* dst1, P* dst2, const P* above, const P* row, const P* below, int x) {
    const V b = load_lanes<V>(above + x), d = load_lanes<V>(row + x - 1), e = load_lanes<V>(row + x),
            f = load_lanes<V>(row + x + 1), h = load_lanes<V>(below + x);
    P* const out0 = dst0 + 3 * x;
    P* const out1 = dst1 + 3 * x;
    P* const out2 = dst2 + 3 * x;
    // All nine are E when B = H or D = F: in a game's picture, for most pixels.
    const auto on = (b != h) & (d != f);
    if (none(on)) {
        store_tripled(out0, e);
        store_tripled(out1, e);
        store_tripled(out2, e);
        return;
    }
    const V a = load_lanes<V>(above + x - 1), c = load_lanes<V>(above + x + 1), g = load_lanes<V>(below + x - 1),
            i = load_lanes<V>(below + x + 1);
    const auto db = on & (d == b), bf = on & (b == f), dh = on & (d == h), hf = on & (h == f);
    store_interleaved(out0, choose(db, d, e), choose((db & (e != c)) | (bf & (e != a)), b, e), choose(bf, f, e));
    store_interleaved(out1, choose((db & (e != g)) | (dh & (e != a)), d, e), e,
                      choose((bf & (e != i)) | (hf & (e != c)), f, e));
    store_interleaved(out2, choose(dh, d, e), choose((dh & (e != i)) | (hf & (e != g)), h, e), choose(hf, f, e));
}

// The nine outputs of one source pixel, row by row.
template <typename P>
struct block3 {
    P* r0;
    P* r1;
    P* r2;
    void fill(P e) { r0[0] = r0[1] = r0[2] = r1[0] = r1[1] = r1[2] = r2[0] = r2[1] = r2[2] = e; }
};

// First column: only the right-hand outputs can differ from E. `n` is the right
// neighbour (F), `n_above` and `n_below` the pixels above and below it (C, I).
// The last column is the mirror image, with D, A and G; `at` says which column
// of the block the varying outputs are in.
template <typename P>
inline void scale3x_end(block3<P> o, int at, P b, P e, P h, P n, P n_above, P n_below) {
    o.fill(e);
    o.r0[at] = n == b && n != h ? n : e;
    if (b == h) o.r1[at] = e;
    else if (b == n && e != n_below) o.r1[at] = n;
    else if (h == n && e != n_above) o.r1[at] = n;
    else o.r1[at] = e;
    o.r2[at] = n == h && n != b ? n : e;
}

template <typename P>
void scale3x_row(P* dst0, P* dst1, P* dst2, const P* above, const P* row, const P* below,
                 int count) {
    assert(count >= 2);
    if (count < 2) return;
    const int last = count - 1;
    scale3x_end<P>({dst0, dst1, dst2}, 2, above[0], row[0], below[0], row[1], above[1], below[1]);
    // The inner pixels: sixteen bytes of them at a time while a whole set fits
    // before the last column, then one by one.
    using wide = typename pixel_lanes<P>::wide;
    int x = 1;
    for (; x + lane_count<wide> <= last; x += lane_count<wide>)
        scale3x_lanes<wide>(dst0, dst1, dst2, above, row, below, x);
    for (; x < last; ++x) scale3x_lanes<typename pixel_lanes<P>::one>(dst0, dst1, dst2, above, row, below, x);
    scale3x_end<P>({dst0 + 3 * last, dst1 + 3 * last, dst2 + 3 * last}, 0, above[last], row[last],
                   below[last], row[last - 1], above[last - 1], below[last - 1]);
}

template <typename P>
void scale3x(P* dest, const P* src, int width, int height, int pitch) {
    for_each_source_row<3>(dest, src, width, height, pitch,
                           [width, pitch](P* d, const P* above, const P* row, const P* below) {
                               scale3x_row(d, d + pitch, d + 2 * pitch, above, row, below, width);
                           });
}

}  // namespace

void scale3x_16_def(u16* dst0, u16* dst1, u16* dst2, const u16* above, const u16* row,
                    const u16* below, int count) {
    scale3x_row(dst0, dst1, dst2, above, row, below, count);
}

void scale3x_32_def(u32* dst0, u32* dst1, u32* dst2, const u32* above, const u32* row,
                    const u32* below, int count) {
    scale3x_row(dst0, dst1, dst2, above, row, below, count);
}

void Scale3x16(u16* dest, const u16* src, int width, int height, int pitch) {
    scale3x(dest, src, width, height, pitch);
}

void Scale3x32(u32* dest, const u32* src, int width, int height, int pitch) {
    scale3x(dest, src, width, height, pitch);
}
