/*
 * Works out where the settings files live and writes them. The settings folder is derived from the
 * data directory, which an environment variable can override, and a write first creates the
 * folder, then replaces the file. Failures come back as text.
 */
#include "base/settings_files.h"

#include <string>
#include <system_error>

#include "base/atomic_file.h"
#include "base/os_error.h"
#include "base/text.h"

namespace base::settings_files {
namespace {

// Native paths may hold arbitrary bytes; ill-formed ones become U+FFFD so the message stays valid
// UTF-8.
std::string shown(const std::filesystem::path& path) { return text::from_utf8_lossy(path.native()); }

}  // namespace

std::filesystem::path data_dir(const std::filesystem::path& data_home, const EnvLookup& env) {
    if (env) {
        if (const auto raw = env("TRELK_DATA_DIR"); raw && text::is_valid_utf8(*raw)) {
            const std::string_view trimmed = text::trim(*raw);
            if (!trimmed.empty()) {
                // The override replaces the whole path: " /srv/x " gives "/srv/x", without "data"
                // appended.
                return std::filesystem::path(std::string(trimmed));
            }
        }
    }
    return data_home / "data";
}

std::filesystem::path settings_dir(const std::filesystem::path& data_home, const EnvLookup& env) {
    return data_dir(data_home, env) / "settings";
}

Status write_settings_file(const std::filesystem::path& path, std::string_view bytes) {
    const std::filesystem::path folder = path.parent_path();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // The error code is tested because create_directories also returns false when the folder
    // already exists.
    if (error) {
        return fail("failed creating " + shown(folder) + ": " + os_error_text(error.value()));
    }
    // The failed step names its own file: the ".tmp" sibling when writing, the settings file when
    // renaming over it.
    if (auto written = try_write_file_atomic(path, bytes); !written) {
        return fail("failed writing " + shown(written.error().path) + ": " + os_error_text(written.error().error_number));
    }
    return {};
}

}  // namespace base::settings_files
