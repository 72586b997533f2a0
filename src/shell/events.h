#pragma once
// Events from the program to its pages. Portable, so that subsystems can emit without knowing
// the window shell; the shell's implementation delivers on the thread that owns the pages.
// Payloads keep their keys in the order the emitter wrote them, and the page receives them so.

#include <functional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace shell {

class EventEmitter {
public:
    EventEmitter() = default;
    EventEmitter(const EventEmitter&) = delete;
    EventEmitter& operator=(const EventEmitter&) = delete;
    virtual ~EventEmitter() = default;

    // To every application web view that listens to `event`. Callable from any thread.
    virtual void emit(std::string event, nlohmann::ordered_json payload) = 0;
    // Like emit; `taken` runs once every listening page has run its listeners for the event, or
    // once the event is dropped: on any thread, possibly before this returns. A producer that
    // waits for it keeps what is on its way to the pages bounded by what they take.
    virtual void emit_then(std::string event, nlohmann::ordered_json payload, std::function<void()> taken) {
        emit(std::move(event), std::move(payload));
        taken();
    }
    // To the listening web views of the window labelled `window_label` only. Any thread. Fails
    // with the reason when there is no window with that label or the event cannot be handed to
    // the thread that delivers it; a window that closes before the delivery misses the event.
    virtual base::Status emit_to(std::string window_label, std::string event, nlohmann::ordered_json payload) = 0;
};

}  // namespace shell
