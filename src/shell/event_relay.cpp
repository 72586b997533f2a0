/*
 * Forwards events to a weakly held target: each call locks the weak pointer under a shared lock,
 * so several threads can forward at once, while release takes the lock exclusively and clears the
 * pointer.
 */
#include "shell/event_relay.h"

#include <mutex>
#include <utility>

namespace shell {

void EventRelay::emit(std::string event, nlohmann::ordered_json payload) {
    std::shared_lock lock(mutex_);
    if (const auto target = target_.lock()) {
        target->emit(std::move(event), std::move(payload));
    }
}

void EventRelay::emit_then(std::string event, nlohmann::ordered_json payload, std::function<void()> taken) {
    {
        std::shared_lock lock(mutex_);
        if (const auto target = target_.lock()) {
            target->emit_then(std::move(event), std::move(payload), std::move(taken));
            return;
        }
    }
    // Reached with the lock already given back, so a callback that calls release from here does
    // not wait on its own thread's shared hold.
    taken();
}

base::Status EventRelay::emit_to(std::string window_label, std::string event, nlohmann::ordered_json payload) {
    std::shared_lock lock(mutex_);
    if (const auto target = target_.lock()) {
        return target->emit_to(std::move(window_label), std::move(event), std::move(payload));
    }
    return base::fail("the application's pages are gone");
}

void EventRelay::release() {
    std::unique_lock lock(mutex_);
    target_.reset();
}

}  // namespace shell
