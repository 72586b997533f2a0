// The Downloads folder: the one the user's desktop names, else the conventional one.

#include <optional>
#include <string>
#include <string_view>

#include "base/atomic_file.h"
#include "browser/downloads.h"

namespace browser {
namespace {

namespace fs = std::filesystem;

// The file is a handful of short lines; anything larger is not one the desktop wrote.
constexpr std::size_t kUserDirsLimit = 64 * 1024;
constexpr std::string_view kDownloadKey = "XDG_DOWNLOAD_DIR";

std::string_view skip_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    return text;
}

// The quoted value of a line `XDG_DOWNLOAD_DIR="…"`, its backslash escapes undone (the file is
// written for a shell to read); nothing for any other line.
std::optional<std::string> download_value(std::string_view line) {
    line = skip_blanks(line);
    if (!line.starts_with(kDownloadKey)) {
        return std::nullopt;
    }
    line = skip_blanks(line.substr(kDownloadKey.size()));
    if (!line.starts_with('=')) {
        return std::nullopt;
    }
    line = skip_blanks(line.substr(1));
    if (!line.starts_with('"')) {
        return std::nullopt;
    }
    std::string value;
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (line[i] == '"') {
            return value;
        }
        if (line[i] == '\\' && i + 1 < line.size()) {
            ++i;
        }
        value.push_back(line[i]);
    }
    return std::nullopt;  // no closing quote
}

// The folder without "." parts and trailing separators, for comparing one with another.
fs::path tidy(const fs::path& folder) {
    fs::path normal = folder.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) {
        normal = normal.parent_path();
    }
    return normal;
}

// What a value names: "$HOME" or "$HOME/…" relative to the home folder, else an absolute path.
std::optional<fs::path> resolve(std::string_view value, const fs::path& home) {
    constexpr std::string_view kHome = "$HOME";
    if (value.starts_with(kHome) && (value.size() == kHome.size() || value[kHome.size()] == '/')) {
        value.remove_prefix(kHome.size());
        while (value.starts_with('/')) {
            value.remove_prefix(1);
        }
        return value.empty() ? home : home / value;
    }
    if (value.starts_with('/')) {
        return fs::path(value);
    }
    return std::nullopt;
}

// The download folder user-dirs.dirs configures; nothing when it sets none, when the file is
// missing or unreadable, or when it names the home folder itself (which the desktop's own tools
// write to mean "no such folder").
std::optional<fs::path> configured_download_dir(const fs::path& home, const base::EnvLookup& env) {
    fs::path config_home = home / ".config";
    if (const auto xdg = env("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute()) {
        config_home = *xdg;
    }
    const auto content = base::read_file(config_home / "user-dirs.dirs", kUserDirsLimit);
    if (!content) {
        return std::nullopt;
    }
    // As when the shell reads the file, a later line replaces an earlier one.
    std::optional<fs::path> configured;
    std::string_view rest(*content);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (const auto value = download_value(line)) {
            if (auto folder = resolve(*value, home); folder && folder->is_absolute()) {
                configured = tidy(*folder);
            }
        }
    }
    if (configured && *configured == tidy(home)) {
        return std::nullopt;
    }
    return configured;
}

}  // namespace

base::Result<fs::path> downloads_dir(const base::EnvLookup& env) {
    const auto home = env("HOME");
    if (!home || home->empty()) {
        return base::fail("no home directory");
    }
    if (auto configured = configured_download_dir(*home, env)) {
        return std::move(*configured);
    }
    return fs::path(*home) / "Downloads";
}

}  // namespace browser
