// The display: set-up, filter changes, the presenters and the window size.
#include "directdraw.h"

#include <cstring>
#include <new>

#include "GB.h"
#include "SGB.h"
#include "colors.h"
#include "config.h"
#include "window_state.h"

plat_surface* BSurface = nullptr;
plat_surface* Border_surface = nullptr;
int lPitch = 160;
int border_lPitch = 256;
plat_rect target_blt_rect;
int change_rect = 0;

filter16_fn filter_f_16 = nullptr;
filter16_fn border_filter_f_16 = nullptr;
filter32_fn filter_f_32 = nullptr;
filter32_fn border_filter_f_32 = nullptr;

void* dx_buffer_mix = nullptr;
void* dx_border_buffer_render = nullptr;


namespace {

constexpr int kFrameWidth = 160;
constexpr int kFrameHeight = 144;
constexpr int kFramePixels = kFrameWidth * kFrameHeight;
constexpr int kMixPixels = 23240;  // one frame and a little slack
constexpr int kBorderWidth = 256;
constexpr int kBorderHeight = 224;
constexpr int kBorderPixels = kBorderWidth * kBorderHeight;

bool display_open = false;
// The factors the current surfaces were made for.
int surface_factor = 1;
int border_surface_factor = 1;

// What the game surface holds: an enlarging filter's output for the picture kept
// here, or nothing known (a fresh or lost surface, the message line drawn on it).
// An unchanged picture through the same filter is not filtered again, so a still
// screen costs one comparison instead of writing the whole enlarged surface.
using any_filter = void (*)();
struct surface_contents {
    void* picture = nullptr;  // one frame of the display's depth
    any_filter filter = nullptr;  // none: nothing known
    int pitch = 0;
};
surface_contents shown;

void forget_shown() { shown.filter = nullptr; }

void free_buffers() {
    if (gb_system::gfx_bit_count == 16) {
        delete[] static_cast<u16*>(dx_buffer_mix);
        delete[] static_cast<u16*>(dx_border_buffer_render);
        delete[] static_cast<u16*>(shown.picture);
    } else {
        delete[] static_cast<u32*>(dx_buffer_mix);
        delete[] static_cast<u32*>(dx_border_buffer_render);
        delete[] static_cast<u32*>(shown.picture);
    }
    dx_buffer_mix = nullptr;
    dx_border_buffer_render = nullptr;
    shown = {};
}

bool allocate_buffers() {
    if (gb_system::gfx_bit_count == 16) {
        dx_buffer_mix = new (std::nothrow) u16[kMixPixels]();
        dx_border_buffer_render = new (std::nothrow) u16[kBorderPixels]();
        shown.picture = new (std::nothrow) u16[kFramePixels];
    } else {
        dx_buffer_mix = new (std::nothrow) u32[kMixPixels]();
        dx_border_buffer_render = new (std::nothrow) u32[kBorderPixels]();
        shown.picture = new (std::nothrow) u32[kFramePixels];
    }
    // Without the kept picture every frame is filtered.
    return dx_buffer_mix && dx_border_buffer_render;
}

// The row pitch of a fresh surface, in pixels; `fallback` when it cannot be locked.
int measure_pitch(plat_surface* s, int fallback) {
    void* pixels = nullptr;
    int pitch = 0;
    if (plat_surface_lock(s, &pixels, &pitch) != PLAT_OK) return fallback;
    plat_surface_unlock(s);
    return pitch;
}

void install_filters() {
    const int picture = options ? options->video_filter : 0;
    const int border = options ? options->video_border_filter : 0;
    filter_f_16 = filter_for_setting_16(picture);
    filter_f_32 = filter_for_setting_32(picture);
    border_filter_f_16 = filter_for_setting_16(border);
    border_filter_f_32 = filter_for_setting_32(border);
}

// Steps 4 to 8 of a presentation: the rumble shake, the message line, the second
// machine's half and the blit, into a copy of the target rectangle.
void finish_presentation() {
    plat_rect dest = target_blt_rect;
    change_rect = 0;
    if (options && options->video_visual_rumble && GB->rumble_counter) {
        --GB->rumble_counter;
        if ((GB->rumble_counter & 1) == 0) {
            dest.left -= 2;
            dest.right -= 2;
            change_rect = 1;
        }
    }

    if (message_time) {
        --message_time;
        char line[sizeof dx_message + 1];
        const size_t n = strnlen(dx_message, sizeof dx_message);
        std::memcpy(line, dx_message, n);
        line[n] = '\0';
        plat_surface_text(BSurface, 0, 0, line);
        forget_shown();
    }

    if (multiple_gb && current_gb == 2) {
        const int half = target_blt_rect.right - target_blt_rect.left;
        dest.left += half;
        dest.right += half;
    }
    if (plat_surface_blit(BSurface, dest) == PLAT_LOST) {
        forget_shown();
        plat_display_restore();
        plat_surface_restore(BSurface);
    }
}

// True when the game surface holds the enlarging filter's output for this picture
// already. The surface is then not locked at all, so that it stays as it is, and
// so does the frame the window shows from it. The plain copy is always made: it
// costs what the comparison would.
template <typename P, typename Filter>
bool surface_holds(const P* picture, Filter filter, Filter plain_copy) {
    return filter && filter != plain_copy && shown.picture &&
           shown.filter == reinterpret_cast<any_filter>(filter) && shown.pitch == lPitch &&
           std::memcmp(shown.picture, picture, sizeof(P) * kFramePixels) == 0;
}

// The filter from the picture into the locked game surface; the picture is kept
// for surface_holds.
template <typename P, typename Filter>
void filter_into_surface(P* pixels, int pitch, const P* picture, Filter filter, Filter plain_copy) {
    if (!filter) return;
    P* kept = static_cast<P*>(shown.picture);
    const size_t bytes = sizeof(P) * kFramePixels;
    const any_filter id = reinterpret_cast<any_filter>(filter);
    if (filter == plain_copy || !kept) forget_shown();
    filter(pixels, picture, kFrameWidth, kFrameHeight, pitch);
    if (filter == plain_copy || !kept) return;
    std::memcpy(kept, picture, bytes);
    shown.filter = id;
    shown.pitch = pitch;
}

template <typename P, typename Filter>
void present(const P* source, Filter filter, Filter plain_copy) {
    void* pixels = nullptr;
    int pitch = 0;
    if (surface_holds(source, filter, plain_copy)) {
        finish_presentation();
        return;
    }
    if (plat_surface_lock(BSurface, &pixels, &pitch) == PLAT_OK) {
        lPitch = pitch;
        filter_into_surface(static_cast<P*>(pixels), pitch, source, filter, plain_copy);
        plat_surface_unlock(BSurface);
    } else {
        forget_shown();
    }
    finish_presentation();
}

bool can_present() {
    return BSurface && GB && GB->current_frame && GB->previous_frame;
}

// The average of the last two frames into `out`, whose rows are `pitch` pixels apart.
// 16-bit halving clears each field's lowest bit first, so that nothing slides into
// the field below.
void mix_frames16(u16* __restrict out, int pitch) {
    const u16 m = static_cast<u16>(~RGB_BIT_MASK);
    for (int y = 0; y < kFrameHeight; ++y) {
        const u16* previous = static_cast<const u16*>(GB->previous_frame) + y * kFrameWidth;
        const u16* current = static_cast<const u16*>(GB->current_frame) + y * kFrameWidth;
        u16* mix = out + y * pitch;
        for (int x = 0; x < kFrameWidth; ++x)
            mix[x] = static_cast<u16>(((previous[x] & m) >> 1) + ((current[x] & m) >> 1));
    }
}

// Exact per channel: the table's 32-bit pixels hold five bits at the top of each
// 8-bit channel and a clear top byte.
void mix_frames32(u32* __restrict out, int pitch) {
    for (int y = 0; y < kFrameHeight; ++y) {
        const u32* previous = static_cast<const u32*>(GB->previous_frame) + y * kFrameWidth;
        const u32* current = static_cast<const u32*>(GB->current_frame) + y * kFrameWidth;
        u32* mix = out + y * pitch;
        for (int x = 0; x < kFrameWidth; ++x) mix[x] = (previous[x] + current[x]) >> 1;
    }
}

void swap_frames() {
    void* shown = GB->current_frame;
    GB->current_frame = GB->previous_frame;
    GB->previous_frame = shown;
}

// The mixing presenters. With no filter the average goes straight into the surface:
// averaging into dx_buffer_mix and copying that would be a second pass over the frame.
template <typename P, typename Filter>
void present_mixed(Filter filter, Filter plain_copy, void (*mix)(P*, int)) {
    void* pixels = nullptr;
    int pitch = 0;
    P* average = static_cast<P*>(dx_buffer_mix);
    if (filter != plain_copy) mix(average, kFrameWidth);
    if (!surface_holds(static_cast<const P*>(average), filter, plain_copy)) {
        if (plat_surface_lock(BSurface, &pixels, &pitch) == PLAT_OK) {
            lPitch = pitch;
            if (filter == plain_copy) {
                mix(static_cast<P*>(pixels), pitch);
                forget_shown();
            } else {
                filter_into_surface(static_cast<P*>(pixels), pitch, static_cast<const P*>(average), filter,
                                    plain_copy);
            }
            plat_surface_unlock(BSurface);
        } else {
            forget_shown();
        }
    }
    swap_frames();
    finish_presentation();
}

template <typename P>
void present_border(const P* table, filter16_fn f16, filter32_fn f32) {
    if (!Border_surface || !dx_border_buffer_render || !table) return;
    P* render = static_cast<P*>(dx_border_buffer_render);
    // The Super Game Boy's border picture, colour words, through the table of the depth.
    for (int i = 0; i < kBorderPixels; ++i) render[i] = table[sgb_border_buffer[i]];
    void* pixels = nullptr;
    int pitch = 0;
    if (plat_surface_lock(Border_surface, &pixels, &pitch) == PLAT_OK) {
        border_lPitch = pitch;
        // Software 2x reads its row count from filter_height.
        const int saved_width = filter_width, saved_height = filter_height;
        filter_width = border_filter_width;
        filter_height = border_filter_height;
        if constexpr (sizeof(P) == 2) {
            if (f16) f16(static_cast<u16*>(pixels), render, kBorderWidth, kBorderHeight, pitch);
        } else {
            if (f32) f32(static_cast<u32*>(pixels), render, kBorderWidth, kBorderHeight, pitch);
        }
        filter_width = saved_width;
        filter_height = saved_height;
        plat_surface_unlock(Border_surface);
    }
    plat_rect client;
    if (!hwnd || !plat_window_client_rect(hwnd, &client)) return;
    if (plat_surface_blit(Border_surface, client) == PLAT_LOST) {
        plat_display_restore();
        plat_surface_restore(Border_surface);
    }
}

bool fail(const char* text) {
    debug_print(text);
    Kill_DD();
    return false;
}

}  // namespace

