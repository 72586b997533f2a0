#pragma once
// A clock that moves only when told to, for tests of loops that wait for minutes: a sleeper
// blocks until advance() carries the time past its deadline (or its stop is requested).
//
//   support::ManualClock clock;
//   start_loop(clock);                    // the loop calls sleep_for(clock, 600s, stop)
//   ASSERT_TRUE(clock.wait_for_sleepers(1));
//   clock.advance(600s);                  // the loop's next pass runs now

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

#include "base/clock.h"

namespace support {

class ManualClock final : public base::Clock {
public:
    explicit ManualClock(TimePoint start = TimePoint{} + std::chrono::hours(1)) : now_(start) {}

    TimePoint now() const override;
    bool sleep_until(TimePoint deadline, std::stop_token stop) override;

    // Moves the time forward (a negative step is ignored) and wakes exactly the sleepers whose
    // deadline is now reached; they stop counting as sleeping before advance() returns.
    void advance(Duration step);

    // How many sleepers are blocked now.
    std::size_t sleepers() const;

    // Waits (by real time, up to `real_timeout`) until at least `count` sleepers are blocked,
    // so a test advances only once the code under test has started its wait.
    bool wait_for_sleepers(std::size_t count,
                           std::chrono::milliseconds real_timeout = std::chrono::seconds(10)) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;
    TimePoint now_;
    std::uint64_t next_id_ = 0;
    std::map<std::uint64_t, TimePoint> sleeping_;  // id → deadline
};

}  // namespace support
