// The simple pixel filters: unscaled copy, Software 2x and Blur with their edges.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "colors.h"
#include "filters.h"
#include "scale2x.h"
#include "scale3x.h"

namespace {

constexpr u32 kUntouched = 0xDEADBEEF;

template <typename P>
std::vector<P> random_picture(int w, int h, P mask, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<P> p(static_cast<size_t>(w) * h);
    for (P& x : p) x = static_cast<P>(rng() & mask);
    return p;
}

// 32-bit pixels as the colour table makes them: five bits at the top of each channel.
std::vector<u32> random_table_picture(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<u32> p(static_cast<size_t>(w) * h);
    for (u32& x : p) x = ((rng() & 31) << 19) | ((rng() & 31) << 11) | ((rng() & 31) << 3);
    return p;
}

struct FilterTest : ::testing::Test {
    void SetUp() override {
        filter_width = filter_height = 2;
        RGB_BIT_MASK = 0x421;
    }
    void TearDown() override {
        filter_width = filter_height = 1;
        RGB_BIT_MASK = 0x421;
    }
};

TEST_F(FilterTest, UnscaledCopyKeepsPixelsAndLeavesThePitchGapAlone) {
    const int w = 160, h = 144, pitch = 170;
    auto src16 = random_picture<u16>(w, h, 0xFFFF, 1);
    std::vector<u16> d16(static_cast<size_t>(pitch) * h, 0xBEEF);
    filter_none_16(d16.data(), src16.data(), w, h, pitch);
    auto src32 = random_picture<u32>(w, h, 0xFFFFFFFF, 2);
    std::vector<u32> d32(static_cast<size_t>(pitch) * h, kUntouched);
    filter_none_32(d32.data(), src32.data(), w, h, pitch);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < pitch; ++x) {
            const size_t d = static_cast<size_t>(y) * pitch + x;
            if (x < w) {
                ASSERT_EQ(d16[d], src16[y * w + x]) << x << "," << y;
                ASSERT_EQ(d32[d], src32[y * w + x]) << x << "," << y;
            } else {
                ASSERT_EQ(d16[d], 0xBEEF);
                ASSERT_EQ(d32[d], kUntouched);
            }
        }
}

TEST_F(FilterTest, UnscaledCopyOfAnOddWidthCopiesTheLastPixelToo) {
    const int w = 5, h = 3, pitch = 7;
    auto src = random_picture<u16>(w, h, 0xFFFF, 3);
    std::vector<u16> d(static_cast<size_t>(pitch) * h, 0);
    filter_none_16(d.data(), src.data(), w, h, pitch);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) EXPECT_EQ(d[y * pitch + x], src[y * w + x]);
}

// Software 2x writes height * filter_height rows, row y showing source row y / 2.
template <typename P>
void check_software2x(int w, int h, int pitch, P fill) {
    const int rows = h * filter_height;
    auto src = random_picture<P>(w, h, static_cast<P>(~P(0)), 4);
    std::vector<P> d(static_cast<size_t>(pitch) * (2 * h + 1), fill);
    if constexpr (sizeof(P) == 2) software2x_16(d.data(), src.data(), w, h, pitch);
    else software2x_32(d.data(), src.data(), w, h, pitch);
    for (int y = 0; y < 2 * h + 1; ++y)
        for (int x = 0; x < pitch; ++x) {
            const P got = d[static_cast<size_t>(y) * pitch + x];
            if (y < rows && x < 2 * w) ASSERT_EQ(got, src[(y / 2) * w + x / 2]) << x << "," << y;
            else ASSERT_EQ(got, fill) << "written outside the picture at " << x << "," << y;
        }
}

TEST_F(FilterTest, Software2xMakesBlocksOfEachPixelOnBothDepths) {
    check_software2x<u16>(160, 144, 330, 0xBEEF);
    check_software2x<u32>(160, 144, 321, kUntouched);
    // Odd sizes, and filter_height 1: only `height` rows, the upper half of the source
    // with each of its rows twice.
    for (int factor : {2, 1}) {
        filter_height = factor;
        check_software2x<u16>(5, 3, 13, 0xBEEF);
        check_software2x<u32>(7, 5, 14, kUntouched);
    }
}

