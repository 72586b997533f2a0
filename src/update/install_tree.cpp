/*
 * Builds a new install tree beside the running one and then gives it the installation's name. The
 * checks on the install root run first and produce the absolute parent and sibling names that the
 * later steps share. The package is then unpacked into the staging folder, checked for its program
 * and flushed before the swap. Folders are addressed through open descriptors plus a short name,
 * so the unpacking and the renames do not resolve the whole path again. Until the swap only the
 * staging name is written to.
 */
#include "update/install_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "base/os_error.h"
#include "base/remove_tree.h"
#include "base/unique_fd.h"
#include "release/byte_source.h"
#include "release/tree_writer.h"
#include "release/unpack.h"

namespace update {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view log_target = "updater";

constexpr mode_t folder_mode = 0755;
constexpr mode_t executable_mode = 0755;
constexpr mode_t plain_file_mode = 0644;

std::string path_error(std::string_view path, int error) {
    return fmt::format("{}: {}", path, base::os_error_text(error));
}

// A remove that leaves something behind is not worth failing an installed update for; the
// next update removes the leftover first.
void remove_leftover(int parent_fd, const InstallPaths& paths, const std::string& name) {
    // The result of the removal is not looked at; whether the name still exists afterwards decides
    // if a warning is logged. The lookup does not follow links, so a dangling link left there
    // counts too.
    base::remove_tree_at(parent_fd, name);
    struct stat info {};
    if (::fstatat(parent_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        base::log::warn(log_target, "could not remove the previous installation at {}", (paths.parent / name).string());
    }
}

std::string replace_error(int error) {
    return fmt::format("could not replace the installation: {}", base::os_error_text(error));
}

}  // namespace

base::Result<InstallPaths> replaceable_installation(const fs::path& install_root) {
    const auto refuse = [](std::string why) {
        return base::fail(fmt::format("this installation cannot be updated in place: {}", why));
    };
    if (install_root.empty()) {
        return refuse("no installation folder is known");
    }
    std::error_code error;
    // A relative root is resolved against the current folder, so the paths kept later do not
    // depend on it.
    fs::path root = fs::absolute(install_root, error);
    if (error) {
        return refuse(fmt::format("{}: {}", install_root.string(), base::os_error_text(error.value())));
    }
    // Purely textual: "/opt/x/../kestrova/" becomes "/opt/kestrova/", and the step below drops the
    // final slash. Links are not resolved here, and with the slash gone lstat sees a link itself
    // instead of the folder behind it.
    root = root.lexically_normal();
    if (!root.has_filename()) {
        root = root.parent_path();  // a trailing '/'
    }
    InstallPaths paths;
    paths.name = root.filename().string();
    paths.parent = root.parent_path();
    // "/" ends up here: it has no file name and is its own parent, so there is no folder in which
    // a sibling could be made.
    if (paths.name.empty() || paths.name == "." || paths.name == ".." || paths.parent == root) {
        return refuse(fmt::format("{} has no parent folder", root.string()));
    }
    paths.staging_name = "." + paths.name + ".update";
    paths.old_name = "." + paths.name + ".old";

    struct stat info {};
    if (::lstat(root.c_str(), &info) != 0) {
        return refuse(errno == ENOENT ? fmt::format("{} does not exist", root.string())
                                      : path_error(root.string(), errno));
    }
    // A link would be exchanged as a link, leaving the tree it names untouched.
    if (S_ISLNK(info.st_mode)) {
        return refuse(fmt::format("{} is a symbolic link", root.string()));
    }
    if (!S_ISDIR(info.st_mode)) {
        return refuse(fmt::format("{} is not a folder", root.string()));
    }
    // lstat again, so a "bin" that is a link to a folder is refused as well.
    if (::lstat((root / "bin").c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return refuse(fmt::format("{} has no bin folder", root.string()));
    }
    // Creating the staging folder and renaming both change entries of the parent, which takes
    // write and search permission there, not on the installation itself.
    if (::access(paths.parent.c_str(), W_OK | X_OK) != 0) {
        return refuse(fmt::format("{} is not writable", paths.parent.string()));
    }
    return paths;
}

base::Status unpack_install_tree(release::ByteSource& tar_stream, int tree_fd) {
    const release::UnpackRules rules{
        .folder_mode = folder_mode,
        .file_mode = [](std::uint32_t member_mode) -> mode_t {
            // Any one of the three executable bits is enough: 0654 & 0111 is 0010, giving 0755,
            // while 0640 & 0111 is 0, giving 0644.
            return (member_mode & 0111U) != 0 ? executable_mode : plain_file_mode;
        },
        .write_error = release::path_and_system_text,
    };
    auto unpacked = release::unpack_tree(tar_stream, tree_fd, rules);
    if (!unpacked) {
        return base::fail(std::move(unpacked.error()));
    }
    return {};
}

base::Status check_executable(int tree_fd, std::string_view executable_name) {
    const std::string relative = fmt::format("bin/{}", executable_name);
    struct stat info {};
    auto bin = release::open_below(tree_fd, "bin", O_RDONLY | O_DIRECTORY);
    const std::string leaf(executable_name);
    // The order matters: `bin` is only dereferenced once it is known to have opened. A link in the
    // program's place is not followed, so it passes this test and is refused below as not being a
    // regular file.
    if (!bin || ::fstatat(bin->get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return base::fail(fmt::format("package lacks {}", relative));
    }
    if (!S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) == 0) {
        return base::fail(fmt::format("{} in the package is not an executable file", relative));
    }
    return {};
}

base::Status swap_in(const InstallPaths& paths, SwapMethod method) {
    const base::UniqueFd parent(::open(paths.parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent) {
        return base::fail(replace_error(errno));
    }
    const int p = parent.get();
    const char* name = paths.name.c_str();
    const char* staging = paths.staging_name.c_str();
    const char* old = paths.old_name.c_str();

    if (method == SwapMethod::exchange) {
        // The exchange needs both names to exist and leaves no moment without an installation.
        if (::renameat2(p, staging, p, name, RENAME_EXCHANGE) == 0) {
            ::fsync(p);
            remove_leftover(p, paths, paths.staging_name);  // the old tree now has that name
            return {};
        }
        // These two mean the filesystem or the kernel does not offer the exchange, and the plain
        // renames take over. Any other error ends the attempt with both folders still under their
        // own names.
        if (errno != EINVAL && errno != ENOSYS) {
            return base::fail(replace_error(errno));
        }
    }

    // Without an exchange there is a moment with no installation at its path; it is kept as
    // short as two renames, and the old tree goes back when the second one fails.
    base::remove_tree_at(p, paths.old_name);
    // A folder cannot be renamed onto one that still has content, which is why an earlier ".old"
    // tree is cleared first.
    if (::renameat(p, name, p, old) != 0) {
        return base::fail(replace_error(errno));
    }
    if (::renameat(p, staging, p, name) != 0) {
        // Saved before the rename back, which may overwrite errno; the message reports why the new
        // tree could not move in.
        const int error = errno;
        if (::renameat(p, old, p, name) != 0) {
            // Neither tree has the installation's name now, so the message says where the old one
            // can be found.
            return base::fail(fmt::format("{}; the previous installation is at {}", replace_error(error),
                                          (paths.parent / paths.old_name).string()));
        }
        return base::fail(replace_error(error));
    }
    ::fsync(p);
    remove_leftover(p, paths, paths.old_name);
    return {};
}

base::Status install_package_tree(const InstallPaths& paths, int package_fd, std::uint64_t length,
                                  std::string_view executable_name, SwapMethod method) {
    const base::UniqueFd parent(::open(paths.parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent) {
        return base::fail(path_error(paths.parent.string(), errno));
    }
    // Whatever an earlier attempt left, and whatever this one leaves: after a swap the old
    // tree has the staging name, before it the unfinished new one does.
    base::remove_tree_at(parent.get(), paths.staging_name);
    // Runs on every return below, success included. Being declared after `parent`, it is destroyed
    // before that descriptor closes, and `paths` must outlive it because the name is held by
    // reference.
    struct RemoveStaging {
        int parent_fd;
        const std::string& name;
        ~RemoveStaging() { base::remove_tree_at(parent_fd, name); }
    } remove_staging{parent.get(), paths.staging_name};

    const std::string staging_shown = paths.staging().string();
    // Fails when a leftover could not be removed, so unpacking never starts in a folder with old
    // content.
    if (::mkdirat(parent.get(), paths.staging_name.c_str(), folder_mode) != 0) {
        return base::fail(path_error(staging_shown, errno));
    }
    const base::UniqueFd staging(
        ::openat(parent.get(), paths.staging_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // mkdirat's mode is cut by the umask: with 077, 0755 becomes 0700. This folder becomes the
    // installation's root, so its mode is set explicitly.
    if (!staging || ::fchmod(staging.get(), folder_mode) != 0) {
        return base::fail(path_error(staging_shown, errno));
    }

    // Earlier reads may have left the descriptor's offset anywhere, so it goes back to the first
    // byte before decoding.
    if (::lseek(package_fd, 0, SEEK_SET) != 0) {
        return base::fail(base::os_error_text(errno));
    }
    auto source = release::GzipSource::from_file(package_fd, length);
    if (!source) {
        return base::fail(fmt::format("invalid package: {}", source.error()));
    }
    if (auto unpacked = unpack_install_tree(**source, staging.get()); !unpacked) {
        return unpacked;
    }
    // Checked before the swap, so a package without its program never takes the place of a working
    // installation.
    if (auto found = check_executable(staging.get(), executable_name); !found) {
        return found;
    }
    // The new tree must be on disk before its name is: a crash right after the swap would
    // otherwise leave an installation of empty files.
    ::syncfs(staging.get());
    return swap_in(paths, method);
}

}  // namespace update
