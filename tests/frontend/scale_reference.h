// Pictures for the Scale2x and Scale3x tests: few colours, so that the equality
// tests of the rules hit often, also at the picture's edges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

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

// The sizes the display uses, and small ones where every pixel is near an edge.
struct picture_size {
    int width, height;
};
inline constexpr picture_size scale_sizes[] = {{2, 2}, {3, 2}, {2, 5}, {5, 4}, {8, 3}, {160, 144}, {256, 224}};

constexpr unsigned kUntouched = 0xBEEF;  // destination pixels the filter must not write

// A filter's output at factor k, the destination filled with kUntouched first.
template <int k, typename P>
std::vector<P> run_filter(void (*filter)(P*, const P*, int, int, int), const std::vector<P>& s, int w,
                          int h, int pitch) {
    std::vector<P> d(static_cast<size_t>(pitch) * k * h, static_cast<P>(kUntouched));
    filter(d.data(), s.data(), w, h, pitch);
    return d;
}

}  // namespace kivo_test