TEST_F(FilterTest, Software2xOfTheBorderWrites448Rows) {
    check_software2x<u32>(256, 224, 512, kUntouched);
}

// Blur by its definition: each destination pixel mixes the centre with one
// horizontal and one vertical neighbour on its side; at an edge the neighbour on
// the other side stands in.
template <typename P, typename Mix>
std::vector<P> blur_reference(const std::vector<P>& s, int w, int h, int pitch, Mix mix) {
    std::vector<P> d(static_cast<size_t>(pitch) * 2 * h, static_cast<P>(kUntouched));
    auto at = [&](int x, int y) { return s[static_cast<size_t>(y) * w + x]; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 2; ++i) {
                    int hx = i == 0 ? x - 1 : x + 1;
                    if (hx < 0) hx = 1;
                    if (hx >= w) hx = w - 2;
                    int vy = j == 0 ? y - 1 : y + 1;
                    if (vy < 0) vy = 1;
                    if (vy >= h) vy = h - 2;
                    d[static_cast<size_t>(2 * y + j) * pitch + 2 * x + i] =
                        mix(at(x, y), at(hx, y), at(x, vy));
                }
    return d;
}

// floor(H / 4) + floor(V / 4) + floor(C / 2), field by field.
struct field { int shift, bits; };
u16 per_field_mix(u16 c, u16 hh, u16 v, const field (&fields)[3]) {
    u32 out = 0;
    for (const field& f : fields) {
        const u32 m = (1u << f.bits) - 1;
        const u32 value = ((hh >> f.shift) & m) / 4 + ((v >> f.shift) & m) / 4 + ((c >> f.shift) & m) / 2;
        out |= value << f.shift;
    }
    return static_cast<u16>(out);
}

// The display's sizes (frame and border), the smallest, and widths around the sets of
// pixels the inner columns' loop may run at once; each with a gap after every row.
const struct { int w, h; } blur_sizes[] = {{2, 2}, {3, 2}, {5, 4}, {10, 3}, {17, 5}, {160, 144}, {256, 224}};

TEST_F(FilterTest, Blur32MatchesItsDefinitionPerChannel) {
    for (const auto& size : blur_sizes) {
        const int w = size.w, h = size.h, pitch = 2 * w + 3;
        auto src = random_table_picture(w, h, 5);
        std::vector<u32> d(static_cast<size_t>(pitch) * 2 * h, kUntouched);
        blur_32(d.data(), src.data(), w, h, pitch);
        // Each channel byte gets (2C + H + V) / 4 exactly: the sum of table pixels is a
        // multiple of 8, so nothing is lost to the shift.
        auto ref = blur_reference<u32>(src, w, h, pitch, [](u32 c, u32 hh, u32 v) {
            u32 out = 0;
            for (int shift : {0, 8, 16}) {
                const u32 sum = ((c >> shift) & 0xFF) * 2 + ((hh >> shift) & 0xFF) + ((v >> shift) & 0xFF);
                EXPECT_EQ(sum % 4, 0u);
                out |= (sum / 4) << shift;
            }
            return out;
        });
        ASSERT_EQ(d, ref) << w << "x" << h;
    }
}

TEST_F(FilterTest, Blur16MatchesItsDefinitionOn555And565) {
    const field f555[3] = {{0, 5}, {5, 5}, {10, 5}};
    const field f565[3] = {{0, 5}, {5, 6}, {11, 5}};
    struct { int mask; const field (&fields)[3]; u16 value_mask; } cases[] = {
        {0x421, f555, 0x7FFF},
        {0x821, f565, 0xFFFF},
    };
    for (const auto& c : cases)
        for (const auto& size : blur_sizes) {
            const int w = size.w, h = size.h, pitch = 2 * w + 3;
            RGB_BIT_MASK = c.mask;
            auto src = random_picture<u16>(w, h, c.value_mask, 6);
            std::vector<u16> d(static_cast<size_t>(pitch) * 2 * h, static_cast<u16>(kUntouched));
            blur_16(d.data(), src.data(), w, h, pitch);
            auto ref = blur_reference<u16>(src, w, h, pitch, [&](u16 cc, u16 hh, u16 v) {
                return per_field_mix(cc, hh, v, c.fields);
            });
            ASSERT_EQ(d, ref) << "mask " << std::hex << c.mask << std::dec << " " << w << "x" << h;
        }
}

