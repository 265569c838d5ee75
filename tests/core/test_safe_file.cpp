// Safe replacement of a file: new files, modes, links, read-only files, long names, the rewrite in
// place when no temporary can be written, and writes that fail keeping the old content.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "safe_file.h"
#include "unprivileged.h"

namespace fs = std::filesystem;
using kivo_test::run_unprivileged;
using kivo_test::unprivileged_result;

namespace {

// Reads the whole file as raw bytes into a string; a file that cannot be opened reads as empty.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Opening with truncation keeps an existing file's inode and mode, so the tests can reset content
// without undoing a chmod or splitting a hard link.
void write_text(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// Passes the string's bytes and length, so an empty text asks for a zero-length write.
bool put(const fs::path& p, const std::string& text) { return safe_write_file(p.c_str(), text.data(), text.size()); }

// lstat reports on a link itself rather than its target; a failed call is recorded as a non-fatal
// failure and the zeroed struct is returned.
struct stat file_status(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return st;
}

// Seams: the first write fails (the temporary), or every write after a byte budget fails.
int writes_seen = 0;
// Only the call made while writes_seen is zero fails with ENOSPC; every later call passes straight
// to write. The tests rely on the temporary being that first write, so the fallback rewrite then
// goes through.
long first_write_fails(int fd, const void* data, unsigned long bytes) {
    if (writes_seen++ == 0) {
        errno = ENOSPC;
        return -1;
    }
    return ::write(fd, data, bytes);
}
long budget = 0;
bool temporary_fails = false;
// When the budget is spent every call fails. Otherwise a pending temporary_fails makes exactly one
// call fail and is cleared by the exchange. Because the budget test short-circuits, a budget of
// zero leaves temporary_fails set. Each other call writes at most what is left: with budget 1000
// and 4000 bytes asked, it writes 1000, leaves 0, and the next call fails.
long writes_within_budget(int fd, const void* data, unsigned long bytes) {
    if (budget <= 0 || std::exchange(temporary_fails, false)) {
        errno = ENOSPC;
        return -1;
    }
    // n is the smaller of the request and the remaining budget, so a short write, not a failure,
    // comes first.
    const unsigned long n = bytes < static_cast<unsigned long>(budget) ? bytes : static_cast<unsigned long>(budget);
    budget -= static_cast<long>(n);
    return ::write(fd, data, n);
}

// Each test gets its own fresh temporary folder. The write hook is captured at construction so
// TearDown can put it back after any test that swaps it for a seam.
struct SafeFile : ::testing::Test {
    fs::path dir;
    long (*real_write)(int, const void*, unsigned long) = save_file_write;

    void SetUp() override {
        // mkdtemp replaces the X's in place, so the pattern must be a writable array; the folder
        // it makes is mode 0700.
        char pattern[] = "/tmp/kivo-safe-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // A test that installs first_write_fails starts from zero, so its first write fails.
        writes_seen = 0;
    }
    void TearDown() override {
        save_file_write = real_write;
        // Folders a test made read-only must open again for the clean-up.
        for (const auto& e : fs::recursive_directory_iterator(dir))
            if (e.symlink_status().type() == fs::file_type::directory) chmod(e.path().c_str(), 0755);
        // This runs only after every folder is writable again, or entries in a 0555 folder could
        // not be unlinked.
        fs::remove_all(dir);
    }
    // Sorting makes the comparison independent of directory order, and any leftover temporary
    // shows up as an extra name.
    std::vector<std::string> names(const fs::path& folder) const {
        std::vector<std::string> all;
        for (const auto& e : fs::directory_iterator(folder)) all.push_back(e.path().filename().string());
        std::sort(all.begin(), all.end());
        return all;
    }
};

TEST_F(SafeFile, ANewFileGetsTheUsualModeAndNoTemporaryStays) {
    // With umask 022 fixed, the expected mode of a new file is 0644 whatever the runner's umask;
    // the old mask is restored right after.
    const mode_t mask = umask(022);
    EXPECT_TRUE(put(dir / "a.sav", "new"));
    umask(mask);
    EXPECT_EQ(read_text(dir / "a.sav"), "new");
    EXPECT_EQ(file_status(dir / "a.sav").st_mode & 07777, 0644u);
    EXPECT_EQ(names(dir), std::vector<std::string>{"a.sav"});
    EXPECT_TRUE(put(dir / "empty", ""));
    EXPECT_EQ(fs::file_size(dir / "empty"), 0u);
}

TEST_F(SafeFile, TheOldModeIsKept) {
    // 0200 is write-only for the owner, so the file must be rewritten without reading it. The
    // chmod to 0600 below is needed before reading it back.
    for (mode_t mode : {0600u, 0640u, 0664u, 0200u}) {
        SCOPED_TRACE(mode);
        write_text(dir / "a.sav", "old content");
        ASSERT_EQ(chmod((dir / "a.sav").c_str(), mode), 0);
        EXPECT_TRUE(put(dir / "a.sav", "new"));
        EXPECT_EQ(file_status(dir / "a.sav").st_mode & 07777, mode);
        chmod((dir / "a.sav").c_str(), 0600);
        EXPECT_EQ(read_text(dir / "a.sav"), "new");
    }
}

// Root could open a 0444 file anyway, so the refusal has to come from the mode bits rather than
// from open failing.
TEST_F(SafeFile, AReadOnlyFileIsLeftAloneEvenForRoot) {
    write_text(dir / "a.sav", "keep me");
    ASSERT_EQ(chmod((dir / "a.sav").c_str(), 0444), 0);
    EXPECT_FALSE(put(dir / "a.sav", "new"));
    EXPECT_EQ(read_text(dir / "a.sav"), "keep me");
    EXPECT_EQ(file_status(dir / "a.sav").st_mode & 07777, 0444u);
    EXPECT_EQ(names(dir), std::vector<std::string>{"a.sav"});
}

TEST_F(SafeFile, WhatIsNoRegularFileIsRefused) {
    fs::create_directory(dir / "a.sav");
    EXPECT_FALSE(put(dir / "a.sav", "new"));
    EXPECT_TRUE(fs::is_directory(dir / "a.sav"));
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    EXPECT_FALSE(put(dir / "pipe", "new")) << "and is never opened, so nothing blocks";
    EXPECT_FALSE(put(dir / "absent" / "a.sav", "new")) << "a missing folder";
    EXPECT_EQ(names(dir), (std::vector<std::string>{"a.sav", "pipe"}));
}

TEST_F(SafeFile, SymbolicLinksAreWrittenThroughToTheirTarget) {
    fs::create_directory(dir / "synced");
    fs::create_directory(dir / "save");
    write_text(dir / "synced" / "game.sav", "old");
    chmod((dir / "synced" / "game.sav").c_str(), 0600);
    struct row {
        const char* name;
        fs::path link;
        fs::path points_to;
    } rows[] = {
        {"absolute", dir / "save" / "abs.sav", dir / "synced" / "game.sav"},
        {"relative", dir / "save" / "rel.sav", "../synced/game.sav"},
        {"a link to a link", dir / "save" / "chain.sav", "abs.sav"},
    };
    // The counter gives each row distinct content, so a write that missed the target would leave
    // the previous row's text and fail the check.
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fs::create_symlink(r.points_to, r.link);
        const std::string text = "content " + std::to_string(++n);
        EXPECT_TRUE(put(r.link, text));
        EXPECT_TRUE(fs::is_symlink(r.link));
        // The link's own text must be unchanged, so the link was not replaced by a regular file.
        EXPECT_EQ(fs::read_symlink(r.link), r.points_to);
        EXPECT_EQ(read_text(dir / "synced" / "game.sav"), text);
        EXPECT_EQ(file_status(dir / "synced" / "game.sav").st_mode & 07777, 0600u);
    }
    EXPECT_EQ(names(dir / "synced"), std::vector<std::string>{"game.sav"});
    EXPECT_EQ(names(dir / "save"), (std::vector<std::string>{"abs.sav", "chain.sav", "rel.sav"}));

    // A link whose target does not exist yet creates it.
    fs::create_symlink("../synced/fresh.sav", dir / "save" / "fresh.sav");
    // The relative target is resolved from the link's folder, synced/fresh.sav, which does not
    // exist until this write.
    EXPECT_TRUE(put(dir / "save" / "fresh.sav", "fresh"));
    EXPECT_TRUE(fs::is_symlink(dir / "save" / "fresh.sav"));
    EXPECT_EQ(read_text(dir / "synced" / "fresh.sav"), "fresh");

    // A loop is refused.
    fs::create_symlink("loop2", dir / "save" / "loop1");
    fs::create_symlink("loop1", dir / "save" / "loop2");
    // loop1 and loop2 point at each other, so resolving never reaches a file.
    EXPECT_FALSE(put(dir / "save" / "loop1", "x"));
    EXPECT_TRUE(fs::is_symlink(dir / "save" / "loop1"));
}

// Replacing the name with a new file would give a.sav a fresh inode and leave b.sav with the old
// text. Sharing one inode with two links shows the content was written into the existing file.
TEST_F(SafeFile, AHardLinkIsNotSplit) {
    write_text(dir / "a.sav", "old old old");
    fs::create_hard_link(dir / "a.sav", dir / "b.sav");
    EXPECT_TRUE(put(dir / "a.sav", "new"));
    EXPECT_EQ(read_text(dir / "b.sav"), "new");
    EXPECT_EQ(file_status(dir / "a.sav").st_ino, file_status(dir / "b.sav").st_ino);
    EXPECT_EQ(file_status(dir / "a.sav").st_nlink, 2u);
}

TEST_F(SafeFile, ANameAtTheFileNameLimitCanBeWritten) {
    // 251 bytes plus ".sav" is the usual 255-byte name limit, so a temporary named by adding to
    // this name would be too long. The write must still succeed and leave only this name.
    const std::string name = std::string(251, 'n') + ".sav";  // 255 bytes
    EXPECT_TRUE(put(dir / name, "one"));
    EXPECT_TRUE(put(dir / name, "two"));
    EXPECT_EQ(read_text(dir / name), "two");
    EXPECT_EQ(names(dir), std::vector<std::string>{name});
}

// A disk too full for a second copy: the file is rewritten where it lies, grown or shrunk.
TEST_F(SafeFile, WhenTheTemporaryCannotBeWrittenTheFileIsRewrittenInPlace) {
    // The 5-byte text shrinks the 1000-byte file and the 5000-byte text grows it, so the rewrite
    // must both truncate and extend.
    for (const std::string& text : {std::string("short"), std::string(5000, 'L')}) {
        SCOPED_TRACE(text.size());
        write_text(dir / "a.sav", std::string(1000, 'o'));
        chmod((dir / "a.sav").c_str(), 0640);
        // An unchanged inode shows the file was rewritten where it lies rather than replaced.
        const ino_t inode = file_status(dir / "a.sav").st_ino;
        writes_seen = 0;
        save_file_write = first_write_fails;
        EXPECT_TRUE(put(dir / "a.sav", text));
        EXPECT_EQ(read_text(dir / "a.sav"), text);
        EXPECT_EQ(file_status(dir / "a.sav").st_ino, inode);
        EXPECT_EQ(file_status(dir / "a.sav").st_mode & 07777, 0640u);
        EXPECT_EQ(names(dir), std::vector<std::string>{"a.sav"});
    }
    // With no old file there is nothing to rewrite.
    writes_seen = 0;
    // first_write_fails is still installed, so the only write fails, there is no old file to fall
    // back on, and nothing may be left behind.
    EXPECT_FALSE(put(dir / "b.sav", "new"));
    EXPECT_EQ(names(dir), std::vector<std::string>{"a.sav"});
}

TEST_F(SafeFile, AWriteThatFailsEverywhereKeepsTheOldContent) {
    const std::string old = std::string(3000, 'o');
    // Nothing written at all; part of the temporary; no temporary and part of the rewrite.
    const struct {
        bool temporary_fails;
        long budget;
    } rows[] = {{false, 0}, {false, 1000}, {true, 1000}};
    // In every row the 4000-byte write fails at some point, and the 3000-byte old content must
    // still read back whole.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.budget);
        write_text(dir / "a.sav", old);
        temporary_fails = r.temporary_fails;
        budget = r.budget;
        save_file_write = writes_within_budget;
        EXPECT_FALSE(put(dir / "a.sav", std::string(4000, 'N')));
        EXPECT_EQ(read_text(dir / "a.sav"), old);
        EXPECT_EQ(names(dir), std::vector<std::string>{"a.sav"});
    }
}

