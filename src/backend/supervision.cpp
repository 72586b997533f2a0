#include "backend/supervision.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "backend/log_target.h"
#include "backend/output_lines.h"
#include "backend/output_log.h"
#include "backend/ready_line.h"
#include "base/log.h"
#include "base/text.h"
#include "base/thread.h"

namespace backend {
namespace {

// What the threads of one sidecar process share. A thread acts on the shared record only while
// `child` holds the process with this id: readers of an older process leave a newer one alone.
struct ProcessWatch {
    std::shared_ptr<DesktopBackendState> state;
    pid_t pid = 0;
    std::optional<std::string> expected_build;  // the live build the process was started as
    std::shared_ptr<std::atomic<bool>> ready = std::make_shared<std::atomic<bool>>(false);

    bool is_current(const std::optional<SidecarProcess>& process) const {
        return process.has_value() && process->pid() == pid;
    }

    // Whether the record still speaks for this process: it is recorded, or its death was the
    // last one noticed and no other process has started since. Called with `child` held.
    bool owns_record(const std::optional<SidecarProcess>& process) const {
        return is_current(process) || (!process.has_value() && state->retired.get() == pid);
    }

    // Reports a failed live build; the rollback runs on a thread of the live runtime's.
    void live_build_failed(std::string reason) const {
        if (auto live = state->live_runtime()) {
            live->sidecar_failed(*expected_build, std::move(reason));
        }
    }
};

// Counts one failed start and, when the back-off allows another, asks for the demand that
// starts it then. Both under the policy's lock, so whoever sees the count sees the request.
// Returns the policy as the failure left it.
BackendRestart count_failure(DesktopBackendState& state, BackendRestart::Instant now) {
    auto policy = state.restart_policy.lock();
    policy->failed(now);
    if (const auto retry = policy->retry_at()) {
        state.restart_demand.request(*retry);
    }
    return *policy;
}

// The recorded process has ended (`child` held). What it started and left in its group is
// killed, which also ends its readers once the last holder of its pipes is gone; then it is
// collected and cleared from the record, one failure is counted, and the end is logged once:
// how it ended, whether it had been ready, and when it starts again.
void retire_ended_process(DesktopBackendState& state, std::optional<SidecarProcess>& recorded) {
    SidecarProcess& process = *recorded;
    process.finish();
    const bool was_ready = process.was_ready();
    const std::string how = how_it_ended(process.exit_status());
    state.retired.set(process.pid());
    recorded.reset();
    state.published_endpoint.set(std::nullopt);

    const auto now = state.clock().now();
    const BackendRestart policy = count_failure(state, now);
    const std::string what = was_ready ? fmt::format("desktop backend stopped running: {}", how)
                                       : fmt::format("desktop backend could not start: {} before it was ready", how);
    if (const auto retry = policy.retry_at()) {
        base::log::warn(kLogTarget, "{}; starting it again in {}s", what,
                        std::chrono::ceil<std::chrono::seconds>(*retry - now).count());
    } else {
        base::log::error(kLogTarget, "{}; automatic restarts are paused after {} failures in a row", what,
                         policy.failures());
    }
}

// A ready line of the process: health, readiness reports and the endpoint.
void handle_ready_line(const ProcessWatch& watch, const DesktopBackendReadyLine& line) {
    DesktopBackendState& state = *watch.state;
    auto process = state.child.lock();
    if (!watch.is_current(*process)) {
        return;
    }
    if (watch.expected_build && line.build != watch.expected_build) {
        watch.live_build_failed(fmt::format("sidecar reported build {}", line.build.value_or("none")));
        return;
    }
    if (line.core_ready) {
        state.restart_policy.lock()->mark_ready(state.clock().now());
        watch.ready->store(true);
        if (auto live = state.live_runtime()) {
            if (watch.expected_build) {
                live->sidecar_ready(*watch.expected_build);
            } else {
                live->bundled_sidecar_ready();
            }
        }
    }
    if (const auto& endpoint = line.published_endpoint()) {
        state.published_endpoint.set(*endpoint);
        state.endpoint_changed.notify_all();
    }
}

void handle_end_of_output(const ProcessWatch& watch) {
    DesktopBackendState& state = *watch.state;
    bool owned = false;
    {
        auto process = state.child.lock();
        if (watch.owns_record(*process)) {
            owned = true;
            state.published_endpoint.set(std::nullopt);
            state.restart_policy.lock()->output_ended(state.clock().now());
        }
    }
    state.endpoint_changed.notify_all();
    if (watch.expected_build && owned && !watch.ready->load() && !state.is_shutting_down()) {
        watch.live_build_failed("sidecar exited before Core was ready");
    }
}

void read_standard_output(const ProcessWatch& watch, base::UniqueFd pipe) {
    const std::size_t cap = watch.state->settings().max_line_bytes;
    OutputLines lines(std::move(pipe), cap);
    OutputLog log(base::log::Level::info, "standard output", watch.state->clock());
    while (auto line = lines.next()) {
        if (line->cut) {
            log.note(fmt::format("skipped an output line longer than {} bytes", cap));
            continue;
        }
        // A line that is not UTF-8 is shown as well as it can be and never read as a ready
        // line; the reading goes on, so the pipe keeps draining and later lines still count.
        if (!base::text::is_valid_utf8(line->text)) {
            const std::string shown = base::text::from_utf8_lossy(line->text);
            if (const auto trimmed = trim_output_line(shown); !trimmed.empty()) {
                log.line(trimmed);
            }
            continue;
        }
        const std::string_view trimmed = trim_output_line(line->text);
        if (trimmed.empty()) {
            continue;
        }
        const auto record = read_ready_line(trimmed);
        if (!record || !record->is_ready()) {
            log.line(trimmed);
            continue;
        }
        handle_ready_line(watch, *record);
    }
    handle_end_of_output(watch);
}

void read_standard_error(const ProcessWatch& watch, base::UniqueFd pipe) {
    OutputLines lines(std::move(pipe), watch.state->settings().max_line_bytes);
    {
        OutputLog log(base::log::Level::warn, "standard error", watch.state->clock());
        while (auto line = lines.next()) {
            // A line cut at the cap may end inside a character; what was kept is still worth
            // showing. Whole lines that are not UTF-8 are skipped.
            std::string text = std::move(line->text);
            if (!base::text::is_valid_utf8(text)) {
                if (!line->cut) {
                    continue;
                }
                text = base::text::from_utf8_lossy(text);
            }
            const std::string trimmed(base::text::trim(text));
            if (trimmed.empty()) {
                continue;
            }
            log.line(trimmed);
            auto process = watch.state->child.lock();
            if (watch.owns_record(*process)) {
                watch.state->remember_stderr(trimmed);
            }
        }
    }
    {
        auto reading = watch.state->stderr_reading.lock();
        if (*reading == watch.pid) {
            reading->reset();
        }
    }
    watch.state->endpoint_changed.notify_all();
}

// Waits, without reaping, for the process to end, then retires it at once if it is still the
// recorded one: the death is noticed when it happens, not at the next demand.
void watch_exit(const ProcessWatch& watch) {
    // A failed wait means the process is no child of ours any more: whoever reaped it also
    // cleared it from the record, which the check below finds.
    (void)base::wait_for_end_unreaped(watch.pid);
    {
        auto process = watch.state->child.lock();
        if (!watch.is_current(*process) || !(*process)->has_ended()) {
            return;
        }
        retire_ended_process(*watch.state, *process);
    }
    watch.state->endpoint_changed.notify_all();
}

// After the process ended, its last standard-error lines may still be on their way to the
// tail. Waits for the reader to reach the end of the stream, but not for long: a process the
// sidecar started may hold the stream open.
void let_standard_error_drain(DesktopBackendState& state) {
    using std::chrono::steady_clock;
    const auto deadline = steady_clock::now() + std::chrono::milliseconds(250);
    for (;;) {
        const auto ticket = state.endpoint_changed.prepare();
        const auto now = steady_clock::now();
        if (!state.stderr_reading.get() || now >= deadline) {
            return;
        }
        state.endpoint_changed.wait_for(ticket, deadline - now);
    }
}

void watch_readiness(const ProcessWatch& watch) {
    DesktopBackendState& state = *watch.state;
    base::sleep_for(state.clock(), state.settings().readiness_timeout);
    bool current = false;
    {
        auto process = state.child.lock();
        current = watch.is_current(*process);
    }
    if (current && !watch.ready->load()) {
        watch.live_build_failed("Core was not ready within 30s");
    }
}

// The threads of a new process. Fails with the system's reason when one cannot start;
// the process is then killed, and the threads already running find it gone.
base::Status start_process_threads(const ProcessWatch& watch, base::UniqueFd stdout_pipe,
                                   base::UniqueFd stderr_pipe) {
    std::vector<std::pair<std::string, std::function<void()>>> threads;
    threads.emplace_back("sidecar-exit", [watch] { watch_exit(watch); });
    if (watch.expected_build) {
        threads.emplace_back("sidecar-watchdog", [watch] { watch_readiness(watch); });
    }
    threads.emplace_back("sidecar-stdout", [watch, pipe = std::make_shared<base::UniqueFd>(std::move(stdout_pipe))] {
        read_standard_output(watch, std::move(*pipe));
    });
    threads.emplace_back("sidecar-stderr", [watch, pipe = std::make_shared<base::UniqueFd>(std::move(stderr_pipe))] {
        read_standard_error(watch, std::move(*pipe));
    });
    for (auto& [name, body] : threads) {
        auto thread = base::start_thread(name, std::move(body));
        if (!thread) {
            return base::fail(fmt::format("failed to spawn thread: {}", thread.error()));
        }
        thread->detach();
    }
    return {};
}

}  // namespace

base::Status ensure_desktop_backend_started_with(const std::shared_ptr<DesktopBackendState>& state,
                                                 const SpawnOperation& spawn) {
    if (state->is_shutting_down()) {
        return {};
    }
    auto process = state->child.lock();
    // A stop that came between the first look and the lock must still win: no process may be
    // started after it.
    if (state->is_shutting_down()) {
        return {};
    }
    const auto now = state->clock().now();
    if (process->has_value()) {
        if (!(*process)->has_ended()) {
            state->restart_policy.lock()->reset_if_stable(now);
            return {};
        }
        retire_ended_process(*state, *process);
    }
    if (auto allowed = state->restart_policy.lock()->check(now); !allowed) {
        return allowed;
    }
    // From here the tail is the next process's: the readers of the one retired last keep
    // their lines out of it.
    state->retired.set(std::nullopt);
    state->stderr_tail.lock()->clear();

    auto child = spawn(*state);
    if (!child) {
        count_failure(*state, state->clock().now());
        return base::fail(child.error());
    }
    ProcessWatch watch{.state = state, .pid = child->pid(), .expected_build = state->live_build.get()};
    SidecarProcess started(child->pid(), watch.ready);
    if (!child->stdout_pipe || !child->stderr_pipe) {
        started.finish();
        return base::fail(!child->stdout_pipe ? "failed to capture desktop backend stdout"
                                              : "failed to capture desktop backend stderr");
    }

    state->stderr_reading.set(watch.pid);
    if (auto threads = start_process_threads(watch, std::move(child->stdout_pipe), std::move(child->stderr_pipe));
        !threads) {
        started.finish();
        state->stderr_reading.set(std::nullopt);
        count_failure(*state, state->clock().now());
        return threads;
    }
    *process = started;
    return {};
}

base::Result<std::string> wait_for_desktop_backend_endpoint(DesktopBackendState& state,
                                                            std::chrono::steady_clock::duration timeout) {
    using std::chrono::steady_clock;
    constexpr auto kRecheck = std::chrono::milliseconds(500);
    const auto deadline = steady_clock::now() + timeout;
    for (;;) {
        const auto ticket = state.endpoint_changed.prepare();
        if (auto endpoint = state.current_endpoint()) {
            return std::move(*endpoint);
        }
        if (state.child_exited()) {
            let_standard_error_drain(state);
            return base::fail(state.exited_before_endpoint_message());
        }
        const auto now = steady_clock::now();
        if (now >= deadline) {
            return base::fail("desktop backend endpoint not ready");
        }
        state.endpoint_changed.wait_for(ticket, std::min<steady_clock::duration>(kRecheck, deadline - now));
    }
}

base::Result<std::string> get_desktop_backend_endpoint(DesktopBackendState& state,
                                                       const std::function<base::Status()>& ensure_started) {
    if (auto started = ensure_started(); !started) {
        return base::fail(std::move(started.error()));
    }
    return wait_for_desktop_backend_endpoint(state, kEndpointTimeout);
}

}  // namespace backend
