/*
 * Checks when run_keep_alive makes its demands, using a manual clock so that seconds pass without
 * real waiting. The loop runs in a second thread, and a test waits until the clock reports one
 * sleeper before it first moves time or asks for a stop; otherwise time could move before the loop
 * had begun to wait. Where demands are counted, the counter is atomic because the loop's thread
 * writes it while the test's thread reads it.
 */
#include "backend/keep_alive.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "support/manual_clock.h"

namespace {

using namespace std::chrono_literals;

TEST(KeepAlive, DemandsTheSidecarEveryPeriodUntilTheBackendStops) {
    support::ManualClock clock;
    backend::DesktopBackendState state(backend::SupervisionSettings{.clock = &clock});
    std::atomic<int> demands{0};
    std::thread loop([&] {
        backend::run_keep_alive(state, [&]() -> base::Status {
            // A failing pass is logged and the loop goes on.
            return ++demands % 2 == 0 ? base::Status{} : base::fail("not yet");
        });
    });

    for (int pass = 1; pass <= 3; ++pass) {
        ASSERT_TRUE(clock.wait_for_sleepers(1));
        clock.advance(4s);
        EXPECT_EQ(demands.load(), pass - 1) << "no demand before the period is over";
        clock.advance(1s);
        // The demand runs on the loop's thread, so the count is read after the loop has gone back
        // to sleep, when the pass is over.
        ASSERT_TRUE(clock.wait_for_sleepers(1));
        EXPECT_EQ(demands.load(), pass);
    }

    state.stop();
    clock.advance(5s);
    loop.join();
    EXPECT_EQ(demands.load(), 3) << "no demand once the backend is stopping";
}

TEST(KeepAlive, EndsWhenAskedToInTheMiddleOfItsSleep) {
    support::ManualClock clock;
    backend::DesktopBackendState state(backend::SupervisionSettings{.clock = &clock});
    std::stop_source stop;
    std::thread loop([&] { backend::run_keep_alive(state, [] { return base::Status{}; }, stop.get_token()); });
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    stop.request_stop();
    loop.join();
}

TEST(KeepAlive, MakesARequestedDemandAtItsTimeAndNoPassBeforeIt) {
    support::ManualClock clock;
    backend::DesktopBackendState state(backend::SupervisionSettings{.clock = &clock});
    std::atomic<int> demands{0};
    // The jthread is declared after the state and the counter, so its destructor asks for the stop
    // and joins before they go, even when an assertion returns early.
    std::jthread loop([&](std::stop_token stop) {
        backend::run_keep_alive(state, [&] { ++demands; return base::Status{}; }, stop);
    });
    ASSERT_TRUE(clock.wait_for_sleepers(1));

    // Sooner than the next pass: the demand comes at the requested time.
    state.restart_demand.request(clock.now() + 2s);
    clock.advance(2s);
    ASSERT_TRUE(support::eventually([&] { return demands.load() == 1; }));

    // Later than several passes: those are left out, as they would only meet the back-off.
    state.restart_demand.request(clock.now() + 30s);
    // Five steps of 5 s reach 25 s after the request; the sixth, below, reaches the requested 30
    // s.
    for (int pass = 0; pass < 5; ++pass) {
        clock.advance(5s);
        EXPECT_EQ(demands.load(), 1);
    }
    clock.advance(5s);
    ASSERT_TRUE(support::eventually([&] { return demands.load() == 2; }));
    EXPECT_FALSE(state.restart_demand.requested()) << "the request was used up";

    // Then the passes resume.
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(5s);
    EXPECT_TRUE(support::eventually([&] { return demands.load() == 3; }));
}

}  // namespace
