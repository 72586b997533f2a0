/*
 * notify_all() advances a counter that waits compare with their ticket, while notify_one() leaves
 * a single permit for one wait to take.
 */
#include "base/notifier.h"

#include "base/clock.h"

namespace base {

Notifier::Ticket Notifier::prepare() const {
    std::lock_guard lock(mutex_);
    return Ticket{generation_};
}

void Notifier::notify_all() {
    {
        std::lock_guard lock(mutex_);
        ++generation_;
    }
    changed_.notify_all();
}

void Notifier::notify_one() {
    {
        std::lock_guard lock(mutex_);
        permit_ = true;
    }
    changed_.notify_one();
}

bool Notifier::wait_for(Ticket ticket, std::chrono::steady_clock::duration timeout) {
    std::unique_lock lock(mutex_);
    const bool woken =
        changed_.wait_until(lock, deadline_after(std::chrono::steady_clock::now(), timeout),
                            [&] { return generation_ != ticket.generation || permit_; });
    // If the counter moved too, the permit stays for another wait: ticket 4 against counter 5
    // returns true and leaves it set.
    if (woken && generation_ == ticket.generation) {
        permit_ = false;  // this wait took the single kept wake-up
    }
    return woken;
}

}  // namespace base
