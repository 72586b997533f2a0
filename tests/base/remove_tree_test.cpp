/*
 * Checks deleting a whole folder tree on a real file system. plant_tree builds a tree with links
 * that lead out to a kept folder; the tests then delete it by path or through an open parent
 * folder, and check that the tree is gone while the kept data is intact.
 */
#include "base/remove_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Links inside the tree, to a folder and to a file outside it, are removed as links.
void plant_tree(const support::TempDir& dir) {
    dir.write("keep/precious", "data");
    dir.write("tree/a/b/file", "x");
    fs::create_directory_symlink(dir / "keep", dir / "tree/a/link");
    fs::create_symlink(dir / "keep/precious", dir / "tree/file-link");
}

TEST(RemoveTree, RemovesEverythingBelowWithoutFollowingLinks) {
    const support::TempDir dir;
    plant_tree(dir);
    ASSERT_TRUE(base::remove_tree(dir / "tree"));
    EXPECT_FALSE(fs::exists(dir / "tree"));
    EXPECT_EQ(dir.read("keep/precious"), "data");
    EXPECT_TRUE(base::remove_tree(dir / "tree")) << "a missing tree counts as removed";
}

TEST(RemoveTree, ALinkGivenAsTheTreeIsRemovedAsALink) {
    const support::TempDir dir;
    dir.write("keep/precious", "data");
    fs::create_directory_symlink(dir / "keep", dir / "tree");
    ASSERT_TRUE(base::remove_tree(dir / "tree"));
    // is_symlink looks at the link itself, whatever has become of its target.
    EXPECT_FALSE(fs::is_symlink(dir / "tree"));
    EXPECT_EQ(dir.read("keep/precious"), "data");
}

TEST(RemoveTree, AnEntryOfAnOpenFolderIsRemovedTheSameWay) {
    const support::TempDir dir;
    plant_tree(dir);
    const int parent = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(parent, 0);
    // The name is taken relative to the open parent, which stays the caller's to close.
    base::remove_tree_at(parent, "tree");
    ::close(parent);
    EXPECT_FALSE(fs::exists(dir / "tree"));
    EXPECT_EQ(dir.read("keep/precious"), "data");
}

TEST(RemoveTree, FoldersBeyondTheDepthLimitAreLeftAndReported) {
    const support::TempDir dir;
    dir.write("tree/1/2/3/file", "x");
    // The file lies under more nested folders than a limit of 2 lets the removal empty. The
    // folders above it therefore cannot be removed either, and the result is ENOTEMPTY, 39 on
    // Linux.
    const auto removed = base::remove_tree(dir / "tree", {.max_depth = 2});
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), "Directory not empty (os error 39)");
    EXPECT_TRUE(fs::exists(dir / "tree/1/2/3/file"));
}

}  // namespace
