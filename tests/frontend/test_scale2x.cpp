// Scale2x against a reference written from the published rule, on both depths, at
// the display's sizes and small ones, with the "Use MMX" setting on and off.
#include <gtest/gtest.h>

#include <vector>

#include "config.h"
#include "scale2x.h"
#include "scale_reference.h"

namespace {

using kivo_test::few_colour_picture;
using kivo_test::kUntouched;
using kivo_test::scale_sizes;

template <typename P>
std::vector<P> run(void (*filter)(P*, const P*, int, int, int), const std::vector<P>& s, int w, int h,
                   int pitch) {
    return kivo_test::run_filter<2>(filter, s, w, h, pitch);
}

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
        for (const auto& size : scale_sizes)
            for (unsigned seed = 1; seed <= 4; ++seed) {
                const int w = size.width, h = size.height, pitch = 2 * w + 3;
                const auto s16 = few_colour_picture<u16>(w, h, seed, seed == 4 ? 2 : 3);
                const auto s32 = few_colour_picture<u32>(w, h, seed, seed == 4 ? 2 : 3);
                ASSERT_EQ(run(Scale2x16, s16, w, h, pitch), reference(s16, w, h, pitch))
                    << w << "x" << h << " seed " << seed << " mmx " << mmx;
                ASSERT_EQ(run(Scale2x32, s32, w, h, pitch), reference(s32, w, h, pitch))
                    << w << "x" << h << " seed " << seed << " mmx " << mmx;
            }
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
            const auto d = run(Scale2x32, s, 3, 3, 6);
            EXPECT_EQ(d[2 * 6 + 2 * c.column], c.e0) << c.what << " mmx " << mmx;
            EXPECT_EQ(d[2 * 6 + 2 * c.column + 1], c.e1) << c.what << " mmx " << mmx;
        }
    }
}

TEST_F(Scale2x, EdgeRowsAndUniformAndCheckerPictures) {
    const int w = 6, h = 4;
    // The top output rows repeat each source pixel whatever the row below holds.
    const auto s = few_colour_picture<u32>(w, h, 9);
    const auto d = run(Scale2x32, s, w, h, 2 * w);
    for (int x = 0; x < w; ++x) {
        EXPECT_EQ(d[2 * x], s[x]);
        EXPECT_EQ(d[2 * x + 1], s[x]);
    }
    // One colour stays one colour.
    const std::vector<u16> flat(w * h, 0x1234);
    for (u16 p : run(Scale2x16, flat, w, h, 2 * w)) EXPECT_EQ(p, 0x1234);
    // A checkerboard comes out as plain blocks, but for the four corner pixels.
    std::vector<u16> checker(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) checker[y * w + x] = (x + y) & 1 ? 0x7FFF : 0x001F;
    const auto c = run(Scale2x16, checker, w, h, 2 * w);
    for (int y = 0; y < 2 * h; ++y)
        for (int x = 0; x < 2 * w; ++x) {
            const bool corner = (x / 2 == 0 || x / 2 == w - 1) && (y / 2 == 0 || y / 2 == h - 1);
            if (corner) continue;
            EXPECT_EQ(c[y * 2 * w + x], checker[(y / 2) * w + x / 2]) << x << "," << y;
        }
}

}  // namespace
