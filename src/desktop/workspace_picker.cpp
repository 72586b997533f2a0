/*
 * Lets several callers share one folder chooser. The waiting list doubles as the open flag: the
 * call that finds it empty opens the chooser, later ones just join, and the answer empties it and
 * goes to each waiter in order of asking.
 */
#include "desktop/workspace_picker.h"

#include <utility>

#include "base/text.h"

namespace desktop {

std::optional<std::string> picker_start_folder(const std::optional<std::string>& initial_path) {
    if (!initial_path) {
        return std::nullopt;
    }
    const std::string_view trimmed = base::text::trim(*initial_path);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return std::string(trimmed);
}

WorkspacePicker::WorkspacePicker(Chooser chooser)
    : chooser_(std::move(chooser)), waiting_(std::make_shared<std::vector<PickDone>>()) {}

void WorkspacePicker::pick(const shell::Application* app,
                           const std::optional<std::string>& initial_path, PickDone done) {
    // Read before the push, which makes the list non-empty; read afterwards, it would be true even
    // for the first caller and no chooser would open.
    const bool open = chooser_open();
    waiting_->push_back(std::move(done));
    if (open) {
        return;
    }
    chooser_(app, picker_start_folder(initial_path), [waiting = waiting_](PickedFolder answer) {
        // Taken first: a caller answered here may open the next chooser at once.
        for (PickDone& waiter : std::exchange(*waiting, {})) {
            waiter(answer);
        }
    });
}

bool WorkspacePicker::chooser_open() const { return !waiting_->empty(); }

}  // namespace desktop
