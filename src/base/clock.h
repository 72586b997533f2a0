#pragma once
// Time as the program's waiting loops see it. Loops take a Clock so tests can run a "600 s"
// wait in microseconds with a manual clock (tests/support/manual_clock.h); the program uses real_clock().
// Waits take a std::stop_token so a loop can be asked to end in the middle of a sleep.

#include <chrono>
#include <stop_token>
#include <utility>

namespace base {

class Clock {
public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;

    Clock() = default;
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;
    virtual ~Clock() = default;

    // Monotonic: never goes back, unaffected by changes of the wall-clock time.
    virtual TimePoint now() const = 0;

    // Blocks until `deadline` by this clock, or until `stop` is requested, whichever comes
    // first. Returns true when the deadline was reached, false when the stop came first (also
    // when it was already requested on entry).
    virtual bool sleep_until(TimePoint deadline, std::stop_token stop) = 0;
};

// `from + duration`, held at the ends of the clock's range instead of overflowing, so a caller
// may pass "forever" as Duration::max().
inline Clock::TimePoint deadline_after(Clock::TimePoint from, Clock::Duration duration) {
    if (duration > Clock::Duration::zero() && from > Clock::TimePoint::max() - duration) {
        return Clock::TimePoint::max();
    }
    if (duration < Clock::Duration::zero() && from < Clock::TimePoint::min() - duration) {
        return Clock::TimePoint::min();
    }
    return from + duration;
}

// The steady clock of the system. Shared by the whole process; safe from any thread.
Clock& real_clock();

// Sleeps `duration` by `clock`; false when stopped early. A zero or negative duration returns
// at once (true unless stop was already requested).
inline bool sleep_for(Clock& clock, Clock::Duration duration, std::stop_token stop = {}) {
    return clock.sleep_until(deadline_after(clock.now(), duration), std::move(stop));
}

}  // namespace base
