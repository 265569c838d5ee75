// The presenters on 5-5-5, 5-6-5 and 32-bit surfaces: plain and mixing, the
// rumble shake, the message line, the second machine's half, busy and lost surfaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "GB.h"
#include "SGB.h"
#include "colors.h"
#include "config.h"
#include "directdraw.h"
#include "filters.h"
#include "scale2x.h"
#include "scale3x.h"
#include "program_fixture.h"

using kivo_test::Program;

namespace {

struct format_case {
    headless::pixel_kind kind;
    int bits;
    int bit_mask;
};

class Display : public Program, public ::testing::WithParamInterface<format_case> {
protected:
    void SetUp() override {
        Program::SetUp();
        headless::set_pixel_format(GetParam().kind);
        // The pixel format is chosen before start() so that start() picks the matching bit depth,
        // palette table and presenters, which SetUpFollowsTheDisplayFormat checks.
        ASSERT_TRUE(start());
        // Visual rumble is on for every case; the rumble test turns it off itself to check that
        // the count waits.
        options->video_visual_rumble = true;
        GB1->rom_loaded = 1;
        GB = GB1;
        // A zero message count keeps the message line out of every presentation unless a test sets
        // it.
        message_time = 0;
        // The default target is twice the 160x144 frame, so tests that move the rectangle compare
        // against 0 and 320.
        target_blt_rect = {0, 0, 320, 288};
    }

    int bits() const { return GetParam().bits; }

