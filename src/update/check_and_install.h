#pragma once
// One run of the native update check: ask the feed, bring in a newer version, announce it and
// leave it waiting for a restart. Every step is reported through the shared status; nothing is
// returned. Runs wait for each other: the check lock is held from the first step to the last,
// and queued runs go first come, first served, each making its own complete check.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"

#include "update/native_updater.h"
#include "update/update_state.h"

namespace base {
class Runtime;
}

namespace update {

// What a run needs from the program around it.
struct UpdateRun {
    // The updater for the feed of the saved channel.
    UpdaterFactory make_updater;
    // The running application's version.
    std::string running_version;
    // Replaces the status and mirrors it for the user (tray).
    std::function<void(UpdatePhase state, std::optional<std::string> version, std::optional<std::string> error)>
        set_status;
    // Announces an installed version; called before the status turns "ready".
    std::function<void(const std::string& version)> notify_ready;
};

// Waits for the check lock, then checks and installs. Status sequences:
// - no newer version: "checking", "idle"
// - newer version installed: "checking", "downloading" (version, progress), "ready" (version),
//   announced first
// - the feed check or building the updater failed: "checking", "error" (message)
// - download, signature or install failed: "checking", "downloading", "error" (version, message)
// An update already waiting for a restart outlives later failures: the status stays "ready"
// with its version and a failed attempt at a still newer version returns to it (logged). The
// same version offered again changes nothing. A forced version met on the way is recorded.
void check_and_install_update(UpdateState& state, const UpdateRun& run);

// The same run for callers that must not hold a thread while earlier runs go on (the page's
// check command, which the page may repeat during a download): returns at once, and the run
// takes its turn on `runtime`'s blocking pool. `done` is called there once the run is over, or
// with "the update check could not run: {reason}" when the runtime does not take it.
void check_and_install_later(std::shared_ptr<UpdateState> state, UpdateRun run, base::Runtime& runtime,
                             std::move_only_function<void(base::Status)> done);

// The page's check command: a run taken as check_and_install_later takes it; `done` gets the
// status the run left, or the reason it could not run.
void check_for_update_now(std::shared_ptr<UpdateState> state, UpdateRun run, base::Runtime& runtime,
                          std::move_only_function<void(base::Result<nlohmann::ordered_json>)> done);

// The loop's silent look at the feed when automatic updates are off: when the feed offers a
// forced version to this installation, records it as the forced version and returns it. Never
// touches the status, never takes the check lock, logs nothing; failures give none.
std::optional<std::string> probe_forced_update(UpdateState& state, const UpdateRun& run);

// A focus of the main window: asks the focus spacing first (so a focus with automatic updates
// off still counts), then `auto_update`; when both agree, `start_run` starts a run that nobody
// waits for. Returns whether it did.
bool start_check_on_focus(UpdateState& state, const std::function<bool()>& auto_update,
                          const std::function<void()>& start_run);

}  // namespace update
