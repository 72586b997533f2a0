#pragma once
// Removing a folder with everything in it, without ever following a symbolic link: a link is
// removed as a link, folders are entered only through handles opened without following links,
// so a link planted inside the tree (even while it is being removed) cannot lead elsewhere.

#include <filesystem>
#include <string>

#include "base/result.h"

namespace base {

struct TreeRemoval {
    // Folders nested deeper than this are not entered; the removal of their parents then fails.
    int max_depth = 64;
    // Gives the owner back the rights to each folder before emptying it, for a caller that owns
    // the whole tree (test folders that a test made read-only).
    bool restore_owner_rights = false;
};

// Removes `path` (a file, a link or a folder with its content). A missing `path` counts as
// removed; otherwise fails with the system's text when `path` itself remains.
Status remove_tree(const std::filesystem::path& path, TreeRemoval options = {});

// Removes the entry `name` of the folder open as `parent_fd` with everything below it. What
// cannot be removed stays; nothing is reported.
void remove_tree_at(int parent_fd, const std::string& name, TreeRemoval options = {});

}  // namespace base
