#pragma once
// One-shot channels: a sender hands at most one value (or one error) to a single waiting
// receiver. This is how a task waits for work done elsewhere (on the main thread, on the
// blocking pool, in a completion callback) without shared state of its own:
//
//   auto [sender, receiver] = base::make_one_shot<int>();
//   hand_over(std::move(sender));                       // someday: sender.send(42)
//   base::Result<int> value = receiver.wait_for(8s);    // 42, "timed out" or "cancelled"
//
// The first delivery wins; later ones are dropped. When every copy of the sender is gone
// without a delivery, the receiver sees "cancelled" at once instead of waiting out its
// time-out. Once the receiver has given up (time-out, or it was destroyed), a late value is
// dropped on the sending thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/clock.h"
#include "base/result.h"

namespace base {

// The exact texts a waiter receives; callers pass them on unchanged.
inline constexpr const char* kTimedOut = "timed out";
inline constexpr const char* kCancelled = "cancelled";

namespace detail {

// `void` channels carry std::monostate inside, so one implementation serves both.
template <class T>
using OneShotStored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class T>
struct OneShotState {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<std::expected<OneShotStored<T>, std::string>> outcome;
    std::size_t senders = 1;
    bool delivered = false;      // the first delivery happened (the outcome may be taken since)
    bool receiver_gone = false;  // the receiver gave up or was destroyed

    // Stores the first outcome while someone still listens. The rejected outcome is handed
    // back so the caller destroys it outside the lock.
    bool deliver(std::expected<OneShotStored<T>, std::string>& outcome_in) {
        std::lock_guard lock(mutex);
        if (delivered || receiver_gone) {
            return false;
        }
        delivered = true;
        outcome.emplace(std::move(outcome_in));
        ready.notify_all();
        return true;
    }
};

}  // namespace detail

template <class T>
class OneShotReceiver;
template <class T>
struct OneShot;
template <class T>
OneShot<T> make_one_shot();

// The sending side. Copies share the one slot (for work where two callbacks may each deliver,
// whichever comes first); the channel closes when the last copy is destroyed.
template <class T>
class OneShotSender {
public:
    using Stored = detail::OneShotStored<T>;

    OneShotSender(const OneShotSender& other) : state_(other.state_) { add_sender(); }
    OneShotSender& operator=(const OneShotSender& other) {
        if (this != &other) {
            release();
            state_ = other.state_;
            add_sender();
        }
        return *this;
    }
    OneShotSender(OneShotSender&& other) noexcept : state_(std::move(other.state_)) {}
    OneShotSender& operator=(OneShotSender&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~OneShotSender() { release(); }

    // Delivers `value` if it is the first delivery and the receiver still waits; otherwise the
    // value is dropped. Returns whether it was delivered. Never blocks beyond a short lock.
    bool send(Stored value) const {
        std::expected<Stored, std::string> outcome(std::move(value));
        return state_ && state_->deliver(outcome);
    }
    bool send() const requires std::is_void_v<T> { return send(Stored{}); }

    // Delivers an error in place of the value, under the same first-delivery rule.
    bool fail(std::string message) const {
        std::expected<Stored, std::string> outcome = base::fail(std::move(message));
        return state_ && state_->deliver(outcome);
    }

    // Whether a delivery could still be received: nothing delivered yet and the receiver is
    // still waiting. Lets the sending side skip work nobody will see.
    bool is_open() const {
        if (!state_) {
            return false;
        }
        std::lock_guard lock(state_->mutex);
        return !state_->delivered && !state_->receiver_gone;
    }

private:
    explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state)
        : state_(std::move(state)) {}
    template <class U>
    friend OneShot<U> make_one_shot();

    void add_sender() {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    void release() {
        if (!state_) {
            return;
        }
        {
            std::lock_guard lock(state_->mutex);
            if (--state_->senders == 0) {
                state_->ready.notify_all();
            }
        }
        state_.reset();
    }

    std::shared_ptr<detail::OneShotState<T>> state_;
};

// The receiving side: move-only, waited on once.
template <class T>
class OneShotReceiver {
public:
    OneShotReceiver(OneShotReceiver&&) noexcept = default;
    OneShotReceiver& operator=(OneShotReceiver&& other) noexcept {
        if (this != &other) {
            give_up();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    OneShotReceiver(const OneShotReceiver&) = delete;
    OneShotReceiver& operator=(const OneShotReceiver&) = delete;
    ~OneShotReceiver() { give_up(); }

    // Waits up to `timeout` for the outcome: the value, the sender's error, "cancelled" when
    // every sender is gone without a delivery, or "timed out". The receiver is spent
    // afterwards: a later delivery is dropped and a second wait answers "cancelled".
    Result<T> wait_for(std::chrono::steady_clock::duration timeout) {
        return wait_until(deadline_after(std::chrono::steady_clock::now(), timeout));
    }

    Result<T> wait_until(std::chrono::steady_clock::time_point deadline) {
        if (!state_) {
            return fail(kCancelled);
        }
        std::unique_lock lock(state_->mutex);
        const bool settled =
            state_->ready.wait_until(lock, deadline, [this] { return settled_locked(); });
        return take_locked(lock, settled);
    }

    // Waits with no deadline, for work that is known to finish (a blocking-pool job).
    Result<T> wait() {
        if (!state_) {
            return fail(kCancelled);
        }
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [this] { return settled_locked(); });
        return take_locked(lock, true);
    }

private:
    explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state)
        : state_(std::move(state)) {}
    template <class U>
    friend OneShot<U> make_one_shot();

    bool settled_locked() const {
        return state_->outcome.has_value() || state_->senders == 0 || state_->delivered;
    }

    Result<T> take_locked(std::unique_lock<std::mutex>& lock, bool settled) {
        auto outcome = std::exchange(state_->outcome, std::nullopt);
        state_->receiver_gone = true;
        lock.unlock();
        state_.reset();
        if (outcome) {
            if (!*outcome) {
                return fail(std::move(outcome->error()));
            }
            if constexpr (std::is_void_v<T>) {
                return {};
            } else {
                return std::move(**outcome);
            }
        }
        return fail(settled ? kCancelled : kTimedOut);
    }

    void give_up() {
        if (!state_) {
            return;
        }
        std::optional<std::expected<detail::OneShotStored<T>, std::string>> unclaimed;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_gone = true;
            unclaimed = std::exchange(state_->outcome, std::nullopt);
        }
        state_.reset();
    }

    std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
struct OneShot {
    OneShotSender<T> sender;
    OneShotReceiver<T> receiver;
};

template <class T>
OneShot<T> make_one_shot() {
    auto state = std::make_shared<detail::OneShotState<T>>();
    return OneShot<T>{OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace base
