#include "x11_frame.h"

#include <cairo-xlib-xrender.h>
#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrender.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

int host_byte_order() {
    const uint32_t one = 1;
    uint8_t first = 0;
    std::memcpy(&first, &one, 1);
    return first ? LSBFirst : MSBFirst;
}

// A 24-bit picture whose pixels are the display format's: 0x00RRGGBB.
bool display_format(const XRenderPictFormat* f) {
    return f && f->type == PictTypeDirect && f->depth == 24 && f->direct.red == 16 && f->direct.redMask == 0xFF &&
           f->direct.green == 8 && f->direct.greenMask == 0xFF && f->direct.blue == 0 && f->direct.blueMask == 0xFF;
}

// Pixels of 24-bit depth travel as 32 bits each.
bool depth24_is_32_bits(Display* dpy) {
    int count = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(dpy, &count);
    bool found = false;
    for (int i = 0; i < count; i++) found |= formats[i].depth == 24 && formats[i].bits_per_pixel == 32;
    if (formats) XFree(formats);
    return found;
}

// Memory shared with the server. Its pixels are read by the server when it
// handles a put, which may be after the call returns. A one-pixel pixmap behind
// them is the fence: after each put the server fills it with the put's number,
// so the pixel shows that the put was read without a round trip to ask.
struct shared_block {
    GdkDisplay* display = nullptr;
    Display* dpy = nullptr;
    XShmSegmentInfo segment{};
    uint32_t* pixels = nullptr;
    bool put_pending = false;      // a put from here the server may not have read yet
    unsigned long put_serial = 0;  // its request's number
    Pixmap fence = 0;
    GC fence_gc = nullptr;
    uint32_t* fence_pixel = nullptr;
    uint32_t fence_number = 0;

    // The fence pixel sits a cache line past the pixels.
    static constexpr size_t fence_gap = 64;

    // Room for `bytes`, zeroed; the fence where the server makes pixmaps in shared
    // memory (of the depth of `like`, 24). False where the server cannot attach it.
    bool make(GdkDisplay* on, size_t bytes, bool shared_pixmaps, Drawable like) {
        display = on;
        dpy = gdk_x11_display_get_xdisplay(on);
        const size_t fence_at = (bytes + fence_gap - 1) / fence_gap * fence_gap;
        segment.shmid = shmget(IPC_PRIVATE, fence_at + fence_gap, IPC_CREAT | 0600);
        if (segment.shmid < 0) return false;
        void* address = shmat(segment.shmid, nullptr, 0);
        if (address == reinterpret_cast<void*>(-1)) {
            shmctl(segment.shmid, IPC_RMID, nullptr);
            return false;
        }
        segment.shmaddr = static_cast<char*>(address);
        segment.readOnly = shared_pixmaps ? False : True;  // the server writes the fence
        // A server that cannot reach this machine's memory refuses the attach with
        // an error, which the trap keeps from GDK's handler (it waits for the answer).
        gdk_x11_display_error_trap_push(display);
        XShmAttach(dpy, &segment);
        const bool attached = gdk_x11_display_error_trap_pop(display) == 0;
        // Removed once both sides have detached, whatever becomes of the program.
        shmctl(segment.shmid, IPC_RMID, nullptr);
        if (!attached) {
            shmdt(segment.shmaddr);
            segment = XShmSegmentInfo{};
            return false;
        }
        pixels = reinterpret_cast<uint32_t*>(segment.shmaddr);
        if (shared_pixmaps) {
            char* at = segment.shmaddr + fence_at;
            gdk_x11_display_error_trap_push(display);
            const Pixmap made = XShmCreatePixmap(dpy, like, at, &segment, 1, 1, 24);
            if (gdk_x11_display_error_trap_pop(display) == 0) {
                fence = made;
                XGCValues values{};
                values.graphics_exposures = False;
                fence_gc = XCreateGC(dpy, fence, GCGraphicsExposures, &values);
                fence_pixel = reinterpret_cast<uint32_t*>(at);
            }
        }
        return true;
    }

    // With the display closed, the server has let go of the segment.
    bool connected() const { return pixels && !gdk_display_is_closed(display); }

    // Detaches once the server has read the last put; the memory goes when both
    // sides have let go of it.
    void release() {
        if (connected()) {
            wait_unread();
            if (fence_gc) XFreeGC(dpy, fence_gc);
            if (fence) XFreePixmap(dpy, fence);
            XShmDetach(dpy, &segment);
        }
        if (pixels) shmdt(segment.shmaddr);
        *this = shared_block{};
    }

    bool fence_passed() const {
        return fence_pixel &&
               (std::atomic_ref<uint32_t>(*fence_pixel).load(std::memory_order_acquire) & 0xFFFFFF) == fence_number;
    }

