#pragma once
// Events to the application's pages for holders that may outlive them: reader threads, queued
// callbacks, records kept until the process ends. The relay forwards to the pages until
// release(), then drops every event. It never owns the pages, so a holder of the relay can never
// be the one that destroys them: the pages go where the program lets go of them, on the main
// thread.
//
//   auto events = std::make_shared<shell::EventRelay>(pages);   // handed to every holder
//   ...
//   events->release();   // at the end of the run, before the pages are destroyed
//   pages.reset();       // the last reference: the web views go here

#include <memory>
#include <shared_mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/events.h"

namespace shell {

class EventRelay final : public EventEmitter {
public:
    explicit EventRelay(std::weak_ptr<EventEmitter> target) : target_(std::move(target)) {}

    // Any thread. Dropped once released, or when the target is gone; emit_to then fails with
    // "the application's pages are gone", and otherwise answers what the target answers.
    void emit(std::string event, nlohmann::ordered_json payload) override;
    void emit_then(std::string event, nlohmann::ordered_json payload, std::function<void()> taken) override;
    base::Status emit_to(std::string window_label, std::string event, nlohmann::ordered_json payload) override;

    // Waits for events being forwarded right now; after it returns nothing reaches the target
    // through this relay any more, and no other thread holds the target through it. Any thread.
    void release();

private:
    // Shared while an event is forwarded (the target is held only for that moment), exclusive
    // to release: the target is never held by a forwarding thread once release has returned.
    std::shared_mutex mutex_;
    std::weak_ptr<EventEmitter> target_;
};

}  // namespace shell
