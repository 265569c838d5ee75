// Scale3x against a reference written from its rules (inner pixels and the two row
// ends), on both depths, at the display's sizes and small ones.
#include <gtest/gtest.h>

#include <vector>

#include "scale3x.h"
#include "support/scale_pictures.h"

namespace {

using kivo_test::few_colour_picture;
using kivo_test::kUntouched;
using kivo_test::run_filter;

template <typename P>
std::vector<P> reference(const std::vector<P>& s, int w, int h, int pitch) {
    auto at = [&](int x, int y) {
        y = y < 0 ? 0 : y >= h ? h - 1 : y;
        return s[y * w + x];
    };
    std::vector<P> d(static_cast<size_t>(pitch) * 3 * h, static_cast<P>(kUntouched));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const P b = at(x, y - 1), e = at(x, y), hh = at(x, y + 1);
            P o[9] = {e, e, e, e, e, e, e, e, e};
            if (x == 0) {
                const P c = at(1, y - 1), f = at(1, y), i = at(1, y + 1);
                o[2] = f == b && f != hh ? f : e;
                o[5] = b == hh ? e : (b == f && e != i) || (hh == f && e != c) ? f : e;
                o[8] = f == hh && f != b ? f : e;
            } else if (x == w - 1) {
                const P a = at(x - 1, y - 1), dd = at(x - 1, y), g = at(x - 1, y + 1);
                o[0] = dd == b && dd != hh ? dd : e;
                o[3] = b == hh ? e : (b == dd && e != g) || (hh == dd && e != a) ? dd : e;
                o[6] = dd == hh && dd != b ? dd : e;
            } else {
                const P a = at(x - 1, y - 1), c = at(x + 1, y - 1), dd = at(x - 1, y), f = at(x + 1, y),
                        g = at(x - 1, y + 1), i = at(x + 1, y + 1);
                if (b != hh && dd != f) {
                    o[0] = dd == b ? dd : e;
                    o[1] = (dd == b && e != c) || (b == f && e != a) ? b : e;
                    o[2] = b == f ? f : e;
                    o[3] = (dd == b && e != g) || (dd == hh && e != a) ? dd : e;
                    o[5] = (b == f && e != i) || (hh == f && e != c) ? f : e;
                    o[6] = dd == hh ? dd : e;
                    o[7] = (dd == hh && e != i) || (hh == f && e != g) ? hh : e;
                    o[8] = hh == f ? f : e;
                }
            }
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k) d[(3 * y + j) * pitch + 3 * x + k] = o[3 * j + k];
        }
    return d;
}

TEST(Scale3x, MatchesTheRulesOnBothDepthsAtEverySize) {
    kivo_test::expect_as_reference<3>(Scale3x16, reference<u16>, Scale3x32, reference<u32>, 2);
}

// Where the row ends' own rule and the inner rule with the edge pixels repeated
// would part: in column 0 with H = F != E and B != H, E7 stays E (repeating the edge
// would take H there), while E5 and E8 take F.
TEST(Scale3x, RowEndsFollowTheirOwnRule) {
    const u32 K = 0, E = 0xF8F8F8, R = 0xF80000;
    // Column 0 of the middle row: B = R, E = E, F = K, H = K, C = R, I = R.
    const std::vector<u32> s = {R, R, R, E, K, R, K, R, R};
    const auto d = run_filter<3>(Scale3x32, s, 3, 3, 9);
    const u32* o0 = &d[3 * 9];
    const u32* o1 = o0 + 9;
    const u32* o2 = o1 + 9;
    EXPECT_EQ(o0[0], E);
    EXPECT_EQ(o0[1], E);
    EXPECT_EQ(o0[2], E) << "F != B";
    EXPECT_EQ(o1[2], K) << "H = F and E != C";
    EXPECT_EQ(o2[0], E);
    EXPECT_EQ(o2[1], E) << "column 0 keeps E7";
    EXPECT_EQ(o2[2], K) << "F = H and F != B";
    // The border at factor 3 fills 768 x 672 pixels and leaves the pitch gap.
    const auto border = few_colour_picture<u16>(256, 224, 5);
    std::vector<u16> out(800 * 672, static_cast<u16>(kUntouched));
    Scale3x16(out.data(), border.data(), 256, 224, 800);
    for (int y = 0; y < 672; ++y) {
        ASSERT_NE(out[y * 800 + 767], kUntouched) << y;
        ASSERT_EQ(out[y * 800 + 768], kUntouched) << y;
    }
}

TEST(Scale3x, OneColourAndCheckerboard) {
    kivo_test::expect_flat_and_checker_pictures<3, u32>(Scale3x32, 5, 4, 0x00F800, 0xF8F8F8, 0x0000F8);
}

}  // namespace
