/*
 * Binds the update run to this application: the settings under the data home pick the feed, one
 * callback mirrors each phase into the shared update record, and another announces the version.
 * The loop and the focus check both build their run through native_update_run and carry it out on
 * a blocking-pool thread, while the notification is posted from the main thread. The callbacks
 * share ownership of the record but hold the application by reference, so the application has to
 * outlive them. restart_application then replaces the running program, and undoes its sidecar stop
 * when that fails.
 */
#include "app/native_updates.h"

#include <utility>

#include "app/deep_link.h"
#include "app/display_name.h"
#include "app/main_window.h"
#include "app/notifications.h"
#include "app/pending_writes.h"
#include "app/update_status.h"
#include "app/version.h"
#include "base/log.h"
#include "base/process.h"
#include "base/runtime.h"
#include "config/app_config.h"
#include "desktop/session_notifications.h"
#include "shell/main_thread.h"
#include "update/feed_updater.h"
#include "update/native_update_loop.h"
#include "update/updater_settings.h"

namespace app {
namespace {

constexpr std::string_view kLogTarget = "updater";

void show_update_notification(shell::Application& app, const std::string& version) {
    const config::AppConfig& config = config::app_config();
    if (auto configured = desktop::notification_identity::configure(config.identifier); !configured) {
        // Posting is still attempted: the delivery may work without the registration.
        base::log::warn(kLogTarget, "failed configuring notifications: {}", configured.error());
    }
    const std::string title = desktop::update_ready_title(display_app_name(config.product_name), version);
    // Both callbacks may run after this function has returned, so they capture nothing local: the
    // first holds the application by reference, the second holds nothing.
    desktop::show_update_ready_notification(
        title, notification_icon(), [&app](desktop::NotificationResponse) { show_main_window(app); },
        [](base::Status shown) {
            if (!shown) {
                base::log::warn(kLogTarget, "failed showing update notification: {}", shown.error());
            }
        });
}

}  // namespace

base::Result<std::unique_ptr<update::NativeUpdater>> feed_updater(const std::filesystem::path& data_home) {
    // The settings are read anew for each updater, so a channel saved between two runs decides the
    // feed of the second one without a restart of the program.
    const update::UpdaterSettings settings = update::read_settings(data_home);
    update::FeedUpdaterOptions options{
        .feed_url = update::feed_url(settings.channel),
        .pubkey = config::embedded_pubkey().value_or(""),
        .running_version = std::string(kAppVersion),
        .work_dir = update::data_dir(data_home) / "updates",
    };
    // When the executable's path cannot be read, the install root and executable name keep their
    // defaults and the updater is still requested; whether that is an error is left to
    // make_feed_updater.
    if (auto executable = base::current_executable_path()) {
        options.install_root = update::install_root_of(*executable);
        options.executable_name = executable->filename().string();
    }
    return update::make_feed_updater(std::move(options));
}

void notify_update_ready(shell::Application& app, update::UpdateState& state, const std::string& version) {
    // Asking and recording are one call. If two runs both report 2.1.0, the first gets true and
    // posts, the second gets false and stops here.
    if (!state.remember_notified(version)) {
        return;
    }
    // Responses arrive on the main loop, so the notification is posted from there too.
    shell::run_on_main([&app, version] { show_update_notification(app, version); });
}

update::UpdateRun native_update_run(shell::Application& app, std::shared_ptr<update::UpdateState> state,
                                    const std::filesystem::path& data_home) {
    // The run is used after the caller's arguments are gone, so the path and the shared pointer
    // are copied into the callbacks. Passing *state on by reference is fine because the callback
    // owns a share of the record while it runs.
    return update::UpdateRun{
        .make_updater = [data_home] { return feed_updater(data_home); },
        .running_version = std::string(kAppVersion),
        .set_status =
            [&app, state](update::UpdatePhase phase, std::optional<std::string> version,
                          std::optional<std::string> error) {
                set_update_status(app, *state, phase, std::move(version), std::move(error));
            },
        .notify_ready = [&app, state](const std::string& version) { notify_update_ready(app, *state, version); },
    };
}

void start_native_update_loop(shell::Application& app, std::shared_ptr<update::UpdateState> state,
                              const std::filesystem::path& data_home) {
    // The loop sleeps most of its life: a thread of the blocking pool, not a worker.
    base::runtime().spawn_blocking([&app, state, data_home] {
        // The automatic-update setting is read from disk whenever the loop asks for it, so
        // switching it in the settings reaches a loop that is already running.
        update::run_update_loop(*state, native_update_run(app, state, data_home),
                                update::NativeLoopHooks{
                                    .auto_update = [data_home] { return update::read_settings(data_home).auto_update; },
                                    .sleep = {},
                                    .random_unit = {},
                                });
    });
}

void check_for_update_on_focus(shell::Application& app, std::shared_ptr<update::UpdateState> state,
                               const std::filesystem::path& data_home) {
    // The last callback only queues the run on the blocking pool, so the focus event is not held
    // up by the check or the installation. It copies the record pointer and the path because it
    // returns before that work is done.
    update::start_check_on_focus(
        *state, [&data_home] { return update::read_settings(data_home).auto_update; },
        [&app, state, data_home] {
            base::runtime().spawn_blocking([&app, state, data_home] {
                update::check_and_install_update(*state, native_update_run(app, state, data_home));
            });
        });
}

// An argument that carries the application's scheme yields a value and is dropped; "--hidden"
// carries none, yields nothing and is kept.
bool kept_on_restart(std::string_view argument) { return !strip_app_scheme(argument).has_value(); }

base::Status restart_application(shell::Application& app, backend::DesktopBackendState& backend_state,
                                 const std::function<void()>& resume_sidecar) {
    // The sidecar is stopped before the wait for pending writes, and both come before the
    // relaunch, because a successful relaunch leaves no later point in this function to do either.
    backend_state.stop();
    // The new image starts with what is on disk: what the page or the tray changed just before
    // must be there.
    let_pending_writes_land(PendingWritesBefore::restart);
    auto relaunched = app.relaunch(kept_on_restart);
    // Still here: the program goes on as it was, sidecar included.
    backend_state.cancel_stop();
    // The stop has to be cancelled before this call, since the callback starts the sidecar again.
    // An empty callback leaves the sidecar stopped and the error is still returned.
    if (resume_sidecar) {
        resume_sidecar();
    }
    if (!relaunched) {
        base::log::error(kLogTarget, "{}", relaunched.error());
    }
    return relaunched;
}

}  // namespace app
