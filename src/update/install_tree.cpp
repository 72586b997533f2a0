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
#include "base/write_all.h"
#include "live/manifest.h"
#include "live/package_archive.h"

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

std::vector<std::string> split_pieces(std::string_view canonical) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const auto slash = canonical.find('/', start);
        pieces.emplace_back(canonical.substr(start, slash - start));
        if (slash == std::string_view::npos) {
            return pieces;
        }
        start = slash + 1;
    }
}

// Opens the folder made of the first `count` pieces below `root_fd`, creating missing ones.
// Each step is opened relative to the last with O_NOFOLLOW, so a link can never lead out.
base::Result<base::UniqueFd> folder_below(int root_fd, const std::vector<std::string>& pieces, std::size_t count) {
    base::UniqueFd current(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
    if (!current) {
        return base::fail(base::os_error_text(errno));
    }
    std::string shown;
    for (std::size_t i = 0; i < count; ++i) {
        shown += (i == 0 ? "" : "/") + pieces[i];
        const char* name = pieces[i].c_str();
        bool created = false;
        if (::mkdirat(current.get(), name, folder_mode) == 0) {
            created = true;
        } else if (errno != EEXIST) {
            return base::fail(path_error(shown, errno));
        }
        base::UniqueFd next(::openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            return base::fail(path_error(shown, errno));
        }
        // The process's umask must not decide who may read the installed program.
        if (created && ::fchmod(next.get(), folder_mode) != 0) {
            return base::fail(path_error(shown, errno));
        }
        current = std::move(next);
    }
    return current;
}

base::Status write_file(live_update::TarReader& reader, int tree_fd, const std::string& canonical, mode_t mode) {
    const auto pieces = split_pieces(canonical);
    auto parent = folder_below(tree_fd, pieces, pieces.size() - 1);
    if (!parent) {
        return base::fail(std::move(parent.error()));
    }
    const char* leaf = pieces.back().c_str();
    base::UniqueFd file;
    for (int attempt = 0; attempt < 2 && !file; ++attempt) {
        file.reset(::openat(parent->get(), leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        // A second member of the same name: the later one wins, as a fresh file.
        if (!file && (errno != EEXIST || attempt == 1 || ::unlinkat(parent->get(), leaf, 0) != 0)) {
            return base::fail(path_error(canonical, errno));
        }
    }
    auto copied = reader.read_content([&](std::string_view bytes) -> base::Status {
        if (const int error = base::write_all(file.get(), bytes); error != 0) {
            return base::fail(path_error(canonical, error));
        }
        return {};
    });
    if (!copied) {
        return copied;
    }
    if (::fchmod(file.get(), mode) != 0 || ::close(file.release()) != 0) {
        return base::fail(path_error(canonical, errno));
    }
    return {};
}

// A remove that leaves something behind is not worth failing an installed update for; the
// next update removes the leftover first.
void remove_leftover(int parent_fd, const InstallPaths& paths, const std::string& name) {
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
    fs::path root = fs::absolute(install_root, error);
    if (error) {
        return refuse(fmt::format("{}: {}", install_root.string(), base::os_error_text(error.value())));
    }
    root = root.lexically_normal();
    if (!root.has_filename()) {
        root = root.parent_path();  // a trailing '/'
    }
    InstallPaths paths;
    paths.name = root.filename().string();
    paths.parent = root.parent_path();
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
    if (::lstat((root / "bin").c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return refuse(fmt::format("{} has no bin folder", root.string()));
    }
    if (::access(paths.parent.c_str(), W_OK | X_OK) != 0) {
        return refuse(fmt::format("{} is not writable", paths.parent.string()));
    }
    return paths;
}

base::Status unpack_install_tree(live_update::ByteSource& tar_stream, int tree_fd) {
    live_update::TarReader reader(tar_stream);
    for (;;) {
        auto next = reader.next();
        if (!next) {
            return base::fail(std::move(next.error()));
        }
        if (!*next) {
            return {};
        }
        const live_update::TarEntry& entry = **next;
        const std::string name = live_update::package_member_name(entry.path);
        if (name.empty() || name == ".") {
            continue;  // the archive's root
        }
        if (!live_update::is_safe_relative_path(name)) {
            return base::fail(fmt::format("unsafe path in package: {}", name));
        }
        namespace tar_type = live_update::tar_type;
        const bool regular = entry.type == tar_type::regular || entry.type == tar_type::regular_old ||
                             entry.type == tar_type::contiguous;
        if (regular && !entry.pax_sparse) {
            const mode_t mode = (entry.mode & 0111U) != 0 ? executable_mode : plain_file_mode;
            if (auto written = write_file(reader, tree_fd, live_update::canonical_member_path(name), mode); !written) {
                return written;
            }
        } else if (entry.type == tar_type::directory) {
            const auto pieces = split_pieces(live_update::canonical_member_path(name));
            if (auto made = folder_below(tree_fd, pieces, pieces.size()); !made) {
                return base::fail(std::move(made.error()));
            }
        } else if (entry.type == tar_type::pax_global || entry.type == tar_type::pax_local) {
            continue;
        } else {
            // Links stay out: the tree's files are the package's own, nothing else.
            const auto kind = entry.pax_sparse ? live_update::tar_type_name(tar_type::gnu_sparse)
                                               : live_update::tar_type_name(entry.type);
            return base::fail(fmt::format("unsupported entry {} ({})", name, kind));
        }
    }
}

base::Status check_executable(int tree_fd, std::string_view executable_name) {
    const std::string relative = fmt::format("bin/{}", executable_name);
    struct stat info {};
    auto bin = live_update::open_below(tree_fd, "bin", O_RDONLY | O_DIRECTORY);
    const std::string leaf(executable_name);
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
        if (::renameat2(p, staging, p, name, RENAME_EXCHANGE) == 0) {
            ::fsync(p);
            remove_leftover(p, paths, paths.staging_name);  // the old tree now has that name
            return {};
        }
        if (errno != EINVAL && errno != ENOSYS) {
            return base::fail(replace_error(errno));
        }
    }

    // Without an exchange there is a moment with no installation at its path; it is kept as
    // short as two renames, and the old tree goes back when the second one fails.
    base::remove_tree_at(p, paths.old_name);
    if (::renameat(p, name, p, old) != 0) {
        return base::fail(replace_error(errno));
    }
    if (::renameat(p, staging, p, name) != 0) {
        const int error = errno;
        if (::renameat(p, old, p, name) != 0) {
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
    struct RemoveStaging {
        int parent_fd;
        const std::string& name;
        ~RemoveStaging() { base::remove_tree_at(parent_fd, name); }
    } remove_staging{parent.get(), paths.staging_name};

    const std::string staging_shown = paths.staging().string();
    if (::mkdirat(parent.get(), paths.staging_name.c_str(), folder_mode) != 0) {
        return base::fail(path_error(staging_shown, errno));
    }
    const base::UniqueFd staging(
        ::openat(parent.get(), paths.staging_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!staging || ::fchmod(staging.get(), folder_mode) != 0) {
        return base::fail(path_error(staging_shown, errno));
    }

    if (::lseek(package_fd, 0, SEEK_SET) != 0) {
        return base::fail(base::os_error_text(errno));
    }
    auto source = live_update::GzipSource::from_file(package_fd, length);
    if (!source) {
        return base::fail(fmt::format("invalid package: {}", source.error()));
    }
    if (auto unpacked = unpack_install_tree(**source, staging.get()); !unpacked) {
        return unpacked;
    }
    if (auto found = check_executable(staging.get(), executable_name); !found) {
        return found;
    }
    // The new tree must be on disk before its name is: a crash right after the swap would
    // otherwise leave an installation of empty files.
    ::syncfs(staging.get());
    return swap_in(paths, method);
}

}  // namespace update
