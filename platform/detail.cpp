// Portable pieces of the layer: joystick axis scaling, the sound ring's lock,
// and the stretching copy both backends' blits use.
#include <algorithm>
#include <cmath>

#include "internal.h"

namespace plat_detail {

// As a joystick driver reports it: inside the dead zone the axis reads the centre;
// the travel beyond it is spread over the whole half range, so that leaving the
// dead zone starts from the centre instead of jumping to a quarter.
int32_t scale_axis(int raw, int minimum, int maximum, int deadzone_hundredths_percent) {
    if (minimum >= maximum) return minimum;
    raw = std::clamp(raw, -32768, 32767);
    const double f = raw >= 0 ? raw / 32767.0 : raw / 32768.0;
    const double dead = std::clamp(deadzone_hundredths_percent, 0, 10000) / 10000.0;
    const double centre = (static_cast<double>(minimum) + maximum) / 2.0;
    const double half = (static_cast<double>(maximum) - minimum) / 2.0;
    double v = centre;
    const double a = std::fabs(f);
    if (a > dead && dead < 1.0) v = centre + std::copysign((a - dead) / (1.0 - dead), f) * half;
    const double r = std::round(v);
    return static_cast<int32_t>(std::clamp(r, static_cast<double>(minimum), static_cast<double>(maximum)));
}

bool sound_ring::lock(int offset, int length, void** part1, void** part2, unsigned* length1,
                      unsigned* length2) {
    if (part1) *part1 = nullptr;
    if (part2) *part2 = nullptr;
    if (length1) *length1 = 0;
    if (length2) *length2 = 0;
    const long total = static_cast<long>(bytes());
    if (!part1 || !part2 || !length1 || !length2 || total == 0 || offset < 0 || length <= 0 ||
        offset >= total || length > total)
        return false;
    uint8_t* base = reinterpret_cast<uint8_t*>(samples.data());
    const long first = std::min<long>(length, total - offset);
    *part1 = base + offset;
    *length1 = static_cast<unsigned>(first);
    if (first < length) {
        *part2 = base;
        *length2 = static_cast<unsigned>(length - first);
    }
    return true;
}

void stretch(const uint8_t* src, int src_w, int src_h, int src_pitch_bytes, uint8_t* dst,
             int dst_w, int dst_h, int dst_pitch_bytes, const plat_rect& dest, int pixel_bytes) {
    const long rect_w = static_cast<long>(dest.right) - dest.left;
    const long rect_h = static_cast<long>(dest.bottom) - dest.top;
    if (!src || !dst || src_w <= 0 || src_h <= 0 || rect_w <= 0 || rect_h <= 0) return;
    const int x0 = std::max(dest.left, 0), x1 = std::min(dest.right, dst_w);
    const int y0 = std::max(dest.top, 0), y1 = std::min(dest.bottom, dst_h);
    for (int y = y0; y < y1; y++) {
        const long sy = (static_cast<long>(y) - dest.top) * src_h / rect_h;
        const uint8_t* srow = src + sy * src_pitch_bytes;
        uint8_t* drow = dst + static_cast<long>(y) * dst_pitch_bytes;
        for (int x = x0; x < x1; x++) {
            const long sx = (static_cast<long>(x) - dest.left) * src_w / rect_w;
            std::copy_n(srow + sx * pixel_bytes, pixel_bytes, drow + static_cast<long>(x) * pixel_bytes);
        }
    }
}

}  // namespace plat_detail
