// The layer's portable arithmetic: joystick axes with their dead zone, the
// sound ring's lock at the wrap, the stretching copy of the blits, and the
// lateness a wait learns to end early by.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "internal.h"

namespace {

using plat_detail::scale_axis;

TEST(JoystickAxis, ScalesIntoTheSetRangeWithADeadZone) {
    const struct {
        int raw, deadzone, expected;
    } rows[] = {
        {0, 2500, 0},          // centre
        {32767, 2500, 1000},   // full right
        {-32768, 2500, -1000}, // full left
        {8191, 2500, 0},       // just inside a quarter of the travel
        {-8192, 2500, 0},
        {16384, 2500, 333},    // half the travel: a third beyond the dead zone
        {-16384, 2500, -333},
        {9000, 2500, 33},      // just outside: starts near the centre, no jump
        {16384, 0, 500},       // no dead zone: linear
        {-32768, 0, -1000},
        {32767, 10000, 0},     // all dead
        {100000, 2500, 1000},  // beyond the raw range: clamped
    };
    for (const auto& r : rows)
        EXPECT_EQ(scale_axis(r.raw, -1000, 1000, r.deadzone), r.expected)
            << "raw " << r.raw << ", dead zone " << r.deadzone;
}

TEST(JoystickAxis, OtherRangesKeepTheirCentre) {
    EXPECT_EQ(scale_axis(0, 0, 65535, 0), 32768);
    EXPECT_EQ(scale_axis(32767, 0, 65535, 0), 65535);
    EXPECT_EQ(scale_axis(-32768, 0, 65535, 0), 0);
    EXPECT_EQ(scale_axis(5, 10, 10, 0), 10);  // an empty range gives its minimum
}

class Ring : public ::testing::Test {
protected:
    plat_detail::sound_ring ring;
    void SetUp() override {
        ring.frames = 7350;
        ring.samples.assign(7350 * 2, 0);
    }
    uint8_t* base() { return reinterpret_cast<uint8_t*>(ring.samples.data()); }
};

TEST_F(Ring, LockSplitsAtTheWrapAndNeverGivesMoreThanAsked) {
    const struct {
        int offset, length;
        unsigned first, second;
    } rows[] = {
        {0, 2940, 2940, 0},
        {26460, 2940, 2940, 0},     // the last block ends exactly at the end
        {27000, 2940, 2400, 540},   // straddles the end
        {29399, 2940, 1, 2939},
        {0, 29400, 29400, 0},       // the whole ring
        {100, 29400, 29300, 100},
    };
    for (const auto& r : rows) {
        void *p1 = nullptr, *p2 = nullptr;
        unsigned l1 = 99, l2 = 99;
        ASSERT_TRUE(ring.lock(r.offset, r.length, &p1, &p2, &l1, &l2)) << r.offset;
        EXPECT_EQ(p1, base() + r.offset);
        EXPECT_EQ(l1, r.first);
        EXPECT_EQ(l2, r.second);
        EXPECT_EQ(l1 + l2, static_cast<unsigned>(r.length));
        EXPECT_EQ(p2, r.second ? base() : nullptr);
    }
}

TEST_F(Ring, LockRefusesRangesOutsideTheRing) {
    const struct {
        int offset, length;
    } rows[] = {{-4, 2940}, {29400, 4}, {40000, 4}, {0, 29404}, {0, 0}, {0, -1}};
    for (const auto& r : rows) {
        void *p1 = base(), *p2 = base();
        unsigned l1 = 1, l2 = 1;
        EXPECT_FALSE(ring.lock(r.offset, r.length, &p1, &p2, &l1, &l2)) << r.offset << "+" << r.length;
        EXPECT_EQ(p1, nullptr);
        EXPECT_EQ(p2, nullptr);
        EXPECT_EQ(l1 + l2, 0u);
    }
    plat_detail::sound_ring empty;
    void *p1, *p2;
    unsigned l1, l2;
    EXPECT_FALSE(empty.lock(0, 4, &p1, &p2, &l1, &l2));
}

TEST(Stretch, DoublesAndClipsToTheDestination) {
    const uint32_t src[4] = {1, 2, 3, 4};  // 2x2
    std::vector<uint32_t> dst(5 * 5, 0);
    plat_detail::stretch(reinterpret_cast<const uint8_t*>(src), 2, 2, 8,
                         reinterpret_cast<uint8_t*>(dst.data()), 5, 5, 20, {1, 1, 5, 5}, 4);
    const uint32_t expected[25] = {0, 0, 0, 0, 0,  //
                                   0, 1, 1, 2, 2,  //
                                   0, 1, 1, 2, 2,  //
                                   0, 3, 3, 4, 4,  //
                                   0, 3, 3, 4, 4};
    EXPECT_EQ(std::memcmp(dst.data(), expected, sizeof expected), 0);

    // Partly outside: only the part inside is written, from the matching source part.
    std::fill(dst.begin(), dst.end(), 0);
    plat_detail::stretch(reinterpret_cast<const uint8_t*>(src), 2, 2, 8,
                         reinterpret_cast<uint8_t*>(dst.data()), 5, 5, 20, {-2, -2, 2, 2}, 4);
    EXPECT_EQ(dst[0], 4u);
    EXPECT_EQ(dst[1], 4u);
    EXPECT_EQ(dst[2], 0u);
    EXPECT_EQ(dst[5], 4u);

    // Empty or reversed rectangles write nothing.
    std::fill(dst.begin(), dst.end(), 0);
    plat_detail::stretch(reinterpret_cast<const uint8_t*>(src), 2, 2, 8,
                         reinterpret_cast<uint8_t*>(dst.data()), 5, 5, 20, {3, 3, 3, 5}, 4);
    plat_detail::stretch(reinterpret_cast<const uint8_t*>(src), 2, 2, 8,
                         reinterpret_cast<uint8_t*>(dst.data()), 5, 5, 20, {4, 4, 1, 1}, 4);
    for (uint32_t p : dst) EXPECT_EQ(p, 0u);
}

TEST(Stretch, ShrinksSixteenBitPixels) {
    const uint16_t src[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};  // 4x4
    uint16_t dst[4] = {};
    plat_detail::stretch(reinterpret_cast<const uint8_t*>(src), 4, 4, 8, reinterpret_cast<uint8_t*>(dst), 2,
                         2, 4, {0, 0, 2, 2}, 2);
    EXPECT_EQ(dst[0], 1);
    EXPECT_EQ(dst[1], 3);
    EXPECT_EQ(dst[2], 9);
    EXPECT_EQ(dst[3], 11);
}

// Every source and window size the program meets (the game and border surfaces of
// each filter factor at each window size), sizes a user gets by dragging the frame,
// and rectangles partly outside the window: the same pixels as the plain rule
// source = position * source size / rectangle size, rounded down.
TEST(Stretch, PicksThePixelsOfThePlainRuleAtEverySize) {
    const struct {
        int src_w, src_h;
        plat_rect dest;
        int dst_w, dst_h;
    } rows[] = {
        {160, 144, {0, 0, 160, 144}, 160, 144},   {160, 144, {0, 0, 640, 576}, 640, 576},
        {320, 288, {0, 0, 160, 144}, 160, 144},   {320, 288, {0, 0, 480, 432}, 480, 432},
        {480, 432, {0, 0, 320, 288}, 320, 288},   {480, 432, {0, 0, 640, 576}, 640, 576},
        {512, 448, {0, 0, 256, 224}, 256, 224},   {160, 144, {96, 80, 416, 368}, 512, 448},
        {160, 144, {0, 0, 641, 333}, 641, 333},   {480, 432, {0, 0, 157, 150}, 157, 150},
        {160, 144, {-3, -7, 317, 281}, 300, 250}, {160, 144, {318, 0, 638, 288}, 640, 288},
    };
    for (const auto& r : rows) {
        std::vector<uint32_t> src(static_cast<size_t>(r.src_w) * r.src_h);
        for (size_t i = 0; i < src.size(); i++) src[i] = static_cast<uint32_t>(i * 2654435761u);
        std::vector<uint32_t> expected(static_cast<size_t>(r.dst_w) * r.dst_h, 7), got = expected;
        const long rect_w = r.dest.right - r.dest.left, rect_h = r.dest.bottom - r.dest.top;
        for (int y = std::max(r.dest.top, 0); y < std::min(r.dest.bottom, r.dst_h); y++)
            for (int x = std::max(r.dest.left, 0); x < std::min(r.dest.right, r.dst_w); x++)
                expected[static_cast<size_t>(y) * r.dst_w + x] =
                    src[static_cast<size_t>((y - r.dest.top) * r.src_h / rect_h) * r.src_w +
                        static_cast<size_t>((x - r.dest.left) * r.src_w / rect_w)];
        plat_detail::stretch(reinterpret_cast<const uint8_t*>(src.data()), r.src_w, r.src_h, r.src_w * 4,
                             reinterpret_cast<uint8_t*>(got.data()), r.dst_w, r.dst_h, r.dst_w * 4, r.dest, 4);
        EXPECT_TRUE(got == expected) << r.src_w << "x" << r.src_h << " onto " << rect_w << "x" << rect_h
                                     << " at " << r.dest.left << "," << r.dest.top;
    }
}

// The window system scales in 16.16 fixed point and takes the pixel a sample falls
// in, rounding a sample on an edge down: modelled here with the scale and offset
// rounded either way, over every pixel of each size the program shows.
TEST(NearestMapping, PicksThePixelsOfTheStretchInFixedPoint) {
    const struct {
        int source, origin, size;
    } rows[] = {
        {160, 0, 160}, {160, 0, 320},  {160, 0, 480},  {160, 0, 640},  {320, 0, 160}, {320, 0, 480},
        {320, 0, 640}, {480, 0, 160},  {480, 0, 320},  {480, 0, 640},  {512, 0, 256}, {768, 0, 1024},
        {144, 0, 576}, {432, 0, 288},  {160, 48, 160}, {160, -2, 320}, {480, 190, 640}, {160, 320, 320},
    };
    for (const auto& r : rows) {
        plat_detail::nearest_mapping m;
        ASSERT_TRUE(plat_detail::exact_nearest_mapping(r.source, r.origin, r.size, &m)) << r.source << " on " << r.size;
        for (double rounding : {0.0, 0.5}) {
            const int64_t scale = static_cast<int64_t>(std::floor(m.scale * 65536 + rounding));
            const int64_t offset = static_cast<int64_t>(std::floor(m.offset * 65536 + rounding));
            int wrong = 0;
            for (int x = r.origin; x < r.origin + r.size; x++) {
                const int64_t centre = static_cast<int64_t>(x) * 65536 + 32768;
                const int64_t sample = (scale * centre) / 65536 + offset;
                const int64_t picked = (sample - 1) >> 16;
                wrong += picked != static_cast<int64_t>(x - r.origin) * r.source / r.size;
            }
            EXPECT_EQ(wrong, 0) << r.source << " on " << r.size << " at " << r.origin;
        }
    }
    // Ratios whose steps are too fine for the window system are left to stretch().
    plat_detail::nearest_mapping m;
    EXPECT_FALSE(plat_detail::exact_nearest_mapping(160, 0, 641, &m));
    EXPECT_FALSE(plat_detail::exact_nearest_mapping(480, 0, 333, &m));
    EXPECT_FALSE(plat_detail::exact_nearest_mapping(160, 0, 0, &m));
}

TEST(WakeLateness, RisesFastFallsSlowlyAndIsBounded) {
    plat_detail::wake_lateness w;
    EXPECT_EQ(w.early_ns(), 0) << "a first wait asks for its whole time";
    // Waits that end 40 us late: within a few of them the wait ends that much early.
    for (int i = 0; i < 12; i++) w.ended(40000);
    EXPECT_NEAR(static_cast<double>(w.early_ns()), 40000, 100);
    // One wait ending on time lowers it by a sixteenth of the difference only:
    // a single quick wake-up must not make the next wait late.
    w.ended(0);
    EXPECT_NEAR(static_cast<double>(w.early_ns()), 37500, 100);
    // Ending before its time is not lateness (taken as 0).
    const int64_t before = w.early_ns();
    w.ended(-5000000);
    EXPECT_LT(w.early_ns(), before);
    EXPECT_GE(w.early_ns(), 0);
    // A stall of milliseconds counts as max_ns: waits never end longer early than that.
    for (int i = 0; i < 40; i++) w.ended(30000000);
    EXPECT_EQ(w.early_ns(), plat_detail::wake_lateness::max_ns);
    // On a quiet machine again it falls back to the new lateness.
    for (int i = 0; i < 200; i++) w.ended(20000);
    EXPECT_NEAR(static_cast<double>(w.early_ns()), 20000, 500);
}

}  // namespace
