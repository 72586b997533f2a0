/*
 * Keeps a settable time and a map of blocked sleepers under one mutex, with one condition variable
 * for every waiter. A sleeper records its deadline and waits until its entry is gone; advance()
 * moves the time, removes the due entries and wakes everyone to recheck.
 */
#include "support/manual_clock.h"

#include <iterator>

namespace support {

ManualClock::TimePoint ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

bool ManualClock::sleep_until(TimePoint deadline, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (stop.stop_requested()) {
        return false;
    }
    if (deadline <= now_) {
        return true;
    }
    const std::uint64_t id = next_id_++;
    sleeping_.emplace(id, deadline);
    // Wakes wait_for_sleepers(), whose count has just grown.
    changed_.notify_all();
    // advance() removes the entry when the deadline passes; only a stop leaves it in place.
    changed_.wait(lock, stop, [&] { return !sleeping_.contains(id); });
    // Must be read before the erase below, after which the entry is gone either way. A deadline
    // reached wins over a stop that arrives at the same time.
    const bool reached = !sleeping_.contains(id);
    sleeping_.erase(id);
    changed_.notify_all();
    return reached;
}

void ManualClock::advance(Duration step) {
    std::lock_guard lock(mutex_);
    if (step > Duration::zero()) {
        now_ += step;
    }
    for (auto entry = sleeping_.begin(); entry != sleeping_.end();) {
        entry = entry->second <= now_ ? sleeping_.erase(entry) : std::next(entry);
    }
    changed_.notify_all();
}

std::size_t ManualClock::sleepers() const {
    std::lock_guard lock(mutex_);
    return sleeping_.size();
}

bool ManualClock::wait_for_sleepers(std::size_t count,
                                    std::chrono::milliseconds real_timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, real_timeout, [&] { return sleeping_.size() >= count; });
}

}  // namespace support
