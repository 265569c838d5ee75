// Pixels worked on side by side, for the Scale2x and Scale3x rows: the rules only
// compare and choose, so a row runs several pixels per step with no branch per
// pixel. GCC and Clang vector extensions: `==` and `!=` give a lane mask (all ones
// or zero per lane), `&`, `|` and `~` combine masks.
//
// A row runs sixteen bytes of pixels at a time (4 of 32 bits, 8 of 16 bits), and
// the pixels left over one at a time, as sets of one lane, through the same code.
#pragma once

#include <cstdint>
#include <cstring>

#include "types.h"

typedef u32 u32x4 __attribute__((vector_size(16)));
typedef u16 u16x8 __attribute__((vector_size(16)));
typedef u32 u32x1 __attribute__((vector_size(4)));
typedef u16 u16x1 __attribute__((vector_size(2)));

template <typename P>
struct pixel_lanes;
template <>
struct pixel_lanes<u32> {
    using wide = u32x4;
    using one = u32x1;
};
template <>
struct pixel_lanes<u16> {
    using wide = u16x8;
    using one = u16x1;
};

template <typename V>
inline constexpr int lane_count = sizeof(V) / sizeof(V{}[0]);

template <typename V, typename P>
inline V load_lanes(const P* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename P, typename V>
inline void store_lanes(P* p, V v) {
    std::memcpy(p, &v, sizeof v);
}

// x in the lanes where the mask is set, else y.
template <typename V, typename M>
inline V choose(M mask, V x, V y) {
    return (x & V(mask)) | (y & ~V(mask));
}

// True when no lane of the mask is set.
template <typename M>
inline bool none(M mask) {
    if constexpr (sizeof mask == 16) {
        uint64_t halves[2];
        std::memcpy(halves, &mask, sizeof mask);
        return (halves[0] | halves[1]) == 0;
    } else {
        return mask[0] == 0;
    }
}

// Two sets of lanes a and b, stored as the pixel pairs a0 b0 a1 b1 ...
template <typename P, typename V>
inline void store_interleaved(P* d, V a, V b) {
    if constexpr (lane_count<V> == 1) {
        d[0] = a[0];
        d[1] = b[0];
    } else if constexpr (lane_count<V> == 4) {
        store_lanes(d, __builtin_shufflevector(a, b, 0, 4, 1, 5));
        store_lanes(d + 4, __builtin_shufflevector(a, b, 2, 6, 3, 7));
    } else {
        store_lanes(d, __builtin_shufflevector(a, b, 0, 8, 1, 9, 2, 10, 3, 11));
        store_lanes(d + 8, __builtin_shufflevector(a, b, 4, 12, 5, 13, 6, 14, 7, 15));
    }
}

// Three sets of four lanes as the triples a0 b0 c0 a1 | b1 c1 a2 b2 | c2 a3 b3 c3:
// pairs first, then two of each pair, one unpack or one two-source shuffle each
// on SSE2.
inline void interleave(u32x4 a, u32x4 b, u32x4 c, u32x4 out[3]) {
    const u32x4 ab_low = __builtin_shufflevector(a, b, 0, 4, 1, 5);   // a0 b0 a1 b1
    const u32x4 ca_low = __builtin_shufflevector(c, a, 0, 4, 1, 5);   // c0 a0 c1 a1
    const u32x4 bc_low = __builtin_shufflevector(b, c, 0, 4, 1, 5);   // b0 c0 b1 c1
    const u32x4 ab_high = __builtin_shufflevector(a, b, 2, 6, 3, 7);  // a2 b2 a3 b3
    const u32x4 ca_high = __builtin_shufflevector(c, a, 2, 6, 3, 7);  // c2 a2 c3 a3
    const u32x4 bc_high = __builtin_shufflevector(b, c, 2, 6, 3, 7);  // b2 c2 b3 c3
    out[0] = __builtin_shufflevector(ab_low, ca_low, 0, 1, 4, 7);
    out[1] = __builtin_shufflevector(bc_low, ab_high, 2, 3, 4, 5);
    out[2] = __builtin_shufflevector(ca_high, bc_high, 0, 3, 6, 7);
}

// The low and the high four 16-bit lanes, each widened to 32 bits.
inline u32x4 low_half(u16x8 v) { return u32x4(__builtin_shufflevector(v, u16x8{}, 0, 8, 1, 9, 2, 10, 3, 11)); }
inline u32x4 high_half(u16x8 v) { return u32x4(__builtin_shufflevector(v, u16x8{}, 4, 12, 5, 13, 6, 14, 7, 15)); }

// The low 16 bits of each lane of v, then of w.
inline u16x8 narrowed(u32x4 v, u32x4 w) {
    return __builtin_shufflevector(u16x8(v), u16x8(w), 0, 2, 4, 6, 8, 10, 12, 14);
}

// Three sets of lanes, stored as the pixel triples a0 b0 c0 a1 b1 c1 ...
template <typename P, typename V>
inline void store_interleaved(P* d, V a, V b, V c) {
    if constexpr (lane_count<V> == 1) {
        d[0] = a[0];
        d[1] = b[0];
        d[2] = c[0];
    } else if constexpr (lane_count<V> == 4) {
        u32x4 out[3];
        interleave(a, b, c, out);
        for (int k = 0; k < 3; ++k) store_lanes(d + 4 * k, out[k]);
    } else {
        // Widened to 32 bits, where SSE2 has the shuffles for it, and back.
        u32x4 low[3], high[3];
        interleave(low_half(a), low_half(b), low_half(c), low);
        interleave(high_half(a), high_half(b), high_half(c), high);
        store_lanes(d, narrowed(low[0], low[1]));
        store_lanes(d + 8, narrowed(low[2], high[0]));
        store_lanes(d + 16, narrowed(high[1], high[2]));
    }
}

// Each pixel of the lanes three times over: e0 e0 e0 e1 e1 e1 ...
template <typename P, typename V>
inline void store_tripled(P* d, V e) {
    if constexpr (lane_count<V> == 1) {
        d[0] = d[1] = d[2] = e[0];
    } else if constexpr (lane_count<V> == 4) {
        store_lanes(d, __builtin_shufflevector(e, e, 0, 0, 0, 1));
        store_lanes(d + 4, __builtin_shufflevector(e, e, 1, 1, 2, 2));
        store_lanes(d + 8, __builtin_shufflevector(e, e, 2, 3, 3, 3));
    } else {
        store_lanes(d, __builtin_shufflevector(e, e, 0, 0, 0, 1, 1, 1, 2, 2));
        store_lanes(d + 8, __builtin_shufflevector(e, e, 2, 3, 3, 3, 4, 4, 4, 5));
        store_lanes(d + 16, __builtin_shufflevector(e, e, 5, 5, 6, 6, 6, 7, 7, 7));
    }
}
