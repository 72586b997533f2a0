#include "base/log_limiter.h"

#include <gtest/gtest.h>

#include "support/manual_clock.h"

namespace {

using namespace std::chrono_literals;

// Admits `count` records and tells how many were let through.
int admitted(base::LogLimiter& limiter, int count) {
    int passed = 0;
    for (int i = 0; i < count; ++i) {
        passed += limiter.admit().log ? 1 : 0;
    }
    return passed;
}

TEST(LogLimiter, LetsABurstThroughThenOneRecordPerInterval) {
    support::ManualClock clock;
    base::LogLimiter limiter(100ms, 5, clock);
    EXPECT_EQ(admitted(limiter, 1000), 5);

    clock.advance(250ms);  // two whole intervals; the half one counts towards the next
    EXPECT_EQ(admitted(limiter, 10), 2);
    clock.advance(50ms);
    EXPECT_EQ(admitted(limiter, 10), 1);

    // A long quiet spell fills the bucket, and no further.
    clock.advance(1h);
    EXPECT_EQ(admitted(limiter, 10), 5);
}

TEST(LogLimiter, HandsOverWhatWasHeldBackOnceWithTheNextRecordOrAtTheEnd) {
    support::ManualClock clock;
    base::LogLimiter limiter(1s, 1, clock);
    EXPECT_EQ(limiter.admit().skipped_before, 0u);
    for (int i = 0; i < 7; ++i) {
        EXPECT_FALSE(limiter.admit().log);
    }
    clock.advance(1s);
    const auto resumed = limiter.admit();
    EXPECT_TRUE(resumed.log);
    EXPECT_EQ(resumed.skipped_before, 7u);
    EXPECT_EQ(limiter.take_skipped(), 0u) << "counted once only";

    EXPECT_FALSE(limiter.admit().log);
    EXPECT_FALSE(limiter.admit().log);
    EXPECT_EQ(limiter.take_skipped(), 2u);
    clock.advance(1s);
    EXPECT_EQ(limiter.admit().skipped_before, 0u);
}

}  // namespace
