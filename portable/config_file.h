// The settings file "kivo.cfg" in the program's directory.
#pragma once

// Sets the default save, state and ROM directories (the program's directory
// followed by "/save", "/state", and the directory itself), reads "kivo.cfg" from
// the program's directory when it is a regular file of at most 1 MB (opened without
// waiting, so a pipe or device of that name is never waited on), and then applies the
// settings through `apply_settings_hook` when one is installed. A missing, unreadable
// or old-format file keeps the defaults, with a notice on the standard output only.
// The program's directory becomes the current directory (where battery and state
// files go when their folders are missing); the start-up resolves a relative
// command-line path against the directory it was started from.
void read_config_file();

// Writes the settings to "kivo.cfg" with safe_write_file (core/safe_file.h): through
// a symbolic link to its target, keeping the old file's mode. What the last reading
// found under that name but could not take (a pipe, a device or a link to one, a file
// too large or unreadable; not a folder) is first moved aside as "kivo.cfg.unreadable"
// (move_aside), with a notice on the standard output. When that or the write fails it
// shows "Writing config file failed!", the old file stays as it was, and the result
// is false. The program's directory becomes the current directory, as when reading.
bool write_config_file();

// The settings' application to menu, filters, presenter and window size; installed
// by the program (the headless host has none).
extern void (*apply_settings_hook)();
