#pragma once
// The one way the native update flow changes the update status: the record is replaced and the
// tray's status line and restart item follow it.

#include <optional>
#include <string>

#include "shell/application.h"
#include "shell/state_registry.h"
#include "update/update_state.h"

namespace app {

// Replaces the status (progress counters cleared) and, when the tray's record "trayMenu" is
// registered, mirrors what the record now holds into the tray; menu failures are ignored.
//
// An installed update that waits for a restart outlives later failures: "error" over "ready"
// is refused, so the status stays "ready" and the restart item stays enabled (the failure is
// logged). Any other change goes through, including a newer "downloading" over "ready".
// Any thread; the tray follows from the main thread, in the order of the changes, and not at
// all once the main loop has ended (so a run still going at exit never reaches a closed
// application).
void set_update_status(shell::Application& app, update::UpdateState& updates, update::UpdatePhase state,
                       std::optional<std::string> version, std::optional<std::string> error);

// The same against the records alone, mirrored at once on the calling thread.
void set_update_status(const shell::StateRegistry& records, update::UpdateState& updates, update::UpdatePhase state,
                       std::optional<std::string> version, std::optional<std::string> error);

}  // namespace app
