/*
 * Settles the program, folder and environment of a new shell from values passed in, falling back
 * step by step so that a missing or unusable source still leaves a choice. Shell candidates are
 * probed through the PathExists callback, while folders are looked up on the file system directly.
 * The environment is made by filtering inherited entries by name and then appending the terminal's
 * own.
 */
#include "desktop/terminal_launch.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "base/text.h"

namespace terminal {
namespace {

// The path is probed last, once it is present, valid UTF-8 and not blank, and it is probed
// untrimmed: a leading space is part of the name looked up.
bool usable(const std::optional<std::string>& candidate, const PathExists& exists) {
    return candidate && base::text::is_valid_utf8(*candidate) && !base::text::trim(*candidate).empty() &&
           exists(*candidate);
}

bool is_directory(const std::string& path) {
    // With an error code passed in, a path that cannot be examined counts as no directory instead
    // of throwing.
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// An entry without "=" is a name as a whole, because find then gives npos and substr takes
// everything.
std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// What this terminal sets itself; an inherited value of these never reaches the shell.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kTerminalVariables{{
    {"TERM", "xterm-256color"},
    {"COLORTERM", "truecolor"},
    {"TERM_PROGRAM", "Kestrova"},
}};

}  // namespace

bool path_exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::string choose_shell(const ShellSources& sources, const PathExists& exists) {
    if (usable(sources.login_shell, exists)) {
        return *sources.login_shell;
    }
    if (usable(sources.shell_variable, exists)) {
        return *sources.shell_variable;
    }
    for (std::string_view fallback : kFallbackShells) {
        if (exists(std::string(fallback))) {
            return std::string(fallback);
        }
    }
    return std::string(kFallbackShells[std::size(kFallbackShells) - 1]);
}

std::optional<std::string> login_shell_of_current_user() {
    std::array<char, 4096> buffer{};
    passwd entry{};
    passwd* found = nullptr;
    // An unknown user is reported as success with a null result, so both checks are needed. An
    // entry too large for the buffer fails the call and gives none.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_shell == nullptr) {
        return std::nullopt;
    }
    // Copied here because the field points into the local buffer.
    return std::string(found->pw_shell);
}

std::string working_directory(const std::optional<std::string>& cwd, const std::optional<std::string>& home) {
    if (cwd && is_directory(*cwd)) {
        return *cwd;
    }
    // A HOME that is not a directory would only make the shell fail to start.
    if (home && is_directory(*home)) {
        return *home;
    }
    return "/";
}

std::optional<std::string> find_variable(std::span<const std::string> entries, std::string_view name) {
    for (const std::string& entry : entries) {
        // The size test keeps the index in range, and the "=" must follow the name directly: for
        // LANG, "LANGUAGE=de" has "U" at index 4 and is passed over.
        if (entry.size() > name.size() && entry[name.size()] == '=' && entry.starts_with(name)) {
            return entry.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

std::vector<std::string> shell_environment(std::span<const std::string> inherited,
                                           std::span<const std::string> withheld) {
    const auto lang = find_variable(inherited, "LANG");
    const bool keep_lang = lang && base::text::is_valid_utf8(*lang);

    std::vector<std::string> environment;
    environment.reserve(inherited.size() + kTerminalVariables.size() + 1);
    for (const std::string& entry : inherited) {
        const std::string_view name = name_of(entry);
        // Inherited copies must go before the new values are appended, or a first-match lookup
        // such as getenv would still find the old ones.
        const bool replaced = std::ranges::any_of(kTerminalVariables, [&](const auto& v) { return v.first == name; }) ||
                              (name == "LANG" && !keep_lang);
        const bool secret = std::ranges::find(withheld, name) != withheld.end();
        if (!replaced && !secret) {
            environment.push_back(entry);
        }
    }
    for (const auto& [name, value] : kTerminalVariables) {
        environment.push_back(std::string(name) + "=" + std::string(value));
    }
    if (!keep_lang) {
        environment.emplace_back("LANG=en_US.UTF-8");
    }
    return environment;
}

}  // namespace terminal