bool Init_DD() {
    if (!plat_display_open(hwnd)) {
        debug_print("DirectDraw Create failed!");
        return false;
    }
    display_open = true;
    plat_pixel_format format;
    if (!plat_display_format(&format)) return fail("DirectDraw: Create main surface failed!");
    // Only 16- and 32-bit pixels are drawn; any other depth is refused before anything is made.
    if (format.bit_count != 16 && format.bit_count != 32)
        return fail("DirectDraw: The display's pixel format is not supported (16 or 32 bits per pixel only)!");
    BSurface = plat_surface_create(kFrameWidth, kFrameHeight);
    if (!BSurface) return fail("DirectDraw: Create gb surface failed!");
    Border_surface = plat_surface_create(kBorderWidth, kBorderHeight);
    if (!Border_surface) return fail("DirectDraw: Create border surface failed!");
    surface_factor = border_surface_factor = 1;
    filter_width = filter_height = 1;
    border_filter_width = border_filter_height = 1;
    plat_surface_fill(BSurface, 0);
    plat_surface_fill(Border_surface, 0);
    lPitch = measure_pitch(BSurface, kFrameWidth);

    if (!build_color_tables(format.bit_count, format.red_mask, format.green_mask, format.blue_mask))
        return fail("DirectDraw: The display's pixel format is not supported (16 or 32 bits per pixel only)!");
    if (!allocate_buffers() || !GB || !GB->init_gfx()) {
        return fail("Error: Not enough memory!");
    }
    fill_gfx_buffers(0);

    if (dx_bitcount == 16) {
        draw_screen = draw_screen16;
        draw_border = draw_border16;
        filter_f_16 = filter_none_16;
    } else {
        draw_screen = draw_screen32;
        draw_border = draw_border32;
        filter_f_32 = filter_none_32;
    }
    return true;
}

