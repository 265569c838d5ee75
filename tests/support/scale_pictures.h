// Pictures and checks for the Scale2x and Scale3x tests: few colours, so that the equality
// tests of the rules hit often, also at the picture's edges; the filter against a reference at
// every size; and the pictures whose output is known without one.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "types.h"

namespace kivo_test {

template <typename P>
std::vector<P> few_colour_picture(int width, int height, unsigned seed, int colours = 3) {
    // Black is among the colours: the row ends are where black matters.
    static const uint32_t palette16[] = {0x0000, 0x7FFF, 0x03E0, 0x7C00};
    static const uint32_t palette32[] = {0x000000, 0xF8F8F8, 0x00F800, 0xF80000};
    const uint32_t* palette = sizeof(P) == 2 ? palette16 : palette32;
    std::mt19937 rng(seed);
    std::vector<P> p(static_cast<size_t>(width) * height);
    for (P& x : p) x = static_cast<P>(palette[rng() % colours]);
    return p;
}

// The sizes the display uses, small ones where every pixel is near an edge, and widths
// whose inner pixels (all but the two end columns) are whole sets of sixteen bytes of
// pixels (10 and 18), since the rows run the inner pixels in such sets.
struct picture_size {
    int width, height;
};
inline constexpr picture_size scale_sizes[] = {{2, 2},  {3, 2},  {2, 5},     {5, 4},
                                               {8, 3},  {10, 3}, {18, 4},    {160, 144},
                                               {256, 224}};

constexpr unsigned kUntouched = 0xBEEF;  // destination pixels the filter must not write

template <typename P>
using scale_filter = void (*)(P* dest, const P* source, int width, int height, int dest_pitch);
template <typename P>
using scale_reference = std::vector<P> (*)(const std::vector<P>& source, int width, int height, int dest_pitch);

// A filter's output at factor k, the destination filled with kUntouched first.
template <int k, typename P>
std::vector<P> run_filter(scale_filter<P> filter, const std::vector<P>& s, int w, int h, int pitch) {
    std::vector<P> d(static_cast<size_t>(pitch) * k * h, static_cast<P>(kUntouched));
    filter(d.data(), s.data(), w, h, pitch);
    return d;
}

// Both depths of a filter give what their references give, at every size of scale_sizes, for
// four pictures each (the last of two colours), with `pitch_gap` pixels left after each output
// row. `note` names the setting the filter ran under.
template <int k>
void expect_as_reference(scale_filter<u16> filter16, scale_reference<u16> reference16, scale_filter<u32> filter32,
                         scale_reference<u32> reference32, int pitch_gap, const std::string& note = "") {
    for (const auto& size : scale_sizes)
        for (unsigned seed = 1; seed <= 4; ++seed) {
            const int w = size.width, h = size.height, pitch = k * w + pitch_gap;
            const auto s16 = few_colour_picture<u16>(w, h, seed, seed == 4 ? 2 : 3);
            const auto s32 = few_colour_picture<u32>(w, h, seed, seed == 4 ? 2 : 3);
            ASSERT_EQ(run_filter<k>(filter16, s16, w, h, pitch), reference16(s16, w, h, pitch))
                << w << "x" << h << " seed " << seed << note;
            ASSERT_EQ(run_filter<k>(filter32, s32, w, h, pitch), reference32(s32, w, h, pitch))
                << w << "x" << h << " seed " << seed << note;
        }
}

// One colour stays one colour, and a checkerboard of two comes out as plain k x k blocks, but
// for the four corner pixels, whose missing neighbours the rules fill in.
template <int k, typename P>
void expect_flat_and_checker_pictures(scale_filter<P> filter, int w, int h, P flat, P light, P dark) {
    for (P p : run_filter<k>(filter, std::vector<P>(w * h, flat), w, h, k * w)) EXPECT_EQ(p, flat);
    std::vector<P> checker(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) checker[y * w + x] = (x + y) & 1 ? light : dark;
    const auto c = run_filter<k>(filter, checker, w, h, k * w);
    for (int y = 0; y < k * h; ++y)
        for (int x = 0; x < k * w; ++x) {
            const bool corner = (x / k == 0 || x / k == w - 1) && (y / k == 0 || y / k == h - 1);
            if (corner) continue;
            EXPECT_EQ(c[y * k * w + x], checker[(y / k) * w + x / k]) << x << "," << y;
        }
}

}  // namespace kivo_test
