#pragma once
// A send-once slot: the first value sent to it is handed on, later ones are dropped, from any
// thread. It sits between a piece of work that may answer more than once (WebKit may call a
// completion twice, a completion may race a time-out) and the one place the answer goes:
//
//   auto slot = std::make_shared<base::SendOnce<Records>>(std::move(sender));
//   fetch_records([slot](Records records) { slot->send(std::move(records)); });
//
// The answer goes into a one-shot channel, or to a function (a call's responder, say). A slot
// destroyed without a value tells so at once instead of leaving its reader to wait: a channel
// is closed ("cancelled"), and a function is handed the value given for that case.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/oneshot.h"

namespace base {

template <class T>
class SendOnce {
public:
    using Stored = detail::OneShotStored<T>;
    using Deliver = std::move_only_function<void(Stored)>;

    // Hands the first value to `deliver`; a slot destroyed without one hands it `unsent`, when
    // given.
    explicit SendOnce(Deliver deliver, std::optional<Stored> unsent = std::nullopt)
        : slot_(std::make_unique<Slot>()) {
        slot_->deliver = std::move(deliver);
        slot_->unsent = std::move(unsent);
    }
    // Sends into a one-shot channel, which a slot destroyed without a value closes.
    explicit SendOnce(OneShotSender<T> sender)
        : SendOnce([sender = std::move(sender)](Stored value) { sender.send(std::move(value)); }) {}

    SendOnce(SendOnce&&) noexcept = default;
    SendOnce& operator=(SendOnce&&) = delete;
    SendOnce(const SendOnce&) = delete;
    SendOnce& operator=(const SendOnce&) = delete;

    ~SendOnce() {
        if (slot_ && slot_->unsent) {
            send(std::move(*slot_->unsent));
        }
    }

    // Hands `value` on if no earlier call did; true when it did. Callable from any thread.
    bool send(Stored value) const {
        auto deliver = take();
        if (!deliver) {
            return false;
        }
        deliver(std::move(value));
        return true;
    }
    bool send() const requires std::is_void_v<T> { return send(Stored{}); }

private:
    struct Slot {
        std::mutex mutex;
        Deliver deliver;
        std::optional<Stored> unsent;
    };

    // The function leaves the slot under the lock and is called after it, so a send never holds
    // the lock while it hands the value on.
    Deliver take() const {
        if (!slot_) {
            return nullptr;  // moved from
        }
        std::lock_guard lock(slot_->mutex);
        return std::exchange(slot_->deliver, nullptr);
    }

    std::unique_ptr<Slot> slot_;
};

}  // namespace base
