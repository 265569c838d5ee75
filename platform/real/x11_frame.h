// The main window's frames sent to the X server through Xlib, without cairo's
// work per frame: the pixels go into memory shared with the server (MIT-SHM),
// made once and again only when a frame needs more room; the Render extension
// enlarges them into the picture, and the changed rectangle is copied onto the
// window. One message to the server a frame, and no answer waited for.
// Kept apart from the backend: the X11 headers define names (None, Status, Bool)
// that the GTK and SDL code must not see.
#pragma once

#include <cairo.h>
#include <gtk/gtk.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "internal.h"

// A surface's pixels in memory shared with the X server, so that a frame the
// server enlarges goes from them without a copy. The server reads them when it
// handles the put, after the blit returns: wait_unread() comes before anything
// writes them, and the segment is detached only once the server has read them.
class x11_shared_pixels {
public:
    // `bytes` of zeroed memory; null without MIT-SHM, or where the server cannot
    // attach it (the surface then keeps ordinary memory).
    static std::unique_ptr<x11_shared_pixels> make(GtkWidget* area, size_t bytes);
    ~x11_shared_pixels();
    x11_shared_pixels(const x11_shared_pixels&) = delete;
    x11_shared_pixels& operator=(const x11_shared_pixels&) = delete;

    uint32_t* pixels() const;
    // Returns once the server has read the last frame put from the pixels: at once
    // where the fence shows it, else after a round trip.
    void wait_unread();

private:
    friend class x11_frame_path;
    struct block;
    explicit x11_shared_pixels(std::unique_ptr<block> b);
    std::unique_ptr<block> b_;
};

class x11_frame_path {
public:
    // Null where the frames cannot take this path: not an X11 display, no Render
    // extension with pad repeat, or a picture that is not a 24-bit X pixmap with
    // the display format's colour masks. The caller then draws with cairo.
    // Without MIT-SHM, or where the server cannot attach the shared memory (a
    // display on another machine), the pixels go in the requests instead.
    static std::unique_ptr<x11_frame_path> open(GtkWidget* area, cairo_surface_t* picture);
    ~x11_frame_path();
    x11_frame_path(const x11_frame_path&) = delete;
    x11_frame_path& operator=(const x11_frame_path&) = delete;

    // Called before the picture is destroyed (a new size): what refers to it goes.
    void forget_picture();

    // The server enlarges the surface into the rectangle `covered` of the picture
    // with these mappings (source position = destination centre * scale + offset).
    // With `shared`, the surface's pixels, the rows are put from there; else they
    // are copied into memory of the path's first.
    bool enlarge(cairo_surface_t* picture, const plat_surface& s, x11_shared_pixels* shared,
                 const plat_detail::nearest_mapping& across, const plat_detail::nearest_mapping& down,
                 const plat_rect& covered);
    // The surface stretched onto dest here, and its part `covered` sent into the picture.
    bool stretch(cairo_surface_t* picture, const plat_surface& s, const plat_rect& dest, const plat_rect& covered);
    // Copies the rectangle `covered` of the picture onto the area's window and sends
    // what is queued. False where the window's depth is not the picture's: the
    // caller copies it.
    bool show(cairo_surface_t* picture, const plat_rect& covered);

private:
    struct state;
    explicit x11_frame_path(std::unique_ptr<state> s);
    std::unique_ptr<state> s_;
};
