#include "app/update_status.h"

#include <memory>
#include <utility>

#include "app/tray_menu.h"
#include "base/log.h"
#include "shell/main_thread.h"

namespace app {

namespace {

// Replaces the record; a failure over a waiting update is refused and logged.
void replace(update::UpdateState& updates, update::UpdatePhase state, std::optional<std::string> version,
             std::optional<std::string> error) {
    const std::string failure = error.value_or("");
    if (!updates.replace_status_keeping_ready(state, std::move(version), std::move(error))) {
        base::log::warn("update", "update check failed while an installed update waits for a restart: {}", failure);
    }
}

void mirror_into_tray(const shell::StateRegistry& records, const update::UpdateStatus& status) {
    // The tray is registered during setup; a change before then (or in a run without a tray)
    // has nothing to mirror.
    if (!records.contains(kTrayMenuKey)) {
        return;
    }
    auto tray = records.get<TrayMenuState>(kTrayMenuKey, "set_update_status");
    if (!tray) {
        base::log::debug("update", "tray not updated: {}", tray.error());
        return;
    }
    apply_update_status_to_tray(**tray, status);
}

}  // namespace

void set_update_status(shell::Application& app, update::UpdateState& updates, update::UpdatePhase state,
                       std::optional<std::string> version, std::optional<std::string> error) {
    replace(updates, state, std::move(version), std::move(error));
    // What the record holds now, not what was asked for: a refused change leaves "ready" shown.
    // Mirrored from the main thread, in the order of the changes; once the loop has ended (the
    // application is going away) nothing is mirrored.
    shell::run_on_main([&app, status = updates.snapshot()] { mirror_into_tray(app.state(), status); });
}

void set_update_status(const shell::StateRegistry& records, update::UpdateState& updates, update::UpdatePhase state,
                       std::optional<std::string> version, std::optional<std::string> error) {
    replace(updates, state, std::move(version), std::move(error));
    mirror_into_tray(records, updates.snapshot());
}

}  // namespace app
