#include "app/data_home.h"

#include <cstdlib>
#include <iostream>
#include <ostream>
#include <system_error>

#include <fmt/format.h>

#include "base/text.h"

namespace app::data_home {
namespace fs = std::filesystem;
namespace {

std::string shown(const fs::path& path) {
    return base::text::from_utf8_lossy(path.native());
}

// The entry's own type, never following a symbolic link; `error` is set when it cannot be read.
fs::file_type entry_type(const fs::path& path, std::error_code& error) {
    return fs::symlink_status(path, error).type();
}

bool is_directory_entry(const fs::path& path) {
    std::error_code error;
    return entry_type(path, error) == fs::file_type::directory && !error;
}

bool entry_exists(const fs::path& path) {
    std::error_code error;
    entry_type(path, error);
    return !error;
}

// The first free name for an item that cannot join `into` under its own name:
// "x.from-kestrova", then "x.from-kestrova-2", "-3" and so on.
fs::path conflict_name(const fs::path& into, const fs::path& name) {
    const std::string stem = base::text::from_utf8_lossy(name.native()) + std::string(conflict_suffix);
    fs::path candidate = into / stem;
    for (unsigned counter = 2; entry_exists(candidate); ++counter) {
        candidate = into / fmt::format("{}-{}", stem, counter);
    }
    return candidate;
}

base::Status failure(const std::error_code& error) {
    return base::fail(error.message());
}

// A variable counts only when it is set and its bytes are valid UTF-8.
std::optional<std::string> text_variable(const EnvLookup& env, const char* name) {
    std::optional<std::string> value = env(name);
    if (value && !base::text::is_valid_utf8(*value)) {
        return std::nullopt;
    }
    return value;
}

// Anchors a relative data home to the current folder once, lexically (no link resolution).
// "." components are dropped because they carry no meaning; ".." is kept, since removing it
// lexically could change which folder a path through a symbolic link names.
fs::path anchored(const fs::path& path) {
    if (path.is_absolute()) {
        return path;
    }
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    if (error) {
        return path;  // no current folder to anchor to: keep the relative path rather than fail
    }
    fs::path result;
    for (const fs::path& part : absolute) {
        if (part != "." && !part.empty()) {
            result /= part;
        }
    }
    return result;
}

}  // namespace

fs::path home() {
    static const fs::path cached = compute(base::process_env, std::cerr);
    return cached;
}

fs::path compute(const EnvLookup& env, std::ostream& err) {
    for (const char* override_name : {"KESTROVA_HOME", "DRAVENMILL_HOME"}) {
        if (const auto value = text_variable(env, override_name)) {
            const std::string_view trimmed = base::text::trim(*value);
            if (!trimmed.empty()) {
                return anchored(fs::path(trimmed));
            }
        }
    }
    std::string base = ".";
    if (auto value = text_variable(env, "HOME")) {
        base = std::move(*value);
    } else if (auto profile = text_variable(env, "USERPROFILE")) {
        base = std::move(*profile);
    }
    return anchored(resolve(fs::path(base), err));
}

fs::path resolve(const fs::path& base, std::ostream& err) {
    const fs::path current = base / folder_name;
    const fs::path legacy = base / legacy_folder_name;

    // Also true for the link a finished migration leaves behind, so later runs stop here.
    if (!is_directory_entry(legacy)) {
        return current;
    }

    std::error_code error;
    const fs::file_type current_type = entry_type(current, error);
    if (!error) {
        base::Status merged;
        if (current_type != fs::file_type::directory) {
            merged = base::fail("not a directory");
        } else {
            std::error_code list_error;
            const bool empty = fs::directory_iterator(current, list_error) == fs::directory_iterator();
            if (!list_error && empty) {
                std::error_code remove_error;
                if (!fs::remove(current, remove_error) && remove_error) {
                    merged = failure(remove_error);
                }
            } else {
                merged = merge_into(current, legacy);
            }
        }
        if (!merged) {
            err << fmt::format("Kestrova: could not merge {} into {}: {}; using {}\n", shown(current),
                               shown(legacy), merged.error(), shown(legacy));
            return legacy;
        }
    }

    std::error_code move_error;
    fs::rename(legacy, current, move_error);
    if (move_error) {
        err << fmt::format("Kestrova: could not move {}: {}\n", shown(legacy), move_error.message());
        return legacy;
    }
    // Relative, so the link keeps working when the home folder itself is moved or mounted elsewhere.
    std::error_code link_error;
    fs::create_symlink(fs::path(folder_name), legacy, link_error);
    if (link_error) {
        err << fmt::format("Kestrova: could not link {}: {}\n", shown(legacy), link_error.message());
    }
    return current;
}

base::Status merge_into(const fs::path& from, const fs::path& into) {
    std::error_code error;
    fs::directory_iterator entries(from, error);
    if (error) {
        return failure(error);
    }
    // Entries are moved out while the listing goes on; moving an entry already listed does not
    // disturb the rest of the listing.
    // A listing error ends the loop with `error` set.
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::path entry = entries->path();
        const fs::path target = into / entry.filename();

        std::error_code target_error;
        const fs::file_type target_type = entry_type(target, target_error);
        if (target_error == std::errc::no_such_file_or_directory) {
            fs::rename(entry, target, error);
            if (error) {
                return failure(error);
            }
            continue;
        }
        if (target_error) {
            return failure(target_error);
        }
        std::error_code entry_error;
        const fs::file_type own_type = entry_type(entry, entry_error);
        if (target_type == fs::file_type::directory && own_type == fs::file_type::directory && !entry_error) {
            if (auto merged = merge_into(entry, target); !merged) {
                return merged;
            }
            continue;
        }
        fs::rename(entry, conflict_name(into, entry.filename()), error);
        if (error) {
            return failure(error);
        }
    }
    if (error) {
        return failure(error);
    }
    fs::remove(from, error);
    if (error) {
        return failure(error);
    }
    return {};
}

}  // namespace app::data_home
