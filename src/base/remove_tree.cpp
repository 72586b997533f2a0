/*
 * Deletes a file or a folder tree, removing symbolic links inside it rather than following them.
 * Both entry points unlink a non-folder directly; a folder is emptied through its open descriptor,
 * depth first, and then removed itself. An entry that can't be deleted is passed over and shows
 * only when the final removal finds the folder not empty, which remove_tree returns and
 * remove_tree_at drops.
 */
#include "base/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "base/os_error.h"

namespace base {
namespace {

// Empties the folder open as `dir_fd` (taking ownership of it), descending only into real
// folders.
void empty_folder(int dir_fd, const TreeRemoval& options, int depth) {
    // Removing entries takes write and search rights on the folder that holds them.
    if (options.restore_owner_rights) {
        ::fchmod(dir_fd, 0700);
    }
    // On success the stream owns dir_fd, which stays usable for the calls below until closedir.
    DIR* dir = ::fdopendir(dir_fd);
    if (dir == nullptr) {
        ::close(dir_fd);
        return;
    }
    // Names are gathered first so that deletions don't disturb the readdir walk.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    for (const std::string& name : names) {
        struct stat info {};
        if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            // The top folder has depth 1, so with max_depth 2 its subfolders are emptied, but
            // folders inside those go only if already empty.
            if (depth < options.max_depth) {
                const int child = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (child >= 0) {
                    empty_folder(child, options, depth + 1);
                }
            }
            ::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR);
        } else {
            ::unlinkat(dir_fd, name.c_str(), 0);
        }
    }
    ::closedir(dir);
}

}  // namespace

Status remove_tree(const std::filesystem::path& path, TreeRemoval options) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return errno == ENOENT ? Status{} : fail(os_error_text(errno));
    }
    if (!S_ISDIR(info.st_mode)) {
        if (::unlink(path.c_str()) != 0) {
            return fail(os_error_text(errno));
        }
        return {};
    }
    const int dir_fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir_fd >= 0) {
        empty_folder(dir_fd, options, 1);
    }
    // Tried even when the open failed, since an empty folder can still be removed.
    if (::rmdir(path.c_str()) != 0) {
        return fail(os_error_text(errno));
    }
    return {};
}

void remove_tree_at(int parent_fd, const std::string& name, TreeRemoval options) {
    struct stat info {};
    if (::fstatat(parent_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return;
    }
    if (!S_ISDIR(info.st_mode)) {
        ::unlinkat(parent_fd, name.c_str(), 0);
        return;
    }
    const int dir_fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir_fd >= 0) {
        empty_folder(dir_fd, options, 1);
    }
    ::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR);
}

}  // namespace base
