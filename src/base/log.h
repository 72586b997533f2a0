#pragma once
// The program's one logging facility. Every record has a target naming the area it comes from
// and goes, as one line, to standard error and to a rotating file:
//   [2026-12-16][09:05:01][desktop-backend][INFO] sidecar started
// (UTC date and time). Usable from any thread. Until init() runs, records go to standard error
// at info level.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/result.h"

namespace base::log {

// From quietest to most verbose; `off` logs nothing, not even errors.
enum class Level { off, error, warn, info, debug, trace };

// The level named by the DM_LOG_LEVEL variable's raw bytes: trimmed of white space, ASCII
// lower-cased, then "silent" is off, "error" or "fatal" error, "warn", "info", "debug" and
// "trace" their own level; anything else, empty, unset or invalid UTF-8 is info.
Level level_from_env(std::optional<std::string_view> raw);

struct Config {
    Level level = Level::info;
    bool to_stderr = true;
    // The file "<folder>/<file_stem>.log" when set; created with its parents as needed.
    std::optional<std::filesystem::path> folder;
    std::string file_stem;
    // A file past this size is moved aside as "<stem>.1.log" (older ones shift up) and a fresh
    // one started; at most max_files moved-aside files are kept beside the current one.
    std::size_t max_file_size = 20 * 1024 * 1024;
    std::size_t max_files = 5;
};

// Replaces the level and every target. When the folder or file cannot be made, records still
// go to standard error (even if to_stderr is off, so nothing is lost silently) and the error is
// returned.
Status init(const Config& config);

Level level();

// Whether a record of `level` would be written now.
bool enabled(Level level);

// Writes one record with an already formatted message. Never throws.
void write(Level level, std::string_view target, std::string_view message);

// Pushes buffered records out to every target.
void flush();

// The facility's whole set-up (level and targets) as one value, so a temporary set-up (a test,
// a tool) can put back what it found.
class Setup {
public:
    struct Targets;

private:
    Setup(Level level, std::shared_ptr<const Targets> targets)
        : level_(level), targets_(std::move(targets)) {}
    friend Setup current_setup();
    friend void restore(Setup setup);
    Level level_;
    std::shared_ptr<const Targets> targets_;
};

Setup current_setup();
void restore(Setup setup);

// base::log::info("desktop-backend", "sidecar {} started", pid): the format string is checked
// at compile time, and nothing is formatted when the level is filtered out.
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(Level::error)) {
        write(Level::error, target, fmt::format(format, std::forward<Args>(args)...));
    }
}

template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(Level::warn)) {
        write(Level::warn, target, fmt::format(format, std::forward<Args>(args)...));
    }
}

template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(Level::info)) {
        write(Level::info, target, fmt::format(format, std::forward<Args>(args)...));
    }
}

template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(Level::debug)) {
        write(Level::debug, target, fmt::format(format, std::forward<Args>(args)...));
    }
}

template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(Level::trace)) {
        write(Level::trace, target, fmt::format(format, std::forward<Args>(args)...));
    }
}

}  // namespace base::log
