/*
 * Holds the shared record of the sidecar process and the two ways to end it: a lasting stop that
 * also bars new starts, and a kill that clears the way for another. Both empty the child slot
 * under its lock and withdraw the endpoint only after releasing it. The other methods read or
 * update single guarded fields, so two calls in a row do not form one consistent view.
 */
#include "backend/desktop_backend_state.h"

#include <signal.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.h"
#include "base/text.h"
#include "build_settings.h"

namespace backend {
namespace {

constexpr std::string_view kExitedBeforeEndpoint = "desktop backend exited before publishing its endpoint";

}  // namespace

std::string repair_hint() {
    return fmt::format("If this keeps happening, run in a terminal: curl -fsSL https://{}/repair/unix.sh | sh",
                       build_settings::maker_domain);
}

// The clock is read from the member because the parameter has already been moved from; members
// initialise in declaration order, so settings_ must stay declared before clock_. A clock passed
// in is not owned and must outlive this object.
DesktopBackendState::DesktopBackendState(SupervisionSettings settings)
    : settings_(std::move(settings)),
      clock_(settings_.clock != nullptr ? settings_.clock : &base::real_clock()) {}

DesktopBackendState::~DesktopBackendState() { stop(); }

std::optional<std::string> DesktopBackendState::current_endpoint() const {
    auto endpoint = published_endpoint.get();
    if (!endpoint || base::text::trim(*endpoint).empty()) {
        return std::nullopt;
    }
    // Only the blank test trims; the caller gets the text as published, surrounding spaces
    // included.
    return endpoint;
}

bool DesktopBackendState::child_exited() {
    auto process = child.lock();
    return !process->has_value() || (*process)->has_ended();
}

std::string DesktopBackendState::exited_before_endpoint_message() const {
    // Works on a copy, so the tail's lock is not held while the message is built.
    const auto lines = stderr_tail.get();
    if (lines.empty()) {
        return std::string(kExitedBeforeEndpoint);
    }
    return fmt::format("{}: {}. {}", kExitedBeforeEndpoint, fmt::join(lines, " | "), repair_hint());
}

void DesktopBackendState::remember_stderr(const std::string& line) {
    auto tail = stderr_tail.lock();
    while (tail->size() >= stderr_tail_lines) {
        tail->pop_front();
    }
    tail->push_back(line);
}

bool DesktopBackendState::is_shutting_down() const { return shutting_down.get(); }

std::optional<std::string> DesktopBackendState::hub_launch_secret() const { return launch_secret.get(); }

// Both hold the observer's lock while they call it, so the observer sees the secrets in the
// order they were made.
void DesktopBackendState::publish_launch_secret(const std::string& secret) {
    // The observer must not call this method or observe_launch_secret: the mutex is not recursive.
    const auto observer = launch_secret_observer.lock();
    launch_secret.set(secret);
    if (*observer) {
        (*observer)(secret);
    }
}

void DesktopBackendState::observe_launch_secret(std::function<void(const std::string&)> observer) {
    const auto held = launch_secret_observer.lock();
    *held = std::move(observer);
    if (const auto secret = hub_launch_secret(); secret && *held) {
        (*held)(*secret);
    }
}

void DesktopBackendState::stop() {
    // Set before waiting for the child lock, so whoever gets that lock afterwards can already see
    // the shutdown.
    shutting_down.set(true);
    {
        auto process = child.lock();
        if (process->has_value()) {
            // The default termination signal, to the sidecar's whole process group, and a short
            // wait for the sidecar to end on it. Whatever is left then, the sidecar included
            // when it ignored the signal, is killed, so nothing of it outlives the program.
            (*process)->signal(SIGTERM);
            // The child lock stays held through this wait, so child_exited and kill_child can
            // block for the whole grace period.
            if (!(*process)->wait_for_end(settings_.stop_grace)) {
                base::log::warn("desktop-backend", "desktop backend did not end within {:g}s of the termination signal; killing it",
                                std::chrono::duration<double>(settings_.stop_grace).count());
            }
            (*process)->finish();
            base::log::info("desktop-backend", "desktop backend stopped: {}", how_it_ended((*process)->exit_status()));
            process->reset();
        }
    }
    published_endpoint.set(std::nullopt);
}

void DesktopBackendState::cancel_stop() { shutting_down.set(false); }

void DesktopBackendState::kill_child() {
    {
        auto process = child.lock();
        if (process->has_value()) {
            (*process)->finish();
            process->reset();
        }
        // Eased while the child slot is still locked, so no thread can find the slot empty and the
        // old wait still in force.
        restart_policy.lock()->ease_after_kill();
    }
    published_endpoint.set(std::nullopt);
    endpoint_changed.notify_all();
}

}  // namespace backend
