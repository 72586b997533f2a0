#pragma once
// The folder chooser the page opens to pick a workspace.

#include <functional>
#include <optional>
#include <string>

#include "base/result.h"

namespace desktop {

inline constexpr const char* kSystemDialogFailed =
    "The system dialog couldn't open. Restart Kestrova to fix this (an installed update may be "
    "waiting).";

// The folder the chooser starts in: the suggested path without white space at either end, or
// none when nothing is left. The path is otherwise left as it came: a folder that does not exist
// is the chooser's to deal with.
std::optional<std::string> picker_start_folder(const std::optional<std::string>& initial_path);

// The user's answer: the chosen folder's path as text (bytes that are not UTF-8 become U+FFFD),
// none when they cancelled, or kSystemDialogFailed when the chooser could not be shown.
using PickedFolder = base::Result<std::optional<std::string>>;

// Opens the desktop's folder chooser on `initial_path` (see picker_start_folder) and gives `done`
// the user's answer on the main thread when they respond. Returns at once, with the chooser
// open: the program keeps serving other calls meanwhile. Main thread.
void pick_workspace_directory(std::optional<std::string> initial_path,
                              std::move_only_function<void(PickedFolder)> done);

}  // namespace desktop
