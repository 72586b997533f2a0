#pragma once
// Replacing the application's install tree (`<parent>/<name>` holding bin/ and Resources/)
// with the content of a verified package, in place and all at once.
//
// The package is unpacked into `<parent>/.<name>.update`, a sibling on the same filesystem,
// and the two folders are exchanged with one atomic rename: the running program keeps the
// files it has open, and its next start finds the new tree. Until that rename nothing of the
// installation changes, and any failure before it only removes the staging folder.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace release {
class ByteSource;
}

namespace update {

// An installation that can be replaced, with the names its replacement uses.
struct InstallPaths {
    std::filesystem::path parent;  // absolute
    std::string name;              // the installation folder's name inside `parent`
    std::string staging_name;      // ".<name>.update": where a new tree is assembled
    std::string old_name;          // ".<name>.old": the old tree, when folders cannot be exchanged

    std::filesystem::path root() const { return parent / name; }
    std::filesystem::path staging() const { return parent / staging_name; }
};

// Checks that `install_root` can be replaced in place: an existing folder (not a link) with a
// parent folder this process may write in and a `bin` folder inside it. Fails with "this
// installation cannot be updated in place: {why}".
base::Result<InstallPaths> replaceable_installation(const std::filesystem::path& install_root);

// Unpacks a decoded tar stream into the empty folder open as `tree_fd`:
// - members named "", "." or "./" are skipped; other names must be safe relative paths
//   ("unsafe path in package: {name}");
// - regular files are written with their missing parent folders, mode 0755 when the archive
//   gives any executable bit and 0644 otherwise; a later member of the same name replaces an
//   earlier one; folders are made 0755; archive owners and times are not applied;
// - pax headers are skipped; links, devices and every other kind are refused
//   ("unsupported entry {name} ({kind})").
// Nothing is created or opened through a symbolic link. Other errors are the archive reader's
// or "{path}: {operating system's text}".
base::Status unpack_install_tree(release::ByteSource& tar_stream, int tree_fd);

// Succeeds when the folder open as `tree_fd` holds `bin/<executable_name>` as a regular file
// with its owner's executable bit; otherwise "package lacks bin/{name}" or "bin/{name} in the
// package is not an executable file".
base::Status check_executable(int tree_fd, std::string_view executable_name);

// How the staging folder takes the installation's place.
enum class SwapMethod {
    exchange,  // one atomic exchange; plain renames where the filesystem cannot exchange
    renames,   // only the two plain renames (the fallback, also for tests)
};

// Puts the staging folder in place of the installation, then removes the old tree. With
// renames, the installation first moves to ".<name>.old"; when the second rename fails it is
// put back. Fails with "could not replace the installation: {operating system's text}", the
// installation then as it was.
base::Status swap_in(const InstallPaths& paths, SwapMethod method = SwapMethod::exchange);

// The whole installation from a gzip-compressed tar package: the `length` bytes from the start
// of the open file `package_fd` are decoded (the descriptor's own bytes, so what was verified
// is what is unpacked). A leftover staging folder is removed first; on any failure the staging
// folder is removed and the installation is left as it was.
base::Status install_package_tree(const InstallPaths& paths, int package_fd, std::uint64_t length,
                                  std::string_view executable_name, SwapMethod method = SwapMethod::exchange);

}  // namespace update
