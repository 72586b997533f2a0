#pragma once
// A wake-up signal for waiters that re-read shared state after each wake-up. It stores no
// value; to miss no wake-up, take a ticket BEFORE reading the state, then wait with it:
//
//   for (;;) {
//       const auto ticket = changed.prepare();
//       if (auto value = read_state()) return *value;
//       changed.wait_for(ticket, 500ms);
//   }
//
// A notify_all() after prepare() makes the wait return at once, even if it came before the
// wait started.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace base {

class Notifier {
public:
    struct Ticket {
        std::uint64_t generation = 0;
    };

    Notifier() = default;
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    Ticket prepare() const;

    // Wakes every waiter whose ticket was taken before this call.
    void notify_all();

    // Wakes one waiter; when none waits, the next wait returns at once. At most one such
    // wake-up is kept.
    void notify_one();

    // Waits until a notify_all() after `ticket`, or a notify_one() wake-up, or `timeout`.
    // Returns whether it was woken.
    bool wait_for(Ticket ticket, std::chrono::steady_clock::duration timeout);

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t generation_ = 0;
    bool permit_ = false;
};

}  // namespace base
