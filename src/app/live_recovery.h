#pragma once
// What the program does around a live build: the watchdog that rolls a build back when its
// interface never reports that it loaded, and the hook that recovers the sidecar and the page
// after a rollback.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/launch_context.h"
#include "backend/desktop_backend_state.h"
#include "base/result.h"
#include "base/thread.h"

namespace app {

// The live runtime as the setup step drives it.
class LiveRuntimeControl {
public:
    LiveRuntimeControl() = default;
    LiveRuntimeControl(const LiveRuntimeControl&) = delete;
    LiveRuntimeControl& operator=(const LiveRuntimeControl&) = delete;
    virtual ~LiveRuntimeControl() = default;

    // The live build that runs, if any.
    virtual std::optional<std::string> active_build() const = 0;
    // Whether the page reported that it loaded.
    virtual bool ui_ready() const = 0;
    // Rolls `build` back when it is still the active one; true when it did.
    virtual bool rollback(const std::string& build, const std::string& reason) = 0;
    // Keeps the first hook; runs it at once when a rollback already happened.
    virtual void set_on_rollback(std::function<void()> hook) = 0;
};

inline constexpr std::chrono::seconds kUiWatchdogDelay{60};
inline constexpr std::string_view kUiDidNotLoadReason = "the UI did not load within 60s";

// After `delay`, rolls `build` back unless the page reported that it loaded. One check.
base::Result<base::Thread> start_ui_watchdog(std::shared_ptr<LiveRuntimeControl> runtime, std::string build,
                                             std::chrono::steady_clock::duration delay = kUiWatchdogDelay);

// The hook run after a rollback, on the thread that rolled back: ends the running sidecar,
// starts the application's own, and has the main thread clear and reload the main window.
struct RestartHookParts {
    std::shared_ptr<backend::DesktopBackendState> backend_state;
    std::function<base::Status()> start_sidecar;
    // Clears the main window's caches and reloads it; posted to the main thread.
    std::function<void()> clear_and_reload_main_window;
    // Carries work to the main thread.
    std::function<void(std::function<void()>)> post_to_main;
};

std::function<void()> make_restart_hook(RestartHookParts parts);

}  // namespace app
