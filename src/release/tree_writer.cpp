/*
 * Creates folders and files below an already open root by walking a path one piece at a time, each
 * opened relative to the descriptor of the piece before it. create_file asks folder for the parent
 * first and then creates the leaf in it. folder remembers the last path it opened, so a run of
 * files in one folder walks that path once. open_below makes a similar walk as a free function
 * that creates no folders and keeps no cache.
 */
#include "release/tree_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/os_error.h"
#include "release/member_names.h"

namespace release {
namespace {

std::string joined(const std::vector<std::string_view>& pieces, std::size_t count) {
    std::string path;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            path.push_back('/');
        }
        path.append(pieces[i]);
    }
    return path;
}

}  // namespace

TreeWriter::TreeWriter(int root_fd, std::optional<mode_t> folder_mode)
    : root_fd_(root_fd), folder_mode_(folder_mode) {}

TreeResult<int> TreeWriter::folder(std::string_view canonical) {
    if (canonical.empty()) {
        return root_fd_;
    }
    // One folder is remembered, not a set: asking for a/b, then a/c, then a/b again walks the path
    // three times.
    if (cached_fd_ && canonical == cached_key_) {
        return cached_fd_.get();
    }
    const auto pieces = split_path(canonical);
    base::UniqueFd current;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const int parent = current ? current.get() : root_fd_;
        const std::string name(pieces[i]);
        // The error names the path up to the piece that failed: for a/b/c failing at b it says
        // a/b.
        const auto failed = [&](int error) { return std::unexpected(TreeError{joined(pieces, i + 1), error}); };
        bool created = false;
        // Creating first and accepting EEXIST leaves no gap between a test and the creation.
        // EEXIST also comes when the name is a file or a link; the openat below then refuses it.
        if (::mkdirat(parent, name.c_str(), folder_mode_.value_or(0777)) == 0) {
            created = true;
        } else if (errno != EEXIST) {
            return failed(errno);
        }
        base::UniqueFd next(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            return failed(errno);
        }
        // The process's umask must not decide who may read a tree that asks for exact modes.
        if (created && folder_mode_ && ::fchmod(next.get(), *folder_mode_) != 0) {
            return failed(errno);
        }
        current = std::move(next);
    }
    // The cache changes only after the whole walk has succeeded, so a failed walk leaves the
    // former key and descriptor matching each other.
    cached_key_ = std::string(canonical);
    cached_fd_ = std::move(current);
    return cached_fd_.get();
}

TreeResult<base::UniqueFd> TreeWriter::create_file(std::string_view canonical, mode_t create_mode) {
    const auto slash = canonical.rfind('/');
    const std::string_view folder_path = slash == std::string_view::npos ? std::string_view() : canonical.substr(0, slash);
    const std::string leaf(slash == std::string_view::npos ? canonical : canonical.substr(slash + 1));
    auto parent = folder(folder_path);
    if (!parent) {
        return std::unexpected(std::move(parent.error()));
    }
    // The first try may meet an existing name, unlink it and go round; EEXIST on the second try is
    // reported. A link is removed itself, not its target, and a folder of that name makes unlinkat
    // fail.
    for (int attempt = 0; attempt < 2; ++attempt) {
        base::UniqueFd fd(
            ::openat(*parent, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode));
        if (fd) {
            return fd;
        }
        if (errno != EEXIST || attempt == 1) {
            break;
        }
        // A second member of the same name: the later one wins, as a fresh file.
        if (::unlinkat(*parent, leaf.c_str(), 0) != 0) {
            break;
        }
    }
    // Saved before the path string is built, because an allocation may change errno.
    const int error = errno;
    return std::unexpected(TreeError{std::string(canonical), error});
}

base::Result<base::UniqueFd> open_below(int dir_fd, std::string_view safe_path, int flags) {
    const std::string canonical = canonical_member_path(safe_path);
    const auto pieces = split_path(canonical);
    base::UniqueFd folder;
    // Stops one piece short: those before the last must be folders, while the last is opened with
    // the caller's flags.
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        base::UniqueFd next(::openat(folder ? folder.get() : dir_fd, std::string(pieces[i]).c_str(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            return base::fail(base::os_error_text(errno));
        }
        folder = std::move(next);
    }
    base::UniqueFd file(::openat(folder ? folder.get() : dir_fd, std::string(pieces.back()).c_str(),
                                 flags | O_NOFOLLOW | O_CLOEXEC));
    if (!file) {
        return base::fail(base::os_error_text(errno));
    }
    return file;
}

}  // namespace release