void Kill_DD() {
    free_buffers();
    free_color_tables();
    if (BSurface) plat_surface_destroy(BSurface);
    BSurface = nullptr;
    if (Border_surface) plat_surface_destroy(Border_surface);
    Border_surface = nullptr;
    if (display_open) plat_display_close();
    display_open = false;
}

bool change_filter() {
    if (!display_open) return false;
    const int picture_factor = filter_factor(options ? options->video_filter : 0);
    const int border_factor = filter_factor(options ? options->video_border_filter : 0);

    plat_surface* picture = plat_surface_create(kFrameWidth * picture_factor, kFrameHeight * picture_factor);
    plat_surface* border =
        picture ? plat_surface_create(kBorderWidth * border_factor, kBorderHeight * border_factor) : nullptr;
    if (!picture || !border) {
        if (picture) plat_surface_destroy(picture);
        // The core goes on drawing through the old surfaces, tables and filters.
        filter_width = filter_height = surface_factor;
        border_filter_width = border_filter_height = border_surface_factor;
        debug_print("DirectDraw Createsurface failed!");
        return false;
    }
    if (BSurface) plat_surface_destroy(BSurface);
    if (Border_surface) plat_surface_destroy(Border_surface);
    forget_shown();
    BSurface = picture;
    Border_surface = border;
    surface_factor = picture_factor;
    border_surface_factor = border_factor;
    filter_width = filter_height = picture_factor;
    border_filter_width = border_filter_height = border_factor;
    lPitch = measure_pitch(BSurface, kFrameWidth * picture_factor);
    install_filters();

    if (GB1 && GB1->rom_loaded && sgb_mode && draw_border) draw_border();
    return true;
}

