// Portable pieces of the layer: joystick axis scaling, the sound ring's lock,
// the stretching copy both backends' blits use, and the lateness of waits.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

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

namespace {

// For `count` positions from `first` along a rectangle edge of `rect` positions
// that shows `source` pixels, the source pixel each shows: position * source /
// rect rounded down, counted on by a remainder instead of a division per pixel.
void source_indexes(long first, long count, long source, long rect, std::vector<int>& out) {
    out.resize(static_cast<size_t>(count));
    long index = first * source / rect;
    long remainder = first * source % rect;
    for (long i = 0; i < count; i++) {
        out[static_cast<size_t>(i)] = static_cast<int>(index);
        remainder += source;
        while (remainder >= rect) {
            remainder -= rect;
            index++;
        }
    }
}

// True when the positions show source pixels one after another (a source shown at
// its own size), so that a row is one block copy.
bool one_to_one(const std::vector<int>& indexes) {
    for (size_t i = 1; i < indexes.size(); i++)
        if (indexes[i] != indexes[i - 1] + 1) return false;
    return true;
}

template <int PixelBytes>
void stretch_rows(const uint8_t* src, int src_pitch_bytes, uint8_t* dst, int dst_pitch_bytes, int x0,
                  int y0, const std::vector<int>& columns, const std::vector<int>& rows) {
    const size_t span_bytes = columns.size() * PixelBytes;
    const bool block_copy = one_to_one(columns);
    const uint8_t* last_source_row = nullptr;
    uint8_t* last_row = nullptr;
    for (size_t i = 0; i < rows.size(); i++) {
        const uint8_t* srow = src + static_cast<long>(rows[i]) * src_pitch_bytes;
        uint8_t* drow = dst + (static_cast<long>(y0) + static_cast<long>(i)) * dst_pitch_bytes +
                        static_cast<long>(x0) * PixelBytes;
        if (srow == last_source_row) {
            // An enlarged picture repeats each source row: copy the row just made.
            std::memcpy(drow, last_row, span_bytes);
        } else if (block_copy) {
            std::memcpy(drow, srow + static_cast<long>(columns[0]) * PixelBytes, span_bytes);
        } else {
            for (size_t x = 0; x < columns.size(); x++)
                std::memcpy(drow + x * PixelBytes, srow + static_cast<long>(columns[x]) * PixelBytes, PixelBytes);
        }
        last_source_row = srow;
        last_row = drow;
    }
}

}  // namespace

void stretch(const uint8_t* src, int src_w, int src_h, int src_pitch_bytes, uint8_t* dst,
             int dst_w, int dst_h, int dst_pitch_bytes, const plat_rect& dest, int pixel_bytes) {
    const long rect_w = static_cast<long>(dest.right) - dest.left;
    const long rect_h = static_cast<long>(dest.bottom) - dest.top;
    if (!src || !dst || src_w <= 0 || src_h <= 0 || rect_w <= 0 || rect_h <= 0) return;
    const int x0 = std::max(dest.left, 0), x1 = std::min(dest.right, dst_w);
    const int y0 = std::max(dest.top, 0), y1 = std::min(dest.bottom, dst_h);
    if (x1 <= x0 || y1 <= y0) return;
    std::vector<int> columns, rows;
    source_indexes(static_cast<long>(x0) - dest.left, x1 - x0, src_w, rect_w, columns);
    source_indexes(static_cast<long>(y0) - dest.top, y1 - y0, src_h, rect_h, rows);
    if (pixel_bytes == 2) stretch_rows<2>(src, src_pitch_bytes, dst, dst_pitch_bytes, x0, y0, columns, rows);
    else stretch_rows<4>(src, src_pitch_bytes, dst, dst_pitch_bytes, x0, y0, columns, rows);
}

void stretch_part(const plat_surface& s, const plat_rect& dest, const plat_rect& covered, uint32_t* out) {
    const int width = covered.right - covered.left, height = covered.bottom - covered.top;
    const plat_rect shifted{dest.left - covered.left, dest.top - covered.top, dest.right - covered.left,
                            dest.bottom - covered.top};
    stretch(s.bytes(), s.width, s.height, s.pitch_bytes(),
            reinterpret_cast<uint8_t*>(out), width, height, width * 4, shifted, 4);
}

bool exact_nearest_mapping(int source, int origin, int size, nearest_mapping* mapping) {
    if (source <= 0 || size <= 0 || !mapping) return false;
    const long steps = size / std::gcd(source, size);  // source * x / size has a fraction of k / steps
    if (steps > 16) return false;
    mapping->scale = static_cast<double>(source) / size;
    mapping->offset = 0.5 / static_cast<double>(steps) - (origin + 0.5) * mapping->scale;
    return true;
}

void wake_lateness::ended(int64_t after_end_ns) {
    const int64_t late = std::clamp<int64_t>(after_end_ns, 0, max_ns);
    if (late > estimate_ns_) estimate_ns_ += (late - estimate_ns_ + 1) / 2;
    else estimate_ns_ -= (estimate_ns_ - late) / 16;
}

}  // namespace plat_detail
