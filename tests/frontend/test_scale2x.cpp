// Scale2x against a reference written from the published rule, on both depths, at
// the display's sizes and small ones, with the "Use MMX" setting on and off.
#include <gtest/gtest.h>

#include <vector>

#include "config.h"
#include "scale2x.h"
#include "support/scale_pictures.h"

namespace {

using kivo_test::few_colour_picture;
using kivo_test::kUntouched;
using kivo_test::run_filter;

// The published rule per output pixel; beyond the picture the nearest edge pixel
// stands in, which makes the missing neighbour the centre pixel itself.
template <typename P>
std::vector<P> reference(const std::vector<P>& s, int w, int h, int pitch) {
    auto at = [&](int x, int y) {
        x = x < 0 ? 0 : x >= w ? w - 1 : x;
        y = y < 0 ? 0 : y >= h ? h - 1 : y;
        return s[y * w + x];
    };
    std::vector<P> d(static_cast<size_t>(pitch) * 2 * h, static_cast<P>(kUntouched));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const P b = at(x, y - 1), dd = at(x - 1, y), e = at(x, y), f = at(x + 1, y), hh = at(x, y + 1);
            P* r0 = &d[(2 * y) * pitch + 2 * x];
            P* r1 = r0 + pitch;
            r0[0] = dd == b && b != f && dd != hh ? dd : e;
            r0[1] = b == f && b != dd && f != hh ? f : e;
            r1[0] = dd == hh && dd != b && hh != f ? dd : e;
            r1[1] = hh == f && dd != hh && b != f ? f : e;
        }
    return d;
}

class Scale2x : public ::testing::Test {
protected:
    void SetUp() override { options = &settings_; }
    void TearDown() override { options = nullptr; }
    program_configuration settings_;
};

TEST_F(Scale2x, MatchesTheRuleOnBothDepthsAtEverySizeWithTheSettingOnAndOff) {
    for (bool mmx : {true, false}) {
        options->video_filter_mmx = mmx;
        kivo_test::expect_as_reference<2>(Scale2x16, reference<u16>, Scale2x32, reference<u32>, 3,
                                          mmx ? " mmx on" : " mmx off");
    }
}

// The cases where a packed path that puts black beyond the row ends would differ:
// here the centre pixel stands in, whatever the setting says.
TEST_F(Scale2x, RowEndsTakeTheCentrePixelForTheMissingNeighbour) {
    const u32 K = 0, E = 0xF8F8F8, F = 0x00F800, R = 0xF80000;
    struct end_case {
        const char* what;
        u32 picture[9];  // 3x3, the pixel under test in the middle row
        int column;      // 0 or 2
        u32 e0, e1;      // upper outputs of the middle row's pixel
    } cases[] = {
        // column 0, B black, E F H not black: E0 stays E.
        {"B black", {K, R, R, E, F, F, F, F, F}, 0, E, E},
        // column 0, B and F black, E and H not black: E1 is black (F = B, F != H).
        {"B and F black", {K, K, K, E, K, K, R, R, R}, 0, E, K},
        // last column, B black, D E H not black: E1 stays E.
        {"last B black", {R, R, K, F, F, E, F, F, F}, 2, E, E},
    };
    for (bool mmx : {true, false}) {
        options->video_filter_mmx = mmx;
        for (const auto& c : cases) {
            std::vector<u32> s(c.picture, c.picture + 9);
            const auto d = run_filter<2>(Scale2x32, s, 3, 3, 6);
            EXPECT_EQ(d[2 * 6 + 2 * c.column], c.e0) << c.what << " mmx " << mmx;
            EXPECT_EQ(d[2 * 6 + 2 * c.column + 1], c.e1) << c.what << " mmx " << mmx;
        }
    }
}

TEST_F(Scale2x, EdgeRowsAndUniformAndCheckerPictures) {
    const int w = 6, h = 4;
    // The top output rows repeat each source pixel whatever the row below holds.
    const auto s = few_colour_picture<u32>(w, h, 9);
    const auto d = run_filter<2>(Scale2x32, s, w, h, 2 * w);
    for (int x = 0; x < w; ++x) {
        EXPECT_EQ(d[2 * x], s[x]);
        EXPECT_EQ(d[2 * x + 1], s[x]);
    }
    kivo_test::expect_flat_and_checker_pictures<2, u16>(Scale2x16, w, h, 0x1234, 0x7FFF, 0x001F);
}

}  // namespace
