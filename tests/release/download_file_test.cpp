// The file an unverified package is downloaded into: created afresh and owner-only, whatever
// an earlier run left at its name.

#include "release/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace release {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

TEST(DownloadFile, IsOwnerOnlyFromItsCreationAndReplacesALeftover) {
    support::TempDir dir;
    const fs::path file = dir / "package.download";
    // Even with an open file-creation mask, and over a file left open to all by an earlier run
    // (another name for it keeps the leftover's bytes: the new file is not written through it).
    const mode_t old_mask = ::umask(0);
    const bool fresh = create_download_file(file, LinkAtName::refuse).has_value();
    const mode_t fresh_mode = mode_of(file);
    fs::remove(file);
    fs::permissions(dir.write("old", "old bytes"), fs::perms::all);
    fs::create_hard_link(dir / "old", file);
    auto over_old = create_download_file(file, LinkAtName::refuse);
    ::umask(old_mask);
    EXPECT_TRUE(fresh);
    EXPECT_EQ(fresh_mode, 0600u);
    ASSERT_TRUE(over_old) << over_old.error();
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(::write(over_old->get(), "new", 3), 3);
    EXPECT_EQ(dir.read("package.download"), "new");
    EXPECT_EQ(dir.read("old"), "old bytes");
    EXPECT_NE(::fcntl(over_old->get(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(::fcntl(over_old->get(), F_GETFL) & O_ACCMODE, O_RDWR);
}

TEST(DownloadFile, ALinkAtTheNameIsRefusedOrRemovedNeverFollowed) {
    support::TempDir dir;
    const fs::path file = dir / "package.download";
    const fs::path target = dir.write("target", "keep");
    fs::create_symlink(target, file);

    const auto refused = create_download_file(file, LinkAtName::refuse);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Too many levels of symbolic links (os error 40)");
    EXPECT_TRUE(fs::is_symlink(file));

    const auto replaced = create_download_file(file, LinkAtName::remove);
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(dir.read("target"), "keep");
}

TEST(DownloadFile, ReportsWhatStopsIt) {
    support::TempDir dir;
    EXPECT_EQ(create_download_file(dir / "missing/package.download", LinkAtName::remove).error(),
              "No such file or directory (os error 2)");
    fs::create_directories(dir / "folder");
    EXPECT_EQ(create_download_file(dir / "folder", LinkAtName::remove).error(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace release
