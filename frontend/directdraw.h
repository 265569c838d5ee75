// The display: the game picture and the Super Game Boy border in the main window.
//
// Two off-screen surfaces of the platform layer (game picture and border, sized by
// the filter factors) are filled by the installed filter straight from the frame
// buffer and stretched into the window's client area with one blit each.
// The platform layer owns the surfaces (closing its display destroys any left);
// the display holds their handles only, made and released through it.
#pragma once

#include "filters.h"
#include "host.h"
#include "platform.h"

extern plat_surface* BSurface;        // game picture: 160 x filter_width by 144 x filter_height
extern plat_surface* Border_surface;  // border: 256 x border_filter_width by 224 x border_filter_height

extern int lPitch;         // the game surface's row pitch in pixels
extern int border_lPitch;  // the border surface's row pitch in pixels

// Where the game picture goes, in client coordinates of the main window. The
// window's size handling keeps it in step with the client area; the presenters
// blit into a copy of it, moved for one presentation (rumble, the second machine's
// half).
extern plat_rect target_blt_rect;
extern int change_rect;  // 1 when the last presentation was shaken by the rumble

extern filter16_fn filter_f_16, border_filter_f_16;
extern filter32_fn filter_f_32, border_filter_f_32;

extern void* dx_buffer_mix;            // the averaged frame of the mixing presenters
extern void* dx_border_buffer_render;  // the border picture after the colour table

// Sets the display up on the main window: surfaces, colour table, buffers, the
// first machine's frame buffers (GB must be GB1) and the plain presenters. False
// after showing the failing step's message, with everything released.
bool Init_DD();
// Releases everything the display holds; safe to call twice.
void Kill_DD();
// Remakes both surfaces for the filter settings and installs their filters. The
// factors follow the settings. If a surface cannot be made it shows "DirectDraw
// Createsurface failed!" and keeps the surfaces, factors and filters it had.
bool change_filter();

void draw_screen16();
void draw_screen32();
void draw_screen_mix16();
void draw_screen_mix32();
void draw_border16();
void draw_border32();

// The presenter of the display's depth: mixing or plain.
void install_presenter(bool mix_frames);

// The picture sits inside the Super Game Boy frame: sgb_mode, or a border option
// with the game's border received. Never while two machines are linked: they show
// no border (one received before the link stays unshown), each picture fills its half.
bool border_condition();

// The main window sized for a game picture of width x height at the window-size
// setting: the core's resize_window hook.
void resize_main_window(int width, int height);