    // Returns once no put still waiting at the server reads the pixels. The next
    // write comes a frame period after the last put, long after the server read
    // it: the fence or an answer read since then shows it, and only where neither
    // does is the server asked (a round trip).
    void wait_unread() {
        if (!put_pending || !connected()) return;
        if (!fence_passed() && static_cast<long>(XLastKnownRequestProcessed(dpy) - put_serial) < 0)
            XSync(dpy, False);
        put_pending = false;
    }

    // Sends rows of `image` (its data in these pixels) to the drawable.
    void put(Drawable to, GC gc, XImage* image, int first, int last, int x, int y) {
        image->obdata = reinterpret_cast<char*>(&segment);
        put_serial = NextRequest(dpy);
        put_pending = true;
        XShmPutImage(dpy, to, gc, image, 0, first, x, y + first, static_cast<unsigned>(image->width),
                     static_cast<unsigned>(last - first + 1), False);
        if (fence) {
            fence_number = (fence_number + 1) & 0xFFFFFF;
            XSetForeground(dpy, fence_gc, fence_number);
            XFillRectangle(dpy, fence, fence_gc, 0, 0, 1, 1);
        }
    }
};

// What the server needs to share memory with this client: MIT-SHM, pixels in the
// host's byte order, and whether it makes pixmaps there.
bool can_share(Display* dpy, bool* shared_pixmaps) {
    int major = 0, minor = 0;
    Bool pixmaps = False;
    const bool can = XShmQueryExtension(dpy) && XShmQueryVersion(dpy, &major, &minor, &pixmaps) &&
                     ImageByteOrder(dpy) == host_byte_order();
    *shared_pixmaps = can && pixmaps && XShmPixmapFormat(dpy) == ZPixmap;
    return can;
}

// An image of width x height 32-bit pixels, rows of pitch bytes, at data.
XImage image_of(const void* data, int width, int height, int pitch) {
    XImage image{};
    image.width = width;
    image.height = height;
    image.format = ZPixmap;
    image.data = static_cast<char*>(const_cast<void*>(data));
    image.byte_order = host_byte_order();
    image.bitmap_unit = 32;
    image.bitmap_bit_order = image.byte_order;
    image.bitmap_pad = 32;
    image.depth = 24;
    image.bytes_per_line = pitch;
    image.bits_per_pixel = 32;
    image.red_mask = 0xFF0000;
    image.green_mask = 0x00FF00;
    image.blue_mask = 0x0000FF;
    XInitImage(&image);
    return image;
}

}  // namespace

struct x11_shared_pixels::block : shared_block {};

std::unique_ptr<x11_shared_pixels> x11_shared_pixels::make(GtkWidget* area, size_t bytes) {
    GdkDisplay* display = area ? gtk_widget_get_display(area) : nullptr;
    if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    Display* dpy = gdk_x11_display_get_xdisplay(display);
    bool shared_pixmaps = false;
    if (!can_share(dpy, &shared_pixmaps) || !depth24_is_32_bits(dpy)) return nullptr;
    auto b = std::make_unique<block>();
    if (!b->make(display, bytes, shared_pixmaps, DefaultRootWindow(dpy))) return nullptr;
    // Kept while the segment is attached to it.
    g_object_ref(display);
    return std::unique_ptr<x11_shared_pixels>(new x11_shared_pixels(std::move(b)));
}

x11_shared_pixels::x11_shared_pixels(std::unique_ptr<block> b) : b_(std::move(b)) {}

x11_shared_pixels::~x11_shared_pixels() {
    GdkDisplay* display = b_->display;
    b_->release();
    g_object_unref(display);
}

uint32_t* x11_shared_pixels::pixels() const { return b_->pixels; }
void x11_shared_pixels::wait_unread() { b_->wait_unread(); }

struct x11_frame_path::state {
    GtkWidget* area = nullptr;
    GdkDisplay* display = nullptr;
    Display* dpy = nullptr;
    bool may_share = false;       // MIT-SHM is there and has not failed
    bool shared_pixmaps = false;  // and it makes pixmaps in shared memory
    GC gc = nullptr;              // 24-bit drawables, no exposure events

    // The pixels of frames that do not go from a surface's own shared memory: in
    // a segment, or without shared memory here, where Xlib copies them into the
    // request at once.
    shared_block segment;
    std::vector<uint32_t> own;
    uint32_t* pixels = nullptr;
    size_t capacity = 0;  // pixels, in either store

    // The surface's pixels at the server, enlarged from there.
    Pixmap source = 0;
    Picture source_picture = 0;
    int source_w = 0, source_h = 0;
    XTransform transform{};

    // The picture the window shows, as Render sees it.
    Picture target = 0;

