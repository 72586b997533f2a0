#pragma once
// What a new terminal runs: which shell, in which folder, with which environment. Pure
// decisions over values read from the program's own process, so every rule can be checked
// without starting anything.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace terminal {

// Variables the program holds for itself and never hands to a shell the user types into.
inline constexpr std::string_view kHubLaunchSecretVariable = "DRAVENMILL_HUB_LAUNCH_SECRET";

// Tried in this order when neither the user database nor SHELL names a usable shell.
inline constexpr std::string_view kFallbackShells[] = {"/bin/bash", "/bin/sh"};

// Where a shell may come from, as found (raw bytes, untrimmed).
struct ShellSources {
    std::optional<std::string> login_shell;  // the user database's entry for the real user
    std::optional<std::string> shell_variable;  // SHELL
};

// Whether something exists at a path (symbolic links followed; any kind of file).
using PathExists = std::function<bool(const std::string& path)>;
bool path_exists(const std::string& path);

// The login shell when it is valid UTF-8, not blank and exists; else SHELL under the same
// rules; else the first fallback shell that exists, else the last fallback unchecked. The
// chosen text is used as found: blankness only decides whether it is taken.
std::string choose_shell(const ShellSources& sources, const PathExists& exists = path_exists);

// The shell field of the user database's entry for the real user id; none when the lookup
// fails or the entry has no shell.
std::optional<std::string> login_shell_of_current_user();

// `cwd` when it names a directory; else HOME when it names one; else "/".
std::string working_directory(const std::optional<std::string>& cwd, const std::optional<std::string>& home);

// The value of `name` among "NAME=value" entries (the first one wins, as getenv does).
std::optional<std::string> find_variable(std::span<const std::string> entries, std::string_view name);

// The shell's whole environment: the program's own entries without the withheld ones, with
// TERM, COLORTERM and TERM_PROGRAM set for this terminal, and LANG defaulted to "en_US.UTF-8"
// when the program has none that is valid UTF-8.
std::vector<std::string> shell_environment(std::span<const std::string> inherited,
                                           std::span<const std::string> withheld);

}  // namespace terminal
