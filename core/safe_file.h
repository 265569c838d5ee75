// Replacing a user's file (battery file, save state, "kivo.cfg") without ever losing what it held.
#pragma once

#include <cstddef>

// Makes the file at `path` hold exactly `bytes` bytes of `data`. True when it does; false when it
// could not, and then the old file is as it was (or, if it never existed, no file is left).
//
// - A symbolic link is followed (through any number of hops, up to the system's limit) and its
//   final target is written, so the link itself stays and keeps pointing there. The target need
//   not exist yet.
// - An existing target must be a regular file that has a write permission bit set and is writable
//   for this process: a read-only file (mode 444, say) is refused and left alone, even for root.
// - The new content goes to a temporary file with a short unique name (mkstemp) in the target's
//   own folder, with the old file's mode (and owner, where allowed), or 0666 less the umask for a
//   new file. Only when every write, the sync and the close succeeded is it renamed over the
//   target. A stray temporary is never left behind.
// - When the temporary cannot be created or written (a folder that is not writable, a nearly full
//   disk), an existing file is rewritten in place instead: the new bytes over the old, then the
//   file cut to the new size; if that fails part way, the old bytes (read first, for a readable
//   file of up to 64 MB) are put back.
// - A file with other hard links is always rewritten in place, so every name keeps seeing it.
bool safe_write_file(const char* path, const void* data, size_t bytes);

// Writes the bytes of a safe write at the file's current offset; a seam so tests can make writes
// fail or come up short. Returns the bytes written or -1 with errno set, as write(2) does.
extern long (*save_file_write)(int fd, const void* data, unsigned long bytes);
