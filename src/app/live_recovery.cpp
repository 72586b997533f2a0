/*
 * Builds the work around a failing live build: a thread that sleeps, checks once and may roll
 * back, and a closure that replaces the sidecar and reloads the page.
 */
#include "app/live_recovery.h"

#include <thread>
#include <utility>

#include "base/log.h"

namespace app {

base::Result<base::Thread> start_ui_watchdog(std::shared_ptr<LiveRuntimeControl> runtime, std::string build,
                                             std::chrono::steady_clock::duration delay) {
    return base::start_thread("ui-watchdog", [runtime = std::move(runtime), build = std::move(build), delay] {
        // The sleep cannot be cut short: joining this thread waits out the rest of the delay.
        std::this_thread::sleep_for(delay);
        if (!runtime->ui_ready()) {
            runtime->rollback(build, std::string(kUiDidNotLoadReason));
        }
    });
}

std::function<void()> make_restart_hook(RestartHookParts parts) {
    return [parts = std::move(parts)] {
        // Ended before the start, because a start such as ensure_desktop_backend_started does
        // nothing while a sidecar runs. If the start fails, the page is still reloaded.
        parts.backend_state->kill_child();
        if (auto started = parts.start_sidecar(); !started) {
            base::log::error("live-update", "bundled sidecar failed to start: {}", started.error());
        }
        // The web view belongs to the main thread, whichever thread rolled back.
        if (parts.clear_and_reload_main_window) {
            parts.post_to_main(parts.clear_and_reload_main_window);
        }
    };
}

}  // namespace app
