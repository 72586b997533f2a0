#include "app/update_status.h"

#include <memory>
#include <utility>

#include "app/tray.h"
#include "base/log.h"

namespace app {

void set_update_status(shell::Application& app, update::UpdateState& updates, std::string state,
                       std::optional<std::string> version, std::optional<std::string> error) {
    set_update_status(app.state(), updates, std::move(state), std::move(version), std::move(error));
}

void set_update_status(const shell::StateRegistry& records, update::UpdateState& updates, std::string state,
                       std::optional<std::string> version, std::optional<std::string> error) {
    const std::string failure = error.value_or("");
    if (!updates.replace_status_keeping_ready(std::move(state), std::move(version), std::move(error))) {
        base::log::warn("update", "update check failed while an installed update waits for a restart: {}", failure);
    }
    // The tray is registered during setup; a change before then (or in a run without a tray)
    // has nothing to mirror.
    if (!records.contains(shell::state_keys::tray_menu)) {
        return;
    }
    auto tray = records.get<TrayMenuState>(shell::state_keys::tray_menu, "set_update_status");
    if (!tray) {
        base::log::debug("update", "tray not updated: {}", tray.error());
        return;
    }
    // What the record holds now, not what was asked for: a refused change leaves "ready" shown.
    apply_update_status_to_tray(**tray, updates.snapshot());
}

}  // namespace app