    // Fills a frame buffer with one native pixel value per position.
    void fill_frame(void* frame, u32 (*value)(int i)) {
        // The frame holds 160x144 entries of u16 on a 16-bit display and u32 otherwise, so the
        // same value function fills either width.
        for (int i = 0; i < 160 * 144; ++i) {
            if (bits() == 16) static_cast<u16*>(frame)[i] = static_cast<u16>(value(i));
            else static_cast<u32*>(frame)[i] = value(i);
        }
    }
    // Widens a 16-bit entry to u32 so expectations compare against the blit record in one type.
    u32 frame_pixel(const void* frame, int i) const {
        return bits() == 16 ? static_cast<const u16*>(frame)[i] : static_cast<const u32*>(frame)[i];
    }
    void present_plain() { bits() == 16 ? draw_screen16() : draw_screen32(); }
    void present_mix() { bits() == 16 ? draw_screen_mix16() : draw_screen_mix32(); }
    // The headless layer keeps every blit in order, so back() is the presentation just made.
    const headless::blit_record& last_blit() const { return headless::blits().back(); }
};

TEST_P(Display, SetUpFollowsTheDisplayFormat) {
    // dx_bitcount and gb_system::gfx_bit_count must agree with the requested format.
    EXPECT_EQ(dx_bitcount, bits());
    EXPECT_EQ(gb_system::gfx_bit_count, bits());
    if (bits() == 16) {
        // Only 16-bit formats have a field mask: 0x421 for 5-5-5 and 0x821 for 5-6-5.
        EXPECT_EQ(RGB_BIT_MASK, GetParam().bit_mask);
    }
    // Only the colour table for the active width is required to exist.
    EXPECT_NE(bits() == 16 ? static_cast<void*>(gfx_pal16) : static_cast<void*>(gfx_pal32), nullptr);
    EXPECT_TRUE(draw_screen == draw_screen_mix16 || draw_screen == draw_screen_mix32)
        << "frame mixing is on by default";
}

TEST_P(Display, PlainPresenterShowsTheFrameAtTheTargetRectangle) {
    // Masking with 0x7BDE keeps each value within 16 bits, so the same picture fits both widths.
    fill_frame(GB->current_frame, [](int i) -> u32 { return static_cast<u32>(i * 7) & 0x7BDE; });
    target_blt_rect = {10, 20, 330, 308};
    const int before = headless::blit_count();
    present_plain();
    ASSERT_EQ(headless::blit_count(), before + 1);
    const auto& b = last_blit();
    EXPECT_EQ(b.dest.left, 10);
    EXPECT_EQ(b.dest.top, 20);
    EXPECT_EQ(b.dest.right, 330);
    EXPECT_EQ(b.dest.bottom, 308);
    ASSERT_EQ(b.width, 160);
    ASSERT_EQ(b.height, 144);
    // Every 97th pixel is sampled rather than all 23040.
    for (int i = 0; i < 160 * 144; i += 97) ASSERT_EQ(b.pixels[i], frame_pixel(GB->current_frame, i)) << i;
}

TEST_P(Display, MixingAveragesTheTwoFramesAndSwapsThem) {
    // The all-white value for each format as the mixing presenter receives it.
    const u32 white = bits() == 16 ? (GetParam().bit_mask == 0x821 ? 0xFFDF : 0x7FFF) : 0xF8F8F8;
    fill_frame(GB->current_frame, [](int) -> u32 { return 0; });
    fill_frame(GB->previous_frame, [](int) -> u32 { return 0; });
    for (int i = 0; i < 160 * 144; ++i) {
        if (bits() == 16) static_cast<u16*>(GB->current_frame)[i] = static_cast<u16>(white);
        else static_cast<u32*>(GB->current_frame)[i] = white;
    }
    void* shown = GB->current_frame;
    void* older = GB->previous_frame;
    present_mix();
    // The presenter swaps the two frame pointers, so the next mix averages the newer frame with
    // the one just shown.
    EXPECT_EQ(GB->current_frame, older);
    EXPECT_EQ(GB->previous_frame, shown);
    // White with black: each field halves, rounding down.
    const u32 half = bits() == 16 ? (GetParam().bit_mask == 0x821 ? 0x7BEF : 0x3DEF) : 0x7C7C7C;
    EXPECT_EQ(last_blit().pixels[0], half);

    // White with white at 5-5-5 loses each field's lowest bit: 0x7BDE.
    if (bits() == 16 && GetParam().bit_mask == 0x421) {
        fill_frame(GB->current_frame, [](int) -> u32 { return 0x7FFF; });
        fill_frame(GB->previous_frame, [](int) -> u32 { return 0x7FFF; });
        present_mix();
        EXPECT_EQ(last_blit().pixels[5], 0x7BDEu);
    }
    if (bits() == 32) {
        // 0xF80000 + 0x0000F8 = 0xF800F8, and halving gives 0x7C007C.
        fill_frame(GB->current_frame, [](int) -> u32 { return 0xF80000; });
        fill_frame(GB->previous_frame, [](int) -> u32 { return 0x0000F8; });
        present_mix();
        EXPECT_EQ(last_blit().pixels[5], 0x7C007Cu);
    }

    // Every pixel of the picture, each row in its place, on a surface whose rows are
    // wider than the frame's, with no filter and with Software 2x. (The average does
    // not depend on which frame is the newer, so the swap after each is left alone.)
    const u32 m = bits() == 16 ? static_cast<u16>(~RGB_BIT_MASK) : 0xFFFFFFFF;
    auto average = [&](u32 a, u32 b) { return bits() == 16 ? ((a & m) >> 1) + ((b & m) >> 1) : (a + b) >> 1; };
    fill_frame(GB->current_frame, [](int i) -> u32 { return static_cast<u32>(i * 2654435761u) & 0x7BDE; });
    fill_frame(GB->previous_frame, [](int i) -> u32 { return static_cast<u32>(i * 40503u) & 0x7BDE; });
    // Setting 0 gives factor 1 and setting 1 gives Software 2x at factor 2, which repeats each
    // source pixel over a k by k block.
    for (int setting : {0, 1}) {
        options->video_filter = setting;
        ASSERT_TRUE(change_filter());
        const int k = filter_factor(setting);
        std::vector<u32> expected(static_cast<size_t>(160) * k * 144 * k);
        for (int y = 0; y < 144 * k; ++y)
            for (int x = 0; x < 160 * k; ++x) {
                // Maps an output position back to its source pixel by integer division, for
                // example (x 5, y 3) at k 2 gives source row 1, column 2.
                const int i = (y / k) * 160 + x / k;
                expected[static_cast<size_t>(y) * 160 * k + x] =
                    average(frame_pixel(GB->previous_frame, i), frame_pixel(GB->current_frame, i));
            }
        present_mix();
        ASSERT_EQ(last_blit().width, 160 * k);
        // The whole packed vector is compared, so a row written at the wrong offset in the wider
        // surface row would fail here.
        EXPECT_EQ(last_blit().pixels, expected) << "setting " << setting;
    }
    // Only the option is put back; the surfaces stay at the last factor.
    options->video_filter = 0;
}

TEST_P(Display, RumbleShiftsEverySecondPresentationAndPutsTheRectangleBack) {
    // With a count of 4, the five presentations expected below alternate between the target
    // position and a shift of 2 to the left, and the count ends at 0.
    GB->rumble_counter = 4;
    std::vector<int> lefts;
    for (int i = 0; i < 5; ++i) {
        present_plain();
        lefts.push_back(last_blit().dest.left);
        // The shake moves only the blit's destination; the shared target rectangle must be put
        // back after each presentation.
        EXPECT_EQ(target_blt_rect.left, 0);
        EXPECT_EQ(target_blt_rect.right, 320);
    }
    EXPECT_EQ(lefts, (std::vector<int>{0, -2, 0, -2, 0}));
    EXPECT_EQ(GB->rumble_counter, 0);

    options->video_visual_rumble = false;
    GB->rumble_counter = 4;
    present_plain();
    // With visual rumble off, neither the shift nor the countdown happens.
    EXPECT_EQ(GB->rumble_counter, 4) << "the count waits while visual rumble is off";
    EXPECT_EQ(last_blit().dest.left, 0);
}

TEST_P(Display, MessageLineIsDrawnForItsCountOfPresentations) {
    // snprintf always ends the line with its terminator inside the buffer.
    std::snprintf(dx_message, sizeof dx_message, "%s", "Current slot: 4.");
    message_time = 2;
    const size_t before = headless::texts().size();
    for (int i = 0; i < 4; ++i) present_plain();
    // A count of 2 draws the line on only two of the four presentations, at the surface's top left
    // corner, and leaves the count at 0.
    ASSERT_EQ(headless::texts().size(), before + 2);
    EXPECT_EQ(headless::texts().back().text, "Current slot: 4.");
    EXPECT_EQ(headless::texts().back().x, 0);
    EXPECT_EQ(headless::texts().back().y, 0);
    EXPECT_EQ(message_time, 0);

    // A line without its terminator is cut at the buffer's end.
    std::memset(dx_message, 'x', sizeof dx_message);
    message_time = 1;
    present_plain();
    EXPECT_EQ(headless::texts().back().text, std::string(sizeof dx_message, 'x'));
}

TEST_P(Display, TheSecondMachineGoesIntoTheRightHalf) {
    target_blt_rect = {0, 0, 320, 288};
    multiple_gb = 1;
    current_gb = 2;
    present_plain();
    // The two-machine globals are put back right after the presentation so the checks below and
    // later tests see one machine.
    multiple_gb = 0;
    current_gb = 1;
    // Machine 2 is drawn one target width to the right: 0..320 becomes 320..640, while the shared
    // rectangle itself stays unchanged.
    EXPECT_EQ(last_blit().dest.left, 320);
    EXPECT_EQ(last_blit().dest.right, 640);
    EXPECT_EQ(target_blt_rect.left, 0);
    EXPECT_EQ(target_blt_rect.right, 320);
}

TEST_P(Display, ABusyLockDropsOnlyTheFilter) {
    fill_frame(GB->current_frame, [](int) -> u32 { return 0x0421; });
    present_plain();
    const u32 shown = last_blit().pixels[0];
    fill_frame(GB->current_frame, [](int) -> u32 { return 0x0842; });
    message_time = 3;
    // While locks report busy the filtered picture cannot be written, but the surface is still
    // blitted and the message count still goes down, from 3 to 2.
    headless::set_locks_busy(true);
    const int before = headless::blit_count();
    present_plain();
    headless::set_locks_busy(false);
    EXPECT_EQ(headless::blit_count(), before + 1) << "the surface is still shown";
    EXPECT_EQ(last_blit().pixels[0], shown) << "with its earlier picture";
    EXPECT_EQ(message_time, 2);
    // Once locks work again, the next presentation shows the new frame.
    present_plain();
    EXPECT_EQ(last_blit().pixels[0], 0x0842u);
}

TEST_P(Display, ALostSurfaceIsRestoredAndTheNextFrameDrawsNormally) {
    fill_frame(GB->current_frame, [](int) -> u32 { return 0x0421; });
    const int restores = headless::restore_count();
    // The first presentation after the loss has to restore the surfaces; the next one must blit
    // the current frame as usual.
    headless::lose_surfaces();
    present_plain();
    EXPECT_GT(headless::restore_count(), restores);
    const int before = headless::blit_count();
    present_plain();
    EXPECT_EQ(headless::blit_count(), before + 1);
    EXPECT_EQ(last_blit().pixels[7], 0x0421u);
}

TEST_P(Display, FilterChangeRemakesTheSurfaceAtItsFactor) {
    fill_frame(GB->current_frame, [](int i) -> u32 { return static_cast<u32>(i) & 0x3DEF; });
    // Each row pairs a filter setting with the factor it must produce; setting 9 is expected to
    // fall back to factor 1, as setting 0 does.
    struct { int setting, factor; } rows[] = {{1, 2}, {3, 2}, {0, 1}, {4, 3}, {9, 1}};
    for (const auto& r : rows) {
        options->video_filter = r.setting;
        ASSERT_TRUE(change_filter());
        EXPECT_EQ(filter_width, r.factor);
        EXPECT_EQ(filter_height, r.factor);
        present_plain();
        EXPECT_EQ(last_blit().width, 160 * r.factor) << r.setting;
        EXPECT_EQ(last_blit().height, 144 * r.factor) << r.setting;
        // The surface's row pitch must be able to hold a whole filtered row.
        EXPECT_EQ(lPitch >= 160 * r.factor, true);
    }
    options->video_filter = 1;
    ASSERT_TRUE(change_filter());
    present_plain();
    const auto& b = last_blit();
    // Software 2x: the pixel at (3, 2) fills the block at (6..7, 4..5).
    const u32 p = frame_pixel(GB->current_frame, 2 * 160 + 3);
    // The output row is 320 wide at factor 2, so source (3, 2) covers rows 4 and 5, columns 6 and
    // 7.
    EXPECT_EQ(b.pixels[4 * 320 + 6], p);
    EXPECT_EQ(b.pixels[5 * 320 + 7], p);
}

TEST_P(Display, AFailedFilterChangeKeepsTheSurfacesAndFiltersItHad) {
    fill_frame(GB->current_frame, [](int i) -> u32 { return static_cast<u32>(i) & 0x3DEF; });
    // The table pointers are captured so the test can show that a failed change does not rebuild
    // the colour tables.
    const u32* const table32 = gfx_pal32;
    const u16* const table16 = gfx_pal16;
    // The picture surface cannot be made, or it can and the border surface cannot.
    for (int made_first : {0, 1}) {
        plat_surface* const picture = BSurface;
        plat_surface* const border = Border_surface;
        options->video_filter = 1;
        options->video_border_filter = 4;
        // With the second argument 0 the first surface fails to be made; with 1 the picture
        // surface is made and the border surface then fails.
        headless::set_surface_create_fails(true, made_first);
        EXPECT_FALSE(change_filter()) << made_first;
        headless::set_surface_create_fails(false);
        ASSERT_FALSE(headless::message_boxes().empty());
        EXPECT_EQ(headless::message_boxes().back().text, "DirectDraw Createsurface failed!");
        EXPECT_EQ(BSurface, picture) << made_first;
        EXPECT_EQ(Border_surface, border) << made_first;
        // Both factors stay at 1, the values from before the failed request for setting 1 and
        // border setting 4.
        EXPECT_EQ(filter_width, 1);
        EXPECT_EQ(filter_height, 1);
        EXPECT_EQ(border_filter_width, 1);
        EXPECT_EQ(gfx_pal32, table32) << "the colour tables stay";
        EXPECT_EQ(gfx_pal16, table16);
        // The core goes on drawing through the old surface and its filter.
        present_plain();
        EXPECT_EQ(last_blit().width, 160) << made_first;
        EXPECT_EQ(last_blit().pixels[3 * 160 + 5], frame_pixel(GB->current_frame, 3 * 160 + 5));
    }
    // The same options now succeed: the picture is 320 wide, and border setting 4 gives factor 3.
    ASSERT_TRUE(change_filter());
    present_plain();
    EXPECT_EQ(last_blit().width, 320);
    EXPECT_EQ(border_filter_width, 3);
}

TEST_P(Display, TheBorderGoesThroughTheTableAndItsOwnFilterOverTheClientArea) {
    // The border picture as the Super Game Boy code leaves it: a colour word per pixel.
    for (int i = 0; i < 256 * 224; ++i) sgb_border_buffer[i] = static_cast<u16>((i * 37) & 0x7FFF);
    options->video_border_filter = 1;  // Software 2x for the border, none for the picture
    ASSERT_TRUE(change_filter());
    ASSERT_NE(draw_border, nullptr);
    draw_border();
    const auto& b = last_blit();
    plat_rect client;
    // The border is stretched over the whole client area of the window rather than over the
    // picture's rectangle.
    ASSERT_TRUE(plat_window_client_rect(hwnd, &client));
    EXPECT_EQ(b.dest.left, client.left);
    EXPECT_EQ(b.dest.top, client.top);
    EXPECT_EQ(b.dest.right, client.right);
    EXPECT_EQ(b.dest.bottom, client.bottom);
    ASSERT_EQ(b.width, 512);
    ASSERT_EQ(b.height, 448) << "Software 2x writes the border's rows at the border's factor";
    for (int y : {0, 1, 100, 223})
        for (int x : {0, 17, 255}) {
            const u16 word = sgb_border_buffer[y * 256 + x];
            // Each border word is first turned into a native pixel through the active table, then
            // repeated over a 2x2 block.
            const u32 native = bits() == 16 ? gfx_pal16[word] : gfx_pal32[word];
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 2; ++i)
                    ASSERT_EQ(b.pixels[(2 * y + j) * 512 + 2 * x + i], native) << x << "," << y;
        }
    // draw_border uses the border's factor only for its own pass and then restores the picture's
    // factors.
    EXPECT_EQ(filter_width, 1) << "the picture's factors are put back";
    EXPECT_EQ(filter_height, 1);
    options->video_border_filter = 0;
}

