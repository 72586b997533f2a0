#pragma once
// The folder chooser the page opens to pick a workspace.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/application.h"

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
using PickDone = std::move_only_function<void(PickedFolder)>;

// Shows the desktop's folder chooser on `start`, modal over the window "main" of `app` while
// that window is shown, and gives `answered` the user's answer on the main thread when they
// respond. Returns at once, with the chooser open: the program keeps serving other calls
// meanwhile. Main thread.
void open_folder_chooser(const shell::Application* app, std::optional<std::string> start,
                         PickDone answered);

// The workspace chooser, one at a time, as the desktop's modal chooser is: a call while it is
// open opens no other and gets the answer the user gives to the one on screen (whose starting
// folder stays as it is). A page that asks twice, say from a double click, has both calls
// settled by the user's one choice rather than a second chooser or an error. Main thread.
class WorkspacePicker {
  public:
    using Chooser =
        std::function<void(const shell::Application*, std::optional<std::string>, PickDone)>;

    explicit WorkspacePicker(Chooser chooser = open_folder_chooser);

    // Opens the chooser on `initial_path` (see picker_start_folder), or joins the one open.
    void pick(const shell::Application* app, const std::optional<std::string>& initial_path,
              PickDone done);
    bool chooser_open() const;

  private:
    Chooser chooser_;
    // Whoever waits for the chooser on screen; empty while none is. Shared with the chooser's
    // answer, which may come after the picker is gone.
    std::shared_ptr<std::vector<PickDone>> waiting_;
};

}  // namespace desktop
