/*
 * Checks jittered with fixed fractions, so each expected duration is exact, and samples
 * random_unit separately for its range and spread.
 */
#include "base/jitter.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <set>

#include <gtest/gtest.h>

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(Jittered, ScalesBetweenFourFifthsAndSixFifthsOfTheBase) {
    struct Case {
        double r;
        std::chrono::nanoseconds expected;
    };
    // The fraction is clamped to 0..1 and gives a factor of 0.8 + 0.4 * r: 0.25 yields 0.9 * 600s
    // = 540s, and NaN takes the low end.
    const Case cases[] = {
        {-3.0, 480s}, {0.0, 480s}, {0.5, 600s}, {1.0, 720s}, {7.0, 720s}, {0.25, 540s},
        {std::numeric_limits<double>::quiet_NaN(), 480s},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(jittered(600s, c.r), c.expected) << c.r;
    }
    EXPECT_EQ(jittered(1500ms, 0.5), 1500ms);
    EXPECT_EQ(jittered(0s, 0.9), 0s);
}

TEST(RandomUnit, StaysBelowOneAndVaries) {
    std::set<double> seen;
    for (int i = 0; i < 10000; ++i) {
        const double value = random_unit();
        ASSERT_GE(value, 0.0);
        ASSERT_LT(value, 1.0);
        seen.insert(value);
    }
    // At most nine repeats in 10000 draws pass.
    EXPECT_GT(seen.size(), 9990u);
}

}  // namespace
}  // namespace base
