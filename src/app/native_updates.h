#pragma once
// The native update flow bound to this program: the updater for the saved channel's feed, the
// status mirrored into the tray, the update notification, and the three ways a run starts (the
// loop, a focus of the main window, the check command).

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "backend/desktop_backend_state.h"
#include "base/result.h"
#include "shell/application.h"
#include "update/check_and_install.h"
#include "update/native_updater.h"
#include "update/update_state.h"

namespace app {

// The updater for the feed of the channel saved under `data_home`, installing over the
// installation the running executable belongs to. Fails with the updater's message.
base::Result<std::unique_ptr<update::NativeUpdater>> feed_updater(const std::filesystem::path& data_home);

// Announces an installed version with a desktop notification, at most once per version for
// the life of the process (the version is recorded before the attempt, so a failed attempt is
// not repeated). Clicking or dismissing it brings the main window forward. Failures are
// logged. Any thread: the notification is posted from the main thread.
void notify_update_ready(shell::Application& app, update::UpdateState& state, const std::string& version);

// Everything a run needs, bound to the application and its shared update record.
update::UpdateRun native_update_run(shell::Application& app, std::shared_ptr<update::UpdateState> state,
                                    const std::filesystem::path& data_home);

// Starts the native update loop on the blocking pool; it runs for the life of the process.
void start_native_update_loop(shell::Application& app, std::shared_ptr<update::UpdateState> state,
                              const std::filesystem::path& data_home);

// The main window gained focus: at most every 120 s, and only with automatic updates on,
// a run starts in the background. The spacing counts every allowed focus, also when automatic
// updates are off.
void check_for_update_on_focus(shell::Application& app, std::shared_ptr<update::UpdateState> state,
                               const std::filesystem::path& data_home);

// Which launch arguments a restart passes on: the flags, but not the deep links, which this
// run has already acted on (a link that asked to install a plug-in must not ask again after
// every update).
bool kept_on_restart(std::string_view argument);

// Stops the sidecar (a restart skips the exit events that would stop it), lets the settings and
// store entries still being written land (as the end of a run does), and restarts the program,
// which then starts whatever version is installed. Main thread. Returns only when the
// new program could not be started: the stop is undone, `resume_sidecar` brings the sidecar
// back, and the reason is logged and returned.
base::Status restart_application(shell::Application& app, backend::DesktopBackendState& backend_state,
                                 const std::function<void()>& resume_sidecar);

}  // namespace app
