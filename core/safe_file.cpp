// Safe replacement of a whole file: a temporary beside the real target renamed over it, or, when
// no temporary can be made, a checked rewrite in place that puts the old bytes back on failure.
#include "safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

static long write_to_fd(int fd, const void* data, unsigned long bytes) { return ::write(fd, data, bytes); }
long (*save_file_write)(int fd, const void* data, unsigned long bytes) = write_to_fd;

namespace {

// The system's own limit on links followed while resolving one path.
constexpr int max_link_hops = 40;
// An old file larger than this is rewritten in place without a copy to put back.
constexpr off_t max_restore_bytes = 64 << 20;

// The folder part of a path with its trailing slash ("" for a bare name).
std::string folder_prefix(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Follows symbolic links to the file they finally name; false for a loop or an unreadable link.
bool resolve_link_target(const char* path, std::string& target) {
    target = path;
    for (int hop = 0; hop <= max_link_hops; ++hop) {
        struct stat st;
        if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        char link[PATH_MAX];
        const ssize_t n = readlink(target.c_str(), link, sizeof link - 1);
        if (n <= 0) return false;
        const std::string next(link, static_cast<size_t>(n));
        target = next[0] == '/' ? next : folder_prefix(target) + next;
    }
    errno = ELOOP;
    return false;
}

bool write_all(int fd, const void* data, size_t bytes) {
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        const long n = save_file_write(fd, p, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

// Some file systems cannot sync; that is no reason to keep the old content.
bool sync_file(int fd) { return fsync(fd) == 0 || errno == EINVAL; }

// Makes the rename itself durable; a folder that cannot be synced changes nothing.
void sync_folder(const std::string& folder) {
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

mode_t new_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Root passes every access test, so a file whose mode grants no write at all counts as read-only
// by its mode alone.
bool writable(const std::string& target, const struct stat& st) {
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 && access(target.c_str(), W_OK) == 0;
}

bool replace_by_rename(const std::string& target, const struct stat* old, const void* data, size_t bytes) {
    const std::string folder = folder_prefix(target);
    std::string name = folder + ".kivo-XXXXXX";
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok;
    if (old) {
        // The owner first: a change of owner may clear set-id bits that the mode then restores.
        // Without root a file cannot be given away; it stays its writer's, as a rewrite would.
        [[maybe_unused]] const int owner_kept = fchown(fd, old->st_uid, old->st_gid);
        ok = fchmod(fd, old->st_mode & 07777) == 0;
    } else {
        ok = fchmod(fd, new_file_mode()) == 0;
    }
    ok = ok && write_all(fd, data, bytes) && sync_file(fd);
    if (close(fd) != 0) ok = false;
    if (ok && std::rename(name.c_str(), target.c_str()) != 0) ok = false;
    if (!ok) {
        unlink(name.c_str());
        return false;
    }
    sync_folder(folder);
    return true;
}

bool read_whole(int fd, off_t size, std::vector<char>& out) {
    if (size < 0 || size > max_restore_bytes) return false;
    out.resize(static_cast<size_t>(size));
    size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// The old bytes went where they lay before, so they fit again.
void put_back(int fd, const std::vector<char>& old) {
    size_t done = 0;
    while (done < old.size()) {
        const ssize_t n = pwrite(fd, old.data() + done, old.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
    if (ftruncate(fd, static_cast<off_t>(old.size())) == 0) fsync(fd);
}

// Rewrites an existing file without truncating it first, so a file of the same size needs no
// free space; the cut to the new size comes last.
bool overwrite_in_place(const std::string& target, const void* data, size_t bytes) {
    int fd = open(target.c_str(), O_RDWR | O_CLOEXEC);
    bool can_put_back = fd >= 0;
    if (fd < 0) fd = open(target.c_str(), O_WRONLY | O_CLOEXEC);  // a write-only file: no copy
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    std::vector<char> old;
    if (can_put_back) can_put_back = read_whole(fd, st.st_size, old);

    bool ok = write_all(fd, data, bytes) && ftruncate(fd, static_cast<off_t>(bytes)) == 0 && sync_file(fd);
    if (!ok && can_put_back) put_back(fd, old);
    if (close(fd) != 0) ok = false;
    return ok;
}

}  // namespace

bool safe_write_file(const char* path, const void* data, size_t bytes) {
    std::string target;
    if (!resolve_link_target(path, target)) return false;
    struct stat old;
    if (stat(target.c_str(), &old) != 0) {
        if (errno != ENOENT) return false;
        return replace_by_rename(target, nullptr, data, bytes);
    }
    if (!S_ISREG(old.st_mode) || !writable(target, old)) return false;
    if (old.st_nlink > 1) return overwrite_in_place(target, data, bytes);
    return replace_by_rename(target, &old, data, bytes) || overwrite_in_place(target, data, bytes);
}

int open_regular_file(const char* path, long long* size) {
    // O_NONBLOCK: a pipe opens at once instead of waiting for a writer; O_NOCTTY: a terminal of
    // that name never becomes the program's.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    const bool known = fstat(fd, &st) == 0;
    if (!known || !S_ISREG(st.st_mode)) {
        const int error = !known ? errno : S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
        close(fd);
        errno = error;
        return -1;
    }
    if (size) *size = static_cast<long long>(st.st_size);
    return fd;
}

long read_up_to(int fd, unsigned char* data, size_t bytes) {
    size_t got = 0;
    while (got < bytes) {
        const ssize_t n = read(fd, data + got, bytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<long>(got);
}

bool read_regular_file(const char* path, size_t most_bytes, std::vector<unsigned char>& out) {
    long long size = 0;
    const int fd = open_regular_file(path, &size);
    if (fd < 0) return false;
    bool ok = size >= 0 && static_cast<unsigned long long>(size) <= most_bytes;
    if (!ok) errno = EFBIG;
    if (ok) {
        out.resize(static_cast<size_t>(size));
        unsigned char more;
        // The whole size, and nothing after it: the file did not change meanwhile.
        ok = read_up_to(fd, out.data(), out.size()) == static_cast<long>(out.size()) && read_up_to(fd, &more, 1) == 0;
    }
    close(fd);
    return ok;
}

namespace {

// Renames `from` to `to` unless `to` exists. A file system without the no-replace rename gets
// a look first; nothing else moves files in that folder meanwhile.
bool rename_unless_taken(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    struct stat st;
    if (lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

moved move_aside(const std::string& path, std::string& kept_as) {
    const std::string base = path + ".unreadable";
    for (int number = 0; number < 1000; ++number) {
        kept_as = number ? base + '.' + std::to_string(number) : base;
        if (rename_unless_taken(path, kept_as)) return moved::aside;
        if (errno == ENOENT) return moved::nothing_there;  // gone since the load: nothing to keep
        if (errno != EEXIST && errno != ENOTEMPTY) return moved::failed;
    }
    return moved::failed;
}
