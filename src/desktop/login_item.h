#pragma once
// Starting the program at login: an XDG autostart entry, "<config home>/autostart/<label>.desktop",
// that runs the executable with "--hidden". The entry's existence is the setting. At start-up
// an existing entry is repaired when the program has moved or an earlier label is still in use;
// an entry is created only when the user turns the item on.

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/process_environment.h"
#include "base/result.h"

namespace login_item {

// The entry's file name without ".desktop". Earlier versions used the application identifier
// followed by ".login"; the item now has an identifier of its own.
inline constexpr std::string_view current_label = "com.kestrova.launcher.login";
inline constexpr std::string_view legacy_label = "com.kestrova.desktop.login";

using EnvLookup = base::EnvLookup;
// The running executable's path, or the operating system's text for why it is unknown.
using ExecutableLookup = std::function<base::Result<std::filesystem::path>()>;

// What the item reads of the world besides the files themselves; tests supply their own.
struct Host {
    EnvLookup env;
    ExecutableLookup executable;
    std::string current_label{login_item::current_label};
    std::string legacy_label{login_item::legacy_label};
};

// This process's environment and executable.
Host system_host();

// The path the program was started from (base::current_executable_path), or the system's text
// for the failure: after an update in place it holds the new version, which a login runs.
base::Result<std::filesystem::path> running_executable();

// True when one of the arguments, the program path included, is exactly "--hidden": the
// autostart entry launched this process, so the main window stays hidden.
bool launched_hidden(std::span<const std::string> arguments);
// The same for this process's own command line.
bool launched_hidden();

// True when `executable` runs from an installed tree: it sits in a "bin" folder next to the
// "Resources" folder. Builds run from elsewhere never touch the entry at start-up.
bool runs_from_install_tree(const std::filesystem::path& executable);

namespace platform {

// "$XDG_CONFIG_HOME/autostart/<label>.desktop", or with that variable unset, empty or relative,
// "$HOME/.config/autostart/<label>.desktop". HOME counts only when it is an absolute path in
// valid UTF-8; without either: "HOME is not set".
base::Result<std::filesystem::path> entry_path_for(const EnvLookup& env, std::string_view label);

// Whether the item is on: an entry under either label that the desktop has not switched off.
base::Result<bool> get(const Host& host);
base::Result<bool> get();

// Writes the entry for the running executable under the current label and removes the legacy
// one, or removes both. Answers the new state.
base::Result<bool> set(const Host& host, bool enabled);
base::Result<bool> set(bool enabled);

// The start-up repair. Every failure ends it silently.
void refresh(const Host& host);
void refresh();

}  // namespace platform
}  // namespace login_item