TEST_F(SafeFile, PartialWritesAreCarriedOn) {
    // A lambda with no captures converts to the hook's function pointer. At 7 bytes per call, 1000
    // bytes take 143 calls: 142 of 7 and a last one of 6.
    save_file_write = [](int fd, const void* data, unsigned long bytes) -> long {
        return ::write(fd, data, bytes > 7 ? 7 : bytes);
    };
    const std::string text(1000, 'x');
    EXPECT_TRUE(put(dir / "a.sav", text));
    EXPECT_EQ(read_text(dir / "a.sav"), text);
}

// The user's own writable file in a folder only others may write to.
TEST_F(SafeFile, AWritableFileInAReadOnlyFolderIsRewrittenInPlace) {
    const fs::path shared = dir / "shared";
    fs::create_directory(shared);
    write_text(shared / "a.sav", "old");
    // mkdtemp made the top folder 0700, so it is handed to the unprivileged user, who could not
    // otherwise reach shared.
    ASSERT_EQ(chown(dir.c_str(), kivo_test::unprivileged_uid(), kivo_test::unprivileged_gid()), 0);
    ASSERT_EQ(chown((shared / "a.sav").c_str(), kivo_test::unprivileged_uid(), kivo_test::unprivileged_gid()), 0);
    ASSERT_EQ(chmod((shared / "a.sav").c_str(), 0600), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0555), 0);
    const fs::path file = shared / "a.sav";
    const unprivileged_result r = run_unprivileged([&] {
        // The owned file can be rewritten in place, but the root-owned 0555 folder admits no new
        // entry, so b.sav must fail.
        return put(file, "new content") && !put(shared / "b.sav", "cannot be created");
    });
    if (r == unprivileged_result::unavailable) GTEST_SKIP() << "running as root and cannot become nobody";
    EXPECT_EQ(r, unprivileged_result::passed);
    EXPECT_EQ(read_text(file), "new content");
    EXPECT_EQ(names(shared), std::vector<std::string>{"a.sav"});
}

// Another user's file, writable by its mode only for its owner, is refused.
TEST_F(SafeFile, AFileThisUserMayNotWriteIsRefused) {
    write_text(dir / "a.sav", "theirs");
    ASSERT_EQ(chmod((dir / "a.sav").c_str(), 0644), 0);
    // With the folder open to all, a temporary could be created there, so only the file's 0644
    // mode stands in the way.
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    if (geteuid() != 0) GTEST_SKIP() << "needs a file of another user: only root can make one";
    const fs::path file = dir / "a.sav";
    // The lambda reports success only when the write is refused.
    const unprivileged_result r = run_unprivileged([&] { return !put(file, "mine"); });
    if (r == unprivileged_result::unavailable) GTEST_SKIP() << "cannot become nobody";
    EXPECT_EQ(r, unprivileged_result::passed);
    EXPECT_EQ(read_text(file), "theirs");
    EXPECT_EQ(names(dir), std::vector<std::string>{"a.sav"});
}

}  // namespace