void install_presenter(bool mix_frames) {
    if (dx_bitcount == 16) draw_screen = mix_frames ? draw_screen_mix16 : draw_screen16;
    else draw_screen = mix_frames ? draw_screen_mix32 : draw_screen32;
}

void draw_screen16() {
    if (!can_present()) return;
    present(static_cast<const u16*>(GB->current_frame), filter_f_16, filter16_fn{filter_none_16});
}

void draw_screen32() {
    if (!can_present()) return;
    present(static_cast<const u32*>(GB->current_frame), filter_f_32, filter32_fn{filter_none_32});
}

void draw_screen_mix16() {
    if (!can_present() || !dx_buffer_mix) return;
    present_mixed<u16>(filter_f_16, filter_none_16, mix_frames16);
}

void draw_screen_mix32() {
    if (!can_present() || !dx_buffer_mix) return;
    present_mixed<u32>(filter_f_32, filter_none_32, mix_frames32);
}

void draw_border16() { present_border<u16>(gfx_pal16, border_filter_f_16, nullptr); }
void draw_border32() { present_border<u32>(gfx_pal32, nullptr, border_filter_f_32); }

bool border_condition() {
    if (multiple_gb) return false;
    return sgb_mode || (options && options->gbc_sgb_border && border_uploaded);
}

void resize_main_window(int width, int height) {
    if (!hwnd || !options) return;
    const int size = window_scale();
    plat_window_resize(hwnd, width * size + sizen_w, height * size + sizen_h);
}
