// The settings' application at start-up.
#pragma once

// Applies the settings to the menu's check marks, the filters and their factors,
// the presenter and the window size (the program installs it as
// `apply_settings_hook`, portable/config_file.h). Corrects an out-of-range window
// size or filter to its default.
void init_menu_options();
