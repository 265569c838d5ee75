// Runs a check as a user without root's powers over files: in this process when it is not root,
// otherwise in a child that became the user "nobody". The check returns true when it passed.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace kivo_test {

constexpr uid_t nobody_uid = 65534;
constexpr gid_t nobody_gid = 65534;

enum class unprivileged_result { passed, failed, unavailable };

inline unprivileged_result run_unprivileged(const std::function<bool()>& check) {
    if (geteuid() != 0) return check() ? unprivileged_result::passed : unprivileged_result::failed;
    const pid_t child = fork();
    if (child < 0) return unprivileged_result::unavailable;
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(nobody_gid) != 0 || setuid(nobody_uid) != 0) _exit(77);
        _exit(check() ? 0 : 1);  // no exit handlers, no leak report of the parent's state
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return unprivileged_result::failed;
    if (WEXITSTATUS(status) == 77) return unprivileged_result::unavailable;
    return WEXITSTATUS(status) == 0 ? unprivileged_result::passed : unprivileged_result::failed;
}

// The owner a file must have for run_unprivileged's user to own it.
inline uid_t unprivileged_uid() { return geteuid() == 0 ? nobody_uid : geteuid(); }
inline gid_t unprivileged_gid() { return geteuid() == 0 ? nobody_gid : getegid(); }

}  // namespace kivo_test