    ~state() {
        forget_picture();
        forget_source();
        release_store();
        if (gc) XFreeGC(dpy, gc);
    }

    void forget_picture() {
        if (target) XRenderFreePicture(dpy, target);
        target = 0;
    }

    void forget_source() {
        if (source_picture) XRenderFreePicture(dpy, source_picture);
        if (source) XFreePixmap(dpy, source);
        source_picture = 0;
        source = 0;
        source_w = source_h = 0;
    }

    void release_store() {
        segment.release();
        own.clear();
        own.shrink_to_fit();
        pixels = nullptr;
        capacity = 0;
    }

    // Room for `count` pixels that no put still waiting at the server reads from.
    uint32_t* store(size_t count, Drawable like) {
        segment.wait_unread();
        if (count <= capacity) return pixels;
        release_store();
        if (may_share && segment.make(display, count * sizeof(uint32_t), shared_pixmaps, like)) {
            pixels = segment.pixels;
            capacity = count;
            return pixels;
        }
        may_share = false;
        own.resize(count);
        pixels = own.data();
        capacity = count;
        return pixels;
    }

    // Sends the rows first..last of an image of width x height pixels in the store
    // to (x, y + first) of the drawable.
    void put(Drawable to, int x, int y, int width, int height, int first, int last) {
        XImage image = image_of(pixels, width, height, width * 4);
        if (segment.pixels) {
            segment.put(to, gc, &image, first, last, x, y);
        } else {
            XPutImage(dpy, to, gc, &image, 0, first, x, y + first, static_cast<unsigned>(width),
                      static_cast<unsigned>(last - first + 1));
        }
    }

    // The pixmap of the picture, once cairo has sent what it drew there. None
    // where a window pixel is not one pixel of the pixmap (GDK's scale above 1).
    Drawable picture_drawable(cairo_surface_t* picture) {
        double scale_x = 0, scale_y = 0;
        cairo_surface_get_device_scale(picture, &scale_x, &scale_y);
        if (cairo_surface_get_type(picture) != CAIRO_SURFACE_TYPE_XLIB ||
            cairo_xlib_surface_get_display(picture) != dpy || cairo_xlib_surface_get_depth(picture) != 24 ||
            !display_format(cairo_xlib_surface_get_xrender_format(picture)) || scale_x != 1 || scale_y != 1)
            return 0;
        cairo_surface_flush(picture);
        return cairo_xlib_surface_get_drawable(picture);
    }

    void make_source(int width, int height, Drawable like) {
        if (source && width == source_w && height == source_h) return;
        forget_source();
        source = XCreatePixmap(dpy, like, static_cast<unsigned>(width), static_cast<unsigned>(height), 24);
        XRenderPictureAttributes attributes{};
        attributes.repeat = RepeatPad;
        source_picture = XRenderCreatePicture(dpy, source, XRenderFindStandardFormat(dpy, PictStandardRGB24),
                                              CPRepeat, &attributes);
        XRenderSetPictureFilter(dpy, source_picture, FilterNearest, nullptr, 0);
        transform = XTransform{};
        source_w = width;
        source_h = height;
    }
};

std::unique_ptr<x11_frame_path> x11_frame_path::open(GtkWidget* area, cairo_surface_t* picture) {
    GdkDisplay* display = gtk_widget_get_display(area);
    if (!display || !GDK_IS_X11_DISPLAY(display) || !picture) return nullptr;
    Display* dpy = gdk_x11_display_get_xdisplay(display);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    // Pad repeat came with Render 0.10.
    if (!XRenderQueryExtension(dpy, &event_base, &error_base) || !XRenderQueryVersion(dpy, &major, &minor) ||
        (major == 0 && minor < 10) || !depth24_is_32_bits(dpy))
        return nullptr;
    auto s = std::make_unique<state>();
    s->area = area;
    s->display = display;
    s->dpy = dpy;
    const Drawable drawable = s->picture_drawable(picture);
    if (!drawable) return nullptr;
    XGCValues values{};
    values.graphics_exposures = False;
    s->gc = XCreateGC(dpy, drawable, GCGraphicsExposures, &values);
    s->may_share = can_share(dpy, &s->shared_pixmaps);
    return std::unique_ptr<x11_frame_path>(new x11_frame_path(std::move(s)));
}

x11_frame_path::x11_frame_path(std::unique_ptr<state> s) : s_(std::move(s)) {}
x11_frame_path::~x11_frame_path() = default;

void x11_frame_path::forget_picture() { s_->forget_picture(); }

