// Widgets of the real program's windows as a user reaches them: where a widget sits on
// the screen, a click on it through XTest, and a menu item chosen.
#pragma once

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include "platform.h"
#include "real/real.h"
#include "window/x_user.h"
#include "window_state.h"

namespace kivo_test {

// The centre of a widget on the screen; false while it is not shown.
inline bool screen_centre(GtkWidget* widget, int* x, int* y) {
    if (!widget || !gtk_widget_get_mapped(widget)) return false;
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    int tx = 0, ty = 0, ox = 0, oy = 0;
    if (!gtk_widget_translate_coordinates(widget, top, 0, 0, &tx, &ty) || !gtk_widget_get_window(top))
        return false;
    gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    *x = ox + tx + a.width / 2;
    *y = oy + ty + a.height / 2;
    return true;
}

inline bool click_widget(x_user::user& input, GtkWidget* widget) {
    int x = 0, y = 0;
    if (!screen_centre(widget, &x, &y)) return false;
    input.click(x, y);
    return true;
}

// Chooses an item of the main window's menu as its activation would.
inline void activate_item(int id) {
    GtkWidget* item = real_menu_item_widget(menu, id);
    ASSERT_NE(item, nullptr) << "menu item " << id;
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
}

}  // namespace kivo_test
