// The settings file "kivo.cfg" in the program's directory.
#pragma once

// Sets the default save, state and ROM directories (the program's directory
// followed by "/save", "/state", and the directory itself), makes the program's
// directory current, reads "kivo.cfg" when it can be opened, and then applies the
// settings through `apply_settings_hook` when one is installed. A missing, unreadable
// or old-format file keeps the defaults, with a notice on the standard output only.
void read_config_file();

// Writes the settings to "kivo.cfg": to a temporary file in the same folder, every
// write and the close checked, then renamed over the old file. On any failure it
// shows "Writing config file failed!", keeps the old file and returns false.
bool write_config_file();

// The settings' application to menu, filters, presenter and window size; installed
// by the program (the headless host has none).
extern void (*apply_settings_hook)();
