// Reading and replacing a user's file (image, battery file, save state, "kivo.cfg") without ever
// waiting on it or losing what it held.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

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

// Opens `path` for reading without ever waiting on it: a pipe or device of that name is opened
// without blocking and refused, as is a folder. The descriptor of a regular file (its size in
// `size` when given), or -1 with errno set: EISDIR for a folder, ENXIO for anything else that is
// not a regular file (pipe, device, socket), or the error of the open itself.
int open_regular_file(const char* path, long long* size = nullptr);

// Reads up to `bytes` bytes from `fd`, as many as the file holds; -1 on a read error.
long read_up_to(int fd, unsigned char* data, size_t bytes);

// The whole of a regular file of at most `most_bytes` bytes, opened as open_regular_file does.
// False (and errno set, EFBIG for a larger file) when it is anything else or cannot be read whole.
bool read_regular_file(const char* path, size_t most_bytes, std::vector<unsigned char>& out);

// Moves whatever has the name `path` (file, folder, pipe or link, not a link's target) to the
// first free "<path>.unreadable" name (".unreadable.1", ".2", ... when taken; never over an
// existing file); `kept_as` then names it.
enum class moved { aside, nothing_there, failed };
moved move_aside(const std::string& path, std::string& kept_as);
