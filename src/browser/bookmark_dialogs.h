#pragma once
// The native file dialogs the bookmark commands show: an open dialog to pick a bookmarks file
// to import and a save dialog to pick where to export one. A dialog never runs a main loop of
// its own: `show` returns at once and the answer comes later, on the main thread, so every
// other command keeps being served while the user chooses.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace browser_profile {

struct FileFilter {
    std::string name;                     // "Bookmarks HTML"
    std::vector<std::string> extensions;  // without the dot: "html", "htm"
};

enum class FileDialogKind { open, save };

struct FileDialogRequest {
    FileDialogKind kind = FileDialogKind::open;
    std::string title{};
    std::vector<FileFilter> filters{};
    // The name a save dialog proposes; unused for opening.
    std::string proposed_name{};
};

// The chosen file, none when the user cancelled, or why the dialog failed.
using FileDialogAnswer = base::Result<std::optional<std::filesystem::path>>;
using FileDialogDone = std::move_only_function<void(FileDialogAnswer)>;

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // Shows the dialog and returns; `done` is called exactly once, later, on the main thread
    // (or at once when the dialog could not be shown). Main thread only.
    virtual void show(FileDialogRequest request, FileDialogDone done) = 0;
};

// Runs its argument so that a fatal error inside it becomes a failure carrying a message
// instead of ending the program (the program's crash reporting provides it).
using RecoverableRun = std::function<base::Status(const std::function<void()>&)>;

// GTK's native file chooser, modal to the application's active window. The dialog's start and
// the reading of its answer run through `recover`, so a failure inside the dialog toolkit
// answers the caller with a message rather than taking the program down.
std::shared_ptr<FileDialogs> system_file_dialogs(RecoverableRun recover);

}  // namespace browser_profile