// A picture shown again through an enlarging filter is not filtered again, as long as
// the surface still holds that filter's output for it: every blit below must still
// show the filter's output for the picture just presented, through each filter and
// both presenters, for pictures repeated, changed and changed back, after a filter
// change (also to the same filter, which makes new surfaces too), and after a
// presentation that drew the message line onto the surface.
TEST_P(Display, RepeatedPicturesShowTheFiltersOutputForEachPresentation) {
    // Two unlike pictures, so a stale filter output would differ from the expected one.
    auto picture_a = [](int i) -> u32 { return (i * 7919 / 13) % 3 ? 0 : 0x3DEF; };
    auto picture_b = [](int i) -> u32 { return i % 5 ? 0x1CE7 : 0; };
    const u32 m = bits() == 16 ? static_cast<u16>(~RGB_BIT_MASK) : 0xFFFFFFFF;
    auto average = [&](u32 a, u32 b) { return bits() == 16 ? ((a & m) >> 1) + ((b & m) >> 1) : (a + b) >> 1; };
    // The filter's output for the picture the presenter shows, row by row with no gap.
    auto expected = [&](int setting, bool mix) {
        // w is both the output row width and the pitch passed to the filter, so the expected rows
        // are packed with no gap.
        const int k = filter_factor(setting), w = 160 * k;
        std::vector<u32> picture(160 * 144), out(static_cast<size_t>(w) * 144 * k);
        for (int i = 0; i < 160 * 144; ++i)
            picture[i] = mix ? average(frame_pixel(GB->previous_frame, i), frame_pixel(GB->current_frame, i))
                             : frame_pixel(GB->current_frame, i);
        if (bits() == 16) {
            // The 16-bit filters work on u16 buffers, so the picture is narrowed for the call and
            // the output is widened back.
            std::vector<u16> p16(picture.begin(), picture.end()), o16(out.size());
            filter_for_setting_16(setting)(o16.data(), p16.data(), 160, 144, w);
            std::copy(o16.begin(), o16.end(), out.begin());
        } else {
            filter_for_setting_32(setting)(out.data(), picture.data(), 160, 144, w);
        }
        return out;
    };
    // Presents frames `current` over `previous` and checks the blit.
    auto show = [&](int setting, bool mix, u32 (*previous)(int), u32 (*current)(int), const char* what) {
        fill_frame(GB->previous_frame, previous);
        fill_frame(GB->current_frame, current);
        const auto want = expected(setting, mix);
        mix ? present_mix() : present_plain();
        EXPECT_EQ(last_blit().pixels, want) << what << ", setting " << setting << " mix " << mix;
    };
    // Setting 4 appears twice, so the test also covers a change to the same filter, which makes
    // new surfaces.
    for (int setting : {1, 2, 3, 4, 4}) {
        options->video_filter = setting;
        ASSERT_TRUE(change_filter());
        // The picture each setting ends with, first.
        show(setting, true, picture_b, picture_a, "after the filter change");
        for (bool mix : {false, true}) {
            show(setting, mix, picture_b, picture_a, "first");
            show(setting, mix, picture_b, picture_a, "repeated");
            show(setting, mix, picture_a, picture_b, "changed");
            show(setting, mix, picture_b, picture_a, "changed back");
        }
    }

    // The headless surface draws no text: the test marks the top row as the message
    // line would, and the next presentation of the same picture must replace it.
    message_time = 1;
    std::snprintf(dx_message, sizeof dx_message, "%s", "Saved");
    show(4, false, picture_b, picture_a, "with the message line");
    // The surface is locked directly so the test can mark the top row over the filtered output.
    void* pixels = nullptr;
    int pitch = 0;
    ASSERT_EQ(plat_surface_lock(BSurface, &pixels, &pitch), PLAT_OK);
    // 480 is the row width at setting 4's factor of 3, so the whole top row is marked.
    for (int x = 0; x < 480; ++x) {
        if (bits() == 16) static_cast<u16*>(pixels)[x] = 0x7C00;
        else static_cast<u32*>(pixels)[x] = 0xF80000;
    }
    plat_surface_unlock(BSurface);
    // The count of 1 has been used up, so the next presentation draws no line and must replace the
    // marked row.
    ASSERT_EQ(message_time, 0);
    show(4, false, picture_b, picture_a, "after the message line");
    options->video_filter = 0;
}

