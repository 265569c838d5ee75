// Icon 601: a small handheld drawn from a few rectangles, at any of the sizes
// the window system asks for.
#include "resources.h"

namespace res {
namespace {

struct shape {
    float x0, y0, x1, y1;  // in sixteenths of the icon
    uint32_t argb;
};

// Later shapes paint over earlier ones.
constexpr shape handheld[] = {
    {3.0f, 0.5f, 13.0f, 15.5f, 0xFF8E8E96},   // case
    {4.0f, 1.5f, 12.0f, 8.0f, 0xFF3A3A4A},    // screen frame
    {5.0f, 2.5f, 11.0f, 7.0f, 0xFF9BBC0F},    // screen
    {4.5f, 9.5f, 7.5f, 10.5f, 0xFF202020},    // cross, across
    {5.5f, 8.5f, 6.5f, 11.5f, 0xFF202020},    // cross, down
    {9.0f, 10.0f, 10.2f, 11.2f, 0xFFA0204A},  // B
    {10.6f, 8.8f, 11.8f, 10.0f, 0xFFA0204A},  // A
    {6.0f, 13.0f, 7.5f, 13.6f, 0xFF505058},   // select
    {8.5f, 13.0f, 10.0f, 13.6f, 0xFF505058},  // start
};

}  // namespace

bool icon_pixels(int id, int size, uint32_t* out) {
    if (id != ICON_MAIN || (size != 16 && size != 32 && size != 48) || !out) return false;
    const float scale = size / 16.0f;
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            const float fx = (x + 0.5f) / scale, fy = (y + 0.5f) / scale;
            uint32_t p = 0;  // transparent
            for (const shape& s : handheld)
                if (fx >= s.x0 && fx < s.x1 && fy >= s.y0 && fy < s.y1) p = s.argb;
            out[y * size + x] = p;
        }
    }
    return true;
}

}  // namespace res
