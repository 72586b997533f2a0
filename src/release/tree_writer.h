#pragma once
// Writing a tree of folders and files below a folder that is open as a descriptor, so that
// nothing an archive names, and no link anybody planted, can lead a write outside it: every
// folder is opened relative to its parent with O_NOFOLLOW, and every file is created with
// O_EXCL.

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"

namespace release {

// Where a write below the root failed: the path below the root as far as it was reached, and
// the operating system's error number.
struct TreeError {
    std::string path;
    int error = 0;
};

template <class T>
using TreeResult = std::expected<T, TreeError>;

class TreeWriter {
public:
    // Folders it creates get exactly `folder_mode`; none: 0777 less the process's umask.
    TreeWriter(int root_fd, std::optional<mode_t> folder_mode);

    // The folder at the canonical path `canonical` ("" is the root), created with its missing
    // parents. The descriptor stays owned by the writer and is valid until the next call.
    TreeResult<int> folder(std::string_view canonical);

    // A new, empty file at `canonical`, created with `create_mode` (the umask applies) and its
    // missing parent folders; an earlier file of the same name is replaced by a fresh one.
    TreeResult<base::UniqueFd> create_file(std::string_view canonical, mode_t create_mode);

private:
    int root_fd_;
    std::optional<mode_t> folder_mode_;
    std::string cached_key_;
    base::UniqueFd cached_fd_;
};

// Opens the file or folder at `safe_path` below the folder open as `dir_fd` with `flags`
// (O_NOFOLLOW and O_CLOEXEC are added), never passing through a symbolic link. The error is
// the operating system's text.
base::Result<base::UniqueFd> open_below(int dir_fd, std::string_view safe_path, int flags);

}  // namespace release
