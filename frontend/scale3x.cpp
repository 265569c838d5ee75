// Scale3x, 16 and 32 bits.
#include "scale3x.h"

#include <cassert>

#include "scale_rows.h"

namespace {

// The nine outputs of one source pixel, row by row.
template <typename P>
struct block3 {
    P* r0;
    P* r1;
    P* r2;
    void fill(P e) { r0[0] = r0[1] = r0[2] = r1[0] = r1[1] = r1[2] = r2[0] = r2[1] = r2[2] = e; }
};

// The published rule, in the form whose edge-centre outputs carry the extra
// corner tests.
template <typename P>
inline void scale3x_inner(block3<P> o, P a, P b, P c, P d, P e, P f, P g, P h, P i) {
    if (b == h || d == f) {
        o.fill(e);
        return;
    }
    o.r0[0] = d == b ? d : e;
    o.r0[1] = (d == b && e != c) || (b == f && e != a) ? b : e;
    o.r0[2] = b == f ? f : e;
    o.r1[0] = (d == b && e != g) || (d == h && e != a) ? d : e;
    o.r1[1] = e;
    o.r1[2] = (b == f && e != i) || (h == f && e != c) ? f : e;
    o.r2[0] = d == h ? d : e;
    o.r2[1] = (d == h && e != i) || (h == f && e != g) ? h : e;
    o.r2[2] = h == f ? f : e;
}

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
    for (int x = 1; x < last; ++x) {
        scale3x_inner<P>({dst0 + 3 * x, dst1 + 3 * x, dst2 + 3 * x}, above[x - 1], above[x],
                         above[x + 1], row[x - 1], row[x], row[x + 1], below[x - 1], below[x],
                         below[x + 1]);
    }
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