// Scale2x and Scale3x reach the screen through the plain and the mixing presenter,
// and through the border's presenter, at their factors.
TEST_P(Display, ScaleFiltersShowTheScaledFrameWithAndWithoutMixing) {
    fill_frame(GB->current_frame, [](int i) -> u32 { return (i * 7919 / 13) % 3 ? 0 : 0x3DEF; });
    fill_frame(GB->previous_frame, [](int i) -> u32 { return i % 5 ? 0 : 0x1CE7; });
    struct { int setting, factor; } rows[] = {{2, 2}, {4, 3}};
    for (const auto& r : rows) {
        options->video_filter = r.setting;
        ASSERT_TRUE(change_filter());
        const int w = 160 * r.factor, h = 144 * r.factor;
        for (bool mix : {false, true}) {
            // What the presenter filters: the frame itself, or the average it makes.
            std::vector<u32> expected(static_cast<size_t>(w) * h);
            // In the mixing case the presentation runs first, so dx_buffer_mix holds the average
            // it filtered; in the plain case the current frame is read before presenting.
            if (mix) present_mix();
            const void* source = mix ? dx_buffer_mix : GB->current_frame;
            if (bits() == 16) {
                std::vector<u16> out(expected.size());
                (r.factor == 2 ? Scale2x16 : Scale3x16)(out.data(), static_cast<const u16*>(source), 160, 144, w);
                std::copy(out.begin(), out.end(), expected.begin());
            } else {
                (r.factor == 2 ? Scale2x32 : Scale3x32)(expected.data(), static_cast<const u32*>(source), 160,
                                                        144, w);
            }
            if (!mix) present_plain();
            const auto& b = last_blit();
            ASSERT_EQ(b.width, w);
            ASSERT_EQ(b.height, h);
            EXPECT_EQ(b.pixels, expected) << "setting " << r.setting << " mix " << mix;
        }
    }
    // Every seventh word is white, which gives the scaler edges to work on.
    for (int i = 0; i < 256 * 224; ++i) sgb_border_buffer[i] = static_cast<u16>(i % 7 ? 0 : 0x7FFF);
    options->video_border_filter = 4;
    ASSERT_TRUE(change_filter());
    draw_border();
    // The border buffer is zeroed after drawing so later code starts from an empty border.
    std::fill(std::begin(sgb_border_buffer), std::end(sgb_border_buffer), u16{0});
    EXPECT_EQ(last_blit().width, 768);
    // Border setting 4 scales the 256x224 border by 3, to 768x672.
    EXPECT_EQ(last_blit().height, 672);
    options->video_border_filter = 0;
}

TEST_P(Display, ResizeWindowAddsTheFrame) {
    options->video_size = 3;
    // Size 3 gives a client area of 160 times 3 by 144 times 3, that is 480x432; the outer
    // rectangle adds sizen_w and sizen_h for the window frame.
    resize_window(160, 144);
    const plat_rect outer = headless::outer_rects().back();
    EXPECT_EQ(outer.right - outer.left, 480 + sizen_w);
    EXPECT_EQ(outer.bottom - outer.top, 432 + sizen_h);
}

INSTANTIATE_TEST_SUITE_P(Formats, Display,
                         ::testing::Values(format_case{headless::pixels_555, 16, 0x421},
                                           format_case{headless::pixels_565, 16, 0x821},
                                           format_case{headless::pixels_32, 32, 0}),
                         [](const ::testing::TestParamInfo<format_case>& info) {
                             // Gives each format instance a readable name in the test output
                             // instead of a number.
                             return info.param.kind == headless::pixels_555   ? std::string("rgb555")
                                    : info.param.kind == headless::pixels_565 ? std::string("rgb565")
                                                                              : std::string("rgb32");
                         });

}  // namespace
