#pragma once
// Handing one value from a completion handler on the main thread to the task that waits for it.
//
//   auto list = browser_profile::on_main<Records>(10s, [&](base::OneShotSender<Records> sender) {
//       auto slot = std::make_shared<browser_profile::Once<Records>>(std::move(sender));
//       fetch_records([slot](Records records) { slot->send(std::move(records)); });
//   });
//
// A Once delivers at most one value: WebKit may call a completion more than once, or two
// completions may race, and only the first counts. A Once dropped without a delivery closes
// its channel, so the waiter learns "cancelled" at once instead of waiting out its time-out.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/oneshot.h"
#include "base/result.h"
#include "shell/main_thread.h"

namespace browser_profile {

template <class T>
class Once {
public:
    explicit Once(base::OneShotSender<T> sender) : slot_(std::make_unique<Slot>()) {
        slot_->sender.emplace(std::move(sender));
    }

    // Delivers `value` if no earlier call did; later values, and one nobody waits for any more
    // (the waiter timed out), are dropped. Callable from any thread.
    void send(typename base::OneShotSender<T>::Stored value) const {
        if (auto sender = take()) {
            sender->send(std::move(value));
        }
    }
    void send() const requires std::is_void_v<T> { send(typename base::OneShotSender<T>::Stored{}); }

private:
    struct Slot {
        std::mutex mutex;
        std::optional<base::OneShotSender<T>> sender;
    };

    // The sender leaves the slot under the lock and is used after it, so a send never holds
    // the lock while it wakes the waiter.
    std::optional<base::OneShotSender<T>> take() const {
        if (!slot_) {
            return std::nullopt;  // moved from
        }
        std::lock_guard lock(slot_->mutex);
        return std::exchange(slot_->sender, std::nullopt);
    }

    std::unique_ptr<Slot> slot_;
};

// Runs `f(sender)` once on the main thread (it must not block there) and waits up to `timeout`
// for the value that `f`, or a completion it starts, sends. Fails with "timed out", with
// "cancelled" when every sender went without a delivery, or with the window shell's text when
// the main thread takes no more work. Neither `f` nor its completions are stopped by a time-out:
// a late value is dropped.
template <class T, class Fn>
requires std::is_invocable_v<Fn&, base::OneShotSender<T>>
base::Result<T> on_main(std::chrono::steady_clock::duration timeout, Fn f) {
    return shell::on_main<T>(std::move(f), timeout);
}

}  // namespace browser_profile
