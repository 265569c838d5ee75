// Kept apart from the backend: the X11 headers define names (None, Status, Bool)
// that the GTK and SDL code must not see.
#include "x11_keys.h"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>

#include <cstring>

#include "platform.h"

bool x11_held_keys(uint8_t state[256]) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    char map[32];
    XQueryKeymap(gdk_x11_display_get_xdisplay(display), map);
    std::memset(state, 0, 256);
    // The same hardware key codes the key events carry, through the same table.
    for (int keycode = 8; keycode < 256; ++keycode) {
        if (!(map[keycode / 8] & (1 << (keycode % 8)))) continue;
        const int scan = plat_scan_from_x11_keycode(keycode);
        if (scan > 0 && scan < 256) state[scan] = 0x80;
    }
    return true;
}
