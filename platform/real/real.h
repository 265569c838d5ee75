// The real backend's widgets, for the window tests: they look at what GTK shows.
#pragma once

#include <gtk/gtk.h>

#include <vector>

#include "platform.h"

GtkWidget* real_window_widget(plat_window* w);       // the GtkWindow of a window or dialog
GtkWidget* real_menu_bar_widget(plat_menu* m);       // the GtkMenuBar of the bar's first row
std::vector<GtkWidget*> real_menu_bar_menus(plat_menu* m);  // the bar's menus, on whatever row
GtkWidget* real_menu_item_widget(plat_menu* m, int id);
GtkWidget* real_message_box_widget();                // the open message box, or null
GtkWidget* real_control_widget(plat_window* dialog, int control);
