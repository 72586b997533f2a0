#pragma once
// Everything the program knows about its one backend sidecar process, shared by every thread
// and task that touches it. Each field has a mutex of its own; `child` is the outer lock: while
// it is held the others may be taken one at a time (and the live runtime called), never the
// reverse, and `shutting_down` is never held together with another lock.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend/backend_restart.h"
#include "backend/guarded.h"
#include "backend/live_link.h"
#include "backend/restart_demand.h"
#include "backend/sidecar_process.h"
#include "base/clock.h"
#include "base/notifier.h"

namespace backend {

// What supervision runs against; tests put a manual clock, a fake live runtime and short
// time-outs here.
struct SupervisionSettings {
    base::Clock* clock = nullptr;        // the system's steady clock when null
    // The live runtime, handed over when the program has one; none runs the bundled sidecar
    // and reports nothing.
    std::shared_ptr<LiveRuntimeLink> live_runtime{};
    std::chrono::steady_clock::duration readiness_timeout = std::chrono::seconds(30);
    // Longer output lines are not taken as ready lines (their rest is read and dropped).
    std::size_t max_line_bytes = 64 * 1024;
    // How long stop() waits for the sidecar to end on the termination signal before it kills
    // it. stop() runs on the main thread as the program quits, so this stays short.
    std::chrono::steady_clock::duration stop_grace = std::chrono::seconds(3);
};

// The key the record is registered under for the commands that reach it.
inline constexpr std::string_view kBackendStateKey = "backendState";

class DesktopBackendState {
public:
    static constexpr std::size_t stderr_tail_lines = 20;

    explicit DesktopBackendState(SupervisionSettings settings = {});
    DesktopBackendState(const DesktopBackendState&) = delete;
    DesktopBackendState& operator=(const DesktopBackendState&) = delete;
    ~DesktopBackendState();  // stop() first

    // The published endpoint; none when nothing is published or it is blank.
    std::optional<std::string> current_endpoint() const;
    // True when no process is recorded or the recorded one has ended.
    bool child_exited();
    // Why no endpoint came: the sentence, with the last standard-error lines and the repair
    // hint when there are any.
    std::string exited_before_endpoint_message() const;
    // Keeps `line` in the tail of the last `stderr_tail_lines` lines.
    void remember_stderr(const std::string& line);
    bool is_shutting_down() const;
    std::optional<std::string> hub_launch_secret() const;
    // Stores the secret a new start made and tells the observer.
    void publish_launch_secret(const std::string& secret);
    // Told every secret a start makes from now on, and at once the current one if there is
    // one. It runs on the starting thread while the child slot is held, so it must not block.
    void observe_launch_secret(std::function<void(const std::string&)> observer);

    // Ends the sidecar for good: no process is started after it. The sidecar's process group
    // gets the termination signal; what has not ended within the grace period is killed.
    void stop();
    // Undoes stop() for a program that could not end after all (a restart whose new image did
    // not start): starts are allowed again. The process stop() ended stays ended.
    void cancel_stop();
    // Kills the sidecar and what it started, so that another can start at once.
    void kill_child();

    base::Clock& clock() const { return *clock_; }
    const std::shared_ptr<LiveRuntimeLink>& live_runtime() const { return settings_.live_runtime; }
    const SupervisionSettings& settings() const { return settings_; }

    // The fields, in the order they are released.
    Guarded<std::optional<std::string>> launch_secret;
    Guarded<std::optional<std::string>> published_endpoint;
    Guarded<std::optional<SidecarProcess>> child;
    Guarded<BackendRestart> restart_policy;
    Guarded<bool> shutting_down;
    base::Notifier endpoint_changed;
    Guarded<std::deque<std::string>> stderr_tail;
    Guarded<std::optional<std::string>> live_build;
    // The process whose standard error is still being read, if any: the exited message waits
    // a moment for its last lines, which may arrive just after the process ended.
    Guarded<std::optional<pid_t>> stderr_reading;
    Guarded<std::function<void(const std::string&)>> launch_secret_observer;
    // The process whose death was noticed last, while no newer one has started: its readers
    // may still add the last lines of its standard error to the tail and report the end of its
    // output.
    Guarded<std::optional<pid_t>> retired;
    // When the next demand for the sidecar is due after a failure; the keep-alive waits for it.
    RestartDemand restart_demand;

private:
    SupervisionSettings settings_;
    base::Clock* clock_;
};

// The command the exited message suggests, on the maker's web domain.
std::string repair_hint();

}  // namespace backend
