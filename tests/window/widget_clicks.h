// Widgets of the real program's windows as a user reaches them: where a widget sits on
// the screen, a click on it through XTest, and a menu item chosen.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "platform.h"
#include "real/real.h"
#include "window/scenario_copy.h"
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

// The shown top-level window with this title.
inline GtkWidget* shown_window(const char* title) {
    GList* all = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* l = all; l; l = l->next) {
        GtkWindow* w = GTK_WINDOW(l->data);
        const char* t = gtk_window_get_title(w);
        if (t && std::string(t) == title && gtk_widget_get_mapped(GTK_WIDGET(w))) found = GTK_WIDGET(w);
    }
    g_list_free(all);
    return found;
}

// Steps run one after another from a GLib timer every 50 ms, also inside a modal
// dialog's loop; a step returns true when it is done. Ends after 20 s at most. The
// steps that open a menu or a modal dialog close it again, which ends its loop.
struct steps {
    std::vector<std::function<bool()>> list;
    size_t next = 0;
    int ticks = 0;
    bool done() const { return next >= list.size(); }
    static gboolean tick(gpointer data) {
        auto* s = static_cast<steps*>(data);
        if (s->done() || ++s->ticks > 400) return G_SOURCE_REMOVE;
        if (s->list[s->next]()) ++s->next;
        return s->done() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
    }
    // Runs them while the main loop runs; true when all were done.
    bool run() {
        g_timeout_add(50, tick, this);
        kivo_test::run_until([this] { return done() || ticks > 400; }, 25000);
        return done();
    }
};

// The edit field of a dialog at this place among its fields.
inline GtkWidget* nth_entry(GtkWidget* dialog, int index) {
    std::vector<GtkWidget*> entries;
    std::function<void(GtkWidget*)> walk = [&](GtkWidget* w) {
        if (GTK_IS_ENTRY(w)) entries.push_back(w);
        else if (GTK_IS_CONTAINER(w)) {
            GList* children = gtk_container_get_children(GTK_CONTAINER(w));
            for (GList* c = children; c; c = c->next) walk(GTK_WIDGET(c->data));
            g_list_free(children);
        }
    };
    walk(dialog);
    return index < static_cast<int>(entries.size()) ? entries[index] : nullptr;
}

}  // namespace kivo_test