bool x11_frame_path::enlarge(cairo_surface_t* picture, const plat_surface& s, x11_shared_pixels* shared,
                             const plat_detail::nearest_mapping& across, const plat_detail::nearest_mapping& down,
                             const plat_rect& covered) {
    const Drawable drawable = s_->picture_drawable(picture);
    if (!drawable || s.bit_count != 32) return false;
    if (!s_->target)
        s_->target = XRenderCreatePicture(s_->dpy, drawable, cairo_xlib_surface_get_xrender_format(picture), 0,
                                          nullptr);
    s_->make_source(s.width, s.height, drawable);
    // Only the source rows the rectangle samples, as the mapping picks them.
    const auto row_at = [&](int y) {
        return std::clamp(static_cast<int>(std::floor((y + 0.5) * down.scale + down.offset)), 0, s.height - 1);
    };
    const int first = row_at(covered.top), last = row_at(covered.bottom - 1);
    if (shared && shared->b_->dpy == s_->dpy) {
        // The surface's own memory is shared: the rows go from there.
        XImage image = image_of(s.bytes(), s.width, s.height, s.pitch_bytes());
        shared->b_->put(s_->source, s_->gc, &image, first, last, 0, 0);
    } else {
        uint32_t* pixels = s_->store(static_cast<size_t>(s.width) * s.height, drawable);
        const uint8_t* from = s.bytes();
        const size_t row_bytes = static_cast<size_t>(s.width) * 4;
        if (s.pitch_bytes() == static_cast<int>(row_bytes)) {
            std::memcpy(pixels + static_cast<size_t>(first) * s.width, from + row_bytes * first,
                        row_bytes * (last - first + 1));
        } else {
            for (int y = first; y <= last; y++)
                std::memcpy(pixels + static_cast<size_t>(y) * s.width, from + static_cast<size_t>(y) * s.pitch_bytes(),
                            row_bytes);
        }
        s_->put(s_->source, 0, 0, s.width, s.height, first, last);
    }
    // Render samples the source at the transform of each destination pixel's
    // centre, the position the mapping gives.
    XTransform t{};
    t.matrix[0][0] = XDoubleToFixed(across.scale);
    t.matrix[0][2] = XDoubleToFixed(across.offset);
    t.matrix[1][1] = XDoubleToFixed(down.scale);
    t.matrix[1][2] = XDoubleToFixed(down.offset);
    t.matrix[2][2] = XDoubleToFixed(1);
    if (std::memcmp(&t, &s_->transform, sizeof t) != 0) {
        XRenderSetPictureTransform(s_->dpy, s_->source_picture, &t);
        s_->transform = t;
    }
    const int width = covered.right - covered.left, height = covered.bottom - covered.top;
    XRenderComposite(s_->dpy, PictOpSrc, s_->source_picture, 0, s_->target, covered.left, covered.top, 0, 0,
                     covered.left, covered.top, static_cast<unsigned>(width), static_cast<unsigned>(height));
    cairo_surface_mark_dirty_rectangle(picture, covered.left, covered.top, width, height);
    return true;
}

bool x11_frame_path::stretch(cairo_surface_t* picture, const plat_surface& s, const plat_rect& dest,
                             const plat_rect& covered) {
    const Drawable drawable = s_->picture_drawable(picture);
    if (!drawable || s.bit_count != 32) return false;
    const int width = covered.right - covered.left, height = covered.bottom - covered.top;
    plat_detail::stretch_part(s, dest, covered, s_->store(static_cast<size_t>(width) * height, drawable));
    s_->put(drawable, covered.left, covered.top, width, height, 0, height - 1);
    cairo_surface_mark_dirty_rectangle(picture, covered.left, covered.top, width, height);
    return true;
}

bool x11_frame_path::show(cairo_surface_t* picture, const plat_rect& covered) {
    const Drawable drawable = s_->picture_drawable(picture);
    GdkWindow* area = gtk_widget_get_window(s_->area);
    if (!drawable || !area) return false;
    // The client area's window is GDK's own, drawn on the nearest window the X
    // server knows, at its place there.
    int dx = 0, dy = 0;
    GdkWindow* native = area;
    while (native && !gdk_window_has_native(native)) {
        int x = 0, y = 0;
        gdk_window_get_position(native, &x, &y);
        dx += x;
        dy += y;
        native = gdk_window_get_parent(native);
    }
    if (!native || gdk_visual_get_depth(gdk_window_get_visual(native)) != 24 ||
        gdk_window_get_scale_factor(native) != 1)
        return false;
    const int right = std::min(covered.right, gdk_window_get_width(area));
    const int bottom = std::min(covered.bottom, gdk_window_get_height(area));
    if (right > covered.left && bottom > covered.top)
        XCopyArea(s_->dpy, drawable, gdk_x11_window_get_xid(native), s_->gc, covered.left, covered.top,
                  static_cast<unsigned>(right - covered.left), static_cast<unsigned>(bottom - covered.top),
                  covered.left + dx, covered.top + dy);
    XFlush(s_->dpy);
    return true;
}