TEST_F(FilterTest, BlurOfUniformPictures) {
    const int w = 8, h = 6, pitch = 16;
    std::vector<u16> white(w * h, 0x7FFF);
    std::vector<u16> d16(pitch * 2 * h, 0);
    blur_16(d16.data(), white.data(), w, h, pitch);
    // Each 5-bit field of 31 becomes 7 + 7 + 15 = 29.
    const u16 expect = 29 | (29 << 5) | (29 << 10);
    for (u16 p : d16) ASSERT_EQ(p, expect);

    std::vector<u32> grey(w * h, (16u << 19) | (16u << 11) | (16u << 3));
    std::vector<u32> d32(pitch * 2 * h, 0);
    blur_32(d32.data(), grey.data(), w, h, pitch);
    for (u32 p : d32) ASSERT_EQ(p, grey[0]);
}

TEST_F(FilterTest, BlurOfOneBrightPixelAndItsEdges) {
    const int w = 5, h = 5, pitch = 10;
    const u32 c = (31u << 19) | (31u << 11) | (31u << 3);
    std::vector<u32> src(w * h, 0);
    src[2 * w + 2] = c;
    std::vector<u32> d(pitch * 2 * h, 0);
    blur_32(d.data(), src.data(), w, h, pitch);
    auto D = [&](int x, int y) { return d[y * pitch + x]; };
    // The pixel's own block: half the centre (0xF8 / 2 per channel).
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) EXPECT_EQ(D(4 + i, 4 + j), 0x7C7C7Cu);
    // The left neighbour's right half and the upper neighbour's lower half: a quarter.
    const u32 quarter = 0x3E3E3Eu;
    EXPECT_EQ(D(3, 4), quarter);
    EXPECT_EQ(D(3, 5), quarter);
    EXPECT_EQ(D(2, 4), 0u);
    EXPECT_EQ(D(4, 3), quarter);
    EXPECT_EQ(D(4, 2), 0u);

    // Column 0 and row 0: both halves take the same neighbours.
    auto pic = random_table_picture(w, h, 7);
    blur_32(d.data(), pic.data(), w, h, pitch);
    for (int y = 0; y < 2 * h; ++y) EXPECT_EQ(D(0, y), D(1, y)) << y;
    for (int y = 0; y < 2 * h; ++y) EXPECT_EQ(D(2 * w - 2, y), D(2 * w - 1, y)) << y;
    for (int x = 0; x < 2 * w; ++x) EXPECT_EQ(D(x, 0), D(x, 1)) << x;
    for (int x = 0; x < 2 * w; ++x) EXPECT_EQ(D(x, 2 * h - 2), D(x, 2 * h - 1)) << x;
}

TEST_F(FilterTest, BlurLeavesThePitchGapAlone) {
    const int w = 16, h = 8, pitch = 40;
    auto src = random_table_picture(w, h, 8);
    std::vector<u32> d(pitch * 2 * h, kUntouched);
    blur_32(d.data(), src.data(), w, h, pitch);
    for (int y = 0; y < 2 * h; ++y)
        for (int x = 2 * w; x < pitch; ++x) ASSERT_EQ(d[y * pitch + x], kUntouched);
}

TEST(FilterChoice, SettingsGiveTheirFactorsAndFilters) {
    struct { int setting, factor; filter16_fn f16; filter32_fn f32; } rows[] = {
        {0, 1, filter_none_16, filter_none_32},
        {1, 2, software2x_16, software2x_32},
        {2, 2, Scale2x16, Scale2x32},
        {3, 2, blur_16, blur_32},
        {4, 3, Scale3x16, Scale3x32},
        {9, 1, filter_none_16, filter_none_32},
        {-1, 1, filter_none_16, filter_none_32},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(filter_factor(r.setting), r.factor) << r.setting;
        EXPECT_EQ(filter_for_setting_16(r.setting), r.f16) << r.setting;
        EXPECT_EQ(filter_for_setting_32(r.setting), r.f32) << r.setting;
    }
}

}  // namespace
