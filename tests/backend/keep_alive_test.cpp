#include "backend/keep_alive.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "base/manual_clock.h"

namespace {

using namespace std::chrono_literals;

TEST(KeepAlive, DemandsTheSidecarEveryPeriodUntilTheBackendStops) {
    base::ManualClock clock;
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
        ASSERT_TRUE(clock.wait_for_sleepers(1));
        EXPECT_EQ(demands.load(), pass);
    }

    state.stop();
    clock.advance(5s);
    loop.join();
    EXPECT_EQ(demands.load(), 3) << "no demand once the backend is stopping";
}

TEST(KeepAlive, EndsWhenAskedToInTheMiddleOfItsSleep) {
    base::ManualClock clock;
    backend::DesktopBackendState state(backend::SupervisionSettings{.clock = &clock});
    std::stop_source stop;
    std::thread loop([&] { backend::run_keep_alive(state, [] { return base::Status{}; }, stop.get_token()); });
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    stop.request_stop();
    loop.join();
}

}  // namespace
