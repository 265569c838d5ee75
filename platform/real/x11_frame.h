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

#include <memory>

#include "internal.h"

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
    bool enlarge(cairo_surface_t* picture, const plat_surface& s, const plat_detail::nearest_mapping& across,
                 const plat_detail::nearest_mapping& down, const plat_rect& covered);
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
