/*
 * Checks sleeping on a clock, both on one that moves only when a test advances it and on the real
 * one. A sleep returns true when its deadline is reached and false when a stop ends it first.
 * Tests run sleeps in async tasks, then advance the clock or request the stop and read the result.
 */
#include "base/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stop_token>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/manual_clock.h"

namespace {

using namespace std::chrono_literals;

// A wait of zero only polls, so a sleep that is still running is reported without blocking the
// test.
bool finished(const std::future<bool>& sleep) {
    return sleep.wait_for(0s) == std::future_status::ready;
}

TEST(ManualClock, AdvanceWakesExactlyTheSleepersWhoseDeadlinePassed) {
    support::ManualClock clock;
    const auto start = clock.now();
    std::vector<std::future<bool>> sleeps;
    for (const auto duration : {10s, 20s, 600s}) {
        sleeps.push_back(std::async(
            std::launch::async, [&clock, duration] { return base::sleep_for(clock, duration); }));
    }
    // The sleeps must be registered before the clock moves; one that started later would count its
    // duration from the advanced time and miss its wake-up.
    ASSERT_TRUE(clock.wait_for_sleepers(3));

    clock.advance(15s);
    EXPECT_EQ(clock.sleepers(), 2U);
    EXPECT_TRUE(sleeps[0].get());
    EXPECT_FALSE(finished(sleeps[1]));

    clock.advance(5s);  // exactly at the second deadline
    EXPECT_EQ(clock.sleepers(), 1U);
    EXPECT_TRUE(sleeps[1].get());

    clock.advance(-100s);  // time never goes back
    // The step back changed nothing, so the clock goes from 20 to 599 seconds, one short of the
    // last deadline.
    clock.advance(579s);
    EXPECT_EQ(clock.sleepers(), 1U);
    EXPECT_FALSE(finished(sleeps[2]));
    clock.advance(1s);
    EXPECT_TRUE(sleeps[2].get());
    EXPECT_EQ(clock.now() - start, 600s);
}

TEST(ManualClock, StopEndsTheSleepEarly) {
    support::ManualClock clock;
    std::stop_source stop;
    auto sleep = std::async(std::launch::async,
                            [&] { return base::sleep_for(clock, 600s, stop.get_token()); });
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    stop.request_stop();
    EXPECT_FALSE(sleep.get());
    EXPECT_EQ(clock.sleepers(), 0U);
}

TEST(Sleep, ReturnsAtOnceForPastDeadlinesAndRequestedStops) {
    support::ManualClock manual;
    base::Clock* const clocks[] = {&manual, &base::real_clock()};
    for (base::Clock* clock : clocks) {
        std::stop_source stopped;
        stopped.request_stop();
        EXPECT_TRUE(base::sleep_for(*clock, 0s));
        EXPECT_TRUE(base::sleep_for(*clock, -5s));
        EXPECT_FALSE(base::sleep_for(*clock, 1h, stopped.get_token()));
        // "Forever" is a valid duration, not an overflow.
        EXPECT_FALSE(base::sleep_for(*clock, base::Clock::Duration::max(), stopped.get_token()));
    }
}

TEST(Sleep, StopInterruptsARealSleep) {
    std::stop_source stop;
    auto sleep = std::async(std::launch::async, [&] {
        return base::sleep_for(base::real_clock(), base::Clock::Duration::max(), stop.get_token());
    });
    EXPECT_EQ(sleep.wait_for(20ms), std::future_status::timeout) << "a sleep of forever ended";
    stop.request_stop();
    ASSERT_EQ(sleep.wait_for(support::kGenerousWait), std::future_status::ready);
    EXPECT_FALSE(sleep.get());
    EXPECT_TRUE(base::sleep_for(base::real_clock(), 1ms));
}

}  // namespace
