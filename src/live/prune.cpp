#include "live/prune.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "base/remove_tree.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "live/live_state.h"

namespace live_update {
namespace {

using base::UniqueFd;

// Every walk below goes through descriptors opened relative to their parent with O_NOFOLLOW,
// and every type is read from the entry itself: a link swapped in while we look is refused
// by the open instead of being followed.
UniqueFd open_dir_at(int parent_fd, const std::string& name) {
    return UniqueFd(::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

UniqueFd open_dir(const std::filesystem::path& path) {
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The entry names of the folder open as `dir_fd`, without "." and "..".
std::optional<std::vector<std::string>> list_names(int dir_fd) {
    // fdopendir takes ownership of its descriptor, so it gets a duplicate of its own.
    const int own = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        return std::nullopt;
    }
    DIR* dir = ::fdopendir(own);
    if (dir == nullptr) {
        ::close(own);
        return std::nullopt;
    }
    ::rewinddir(dir);  // the duplicate shares the original's position
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    const bool failed = errno != 0;
    ::closedir(dir);
    if (failed) {
        return std::nullopt;
    }
    return names;
}

// The entry's own type (a link is a link); nullopt when it cannot be read.
std::optional<mode_t> entry_type(int dir_fd, const std::string& name) {
    struct stat info {};
    if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    return info.st_mode & S_IFMT;
}

bool empty_tree_at(int dir_fd, int depth) {
    if (depth > max_pruned_tree_depth) {
        return false;
    }
    const auto names = list_names(dir_fd);
    if (!names) {
        return false;
    }
    return std::ranges::all_of(*names, [&](const std::string& name) {
        if (entry_type(dir_fd, name) != S_IFDIR) {
            return false;
        }
        const UniqueFd child = open_dir_at(dir_fd, name);
        return child && empty_tree_at(child.get(), depth + 1);
    });
}

bool some_file_below(const LivePayload& payload, const std::string& prefix) {
    const auto first = payload.files.lower_bound(prefix);
    return first != payload.files.end() && first->first.starts_with(prefix);
}

// `relative` names the folder open as `dir_fd` relative to the build directory ("" for the
// build directory itself).
bool managed_tree_at(int dir_fd, const std::string& relative, const LivePayload& payload, int depth) {
    if (depth > max_pruned_tree_depth) {
        return false;
    }
    const auto names = list_names(dir_fd);
    if (!names) {
        return false;
    }
    for (const std::string& name : *names) {
        if (!base::text::is_valid_utf8(name)) {
            return false;
        }
        const std::string path = relative.empty() ? name : relative + "/" + name;
        const auto type = entry_type(dir_fd, name);
        if (type == S_IFREG) {
            if (path != manifest_file_name && !payload.files.contains(path)) {
                return false;
            }
        } else if (type == S_IFDIR) {
            const UniqueFd child = open_dir_at(dir_fd, name);
            if (!child) {
                return false;
            }
            const bool accepted = some_file_below(payload, path + "/")
                                      ? managed_tree_at(child.get(), path, payload, depth + 1)
                                      : empty_tree_at(child.get(), depth + 1);
            if (!accepted) {
                return false;
            }
        } else {
            return false;  // a link, device, pipe or socket, or an unreadable entry
        }
    }
    return true;
}

// The text of the build's manifest.json when it is a regular file (not a link) of at most
// max_prunable_manifest_bytes.
std::optional<std::string> read_small_manifest(int build_fd) {
    auto text = base::try_read_file_at(build_fd, manifest_file_name, max_prunable_manifest_bytes, base::Links::refuse);
    if (!text) {
        return std::nullopt;
    }
    return std::move(*text);
}

// The builds that must stay: current, pending, and the newest confirmed one not among them.
std::set<std::string> retained_builds(const LiveState& state) {
    std::set<std::string> retained;
    if (state.current) {
        retained.insert(*state.current);
    }
    if (state.pending) {
        retained.insert(*state.pending);
    }
    const auto newest = std::find_if(state.confirmed.rbegin(), state.confirmed.rend(),
                                     [&](const std::string& build) { return !retained.contains(build); });
    if (newest != state.confirmed.rend()) {
        retained.insert(*newest);
    }
    return retained;
}

}  // namespace

void prune(const std::filesystem::path& root, std::string_view pubkey_base64) {
    struct stat info {};
    if (::lstat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return;
    }
    const UniqueFd root_fd = open_dir(root);
    if (!root_fd) {
        return;
    }

    const LiveState state = LiveState::load(root);
    // A build on trial, or a current build not yet proven healthy, may still need to fall
    // back on nothing but itself: keep everything until that is settled.
    if (state.trying || (state.current && !state.is_confirmed(*state.current))) {
        return;
    }
    const std::set<std::string> retained = retained_builds(state);

    const auto names = list_names(root_fd.get());
    if (!names) {
        return;
    }
    for (const std::string& raw_name : *names) {
        const std::string name = base::text::from_utf8_lossy(raw_name);
        if (entry_type(root_fd.get(), raw_name) != S_IFDIR || !is_valid_build_id(name) || retained.contains(name)) {
            continue;
        }
        const UniqueFd build_fd = open_dir_at(root_fd.get(), raw_name);
        if (!build_fd) {
            continue;
        }
        const auto text = read_small_manifest(build_fd.get());
        if (!text) {
            continue;
        }
        const auto manifest = parse_signed_manifest(*text);
        if (!manifest) {
            continue;
        }
        const auto payload = verify_manifest(*manifest, pubkey_base64);
        // A newer sequence than any recorded install is a build this program did not put
        // there (or one being recorded right now): not ours to remove.
        if (!payload || payload->build != name || payload->seq > state.max_seq) {
            continue;
        }
        if (managed_tree_at(build_fd.get(), "", *payload, 0)) {
            base::remove_tree_at(root_fd.get(), raw_name, {.max_depth = max_pruned_tree_depth + 1});
        }
    }
}

bool managed_build_tree(const std::filesystem::path& base, const std::filesystem::path& dir,
                        const LivePayload& payload) {
    const std::filesystem::path relative = dir.lexically_relative(base);
    if (relative.empty() || *relative.begin() == "..") {
        return false;  // not inside the build directory
    }
    const std::string prefix = relative == "." ? std::string() : relative.generic_string();
    if (!base::text::is_valid_utf8(prefix)) {
        return false;
    }
    const UniqueFd fd = open_dir(dir);
    return fd && managed_tree_at(fd.get(), prefix, payload, 0);
}

bool empty_dir_tree(const std::filesystem::path& dir) {
    const UniqueFd fd = open_dir(dir);
    return fd && empty_tree_at(fd.get(), 0);
}

}  // namespace live_update
