/*
 * Checks that a Once around a one-shot sender delivers at most one value, however many callers
 * send. The receiver's wait ends in one of three ways: with the value, with "cancelled" when the
 * slot is gone, or with "timed out".
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "browser/once.h"

namespace browser_profile {
namespace {

using namespace std::chrono_literals;

TEST(Once, TheFirstValueWinsAndLaterOnesAreDropped) {
    auto [sender, receiver] = base::make_one_shot<std::string>();
    const auto slot = std::make_shared<Once<std::string>>(std::move(sender));
    slot->send("first");
    slot->send("second");
    EXPECT_EQ(receiver.wait_for(60s), "first");
}

TEST(Once, RacingCompletionsDeliverExactlyOnce) {
    auto [sender, receiver] = base::make_one_shot<int>();
    auto slot = std::make_shared<Once<int>>(std::move(sender));
    {
        // The threads are joined at the closing brace, so all eight sends are over before the wait
        // begins. Any of them may win, hence the range check.
        std::vector<std::jthread> completions;
        for (int i = 0; i < 8; ++i) {
            completions.emplace_back([slot, i] { slot->send(i); });
        }
    }
    const auto value = receiver.wait_for(60s);
    ASSERT_TRUE(value.has_value());
    EXPECT_GE(*value, 0);
    EXPECT_LT(*value, 8);
}

TEST(Once, ADroppedSlotCancelsTheWaitAtOnce) {
    auto [sender, receiver] = base::make_one_shot<void>();
    {
        // The slot owns the only sender, so leaving this block closes the channel.
        const Once<void> slot(std::move(sender));
    }
    // Without the closed channel this would wait out the minute and say "timed out".
    EXPECT_EQ(receiver.wait_for(60s).error(), "cancelled");
}

TEST(Once, AValueAfterTheTimeOutIsDropped) {
    auto [sender, receiver] = base::make_one_shot<std::string>();
    const Once<std::string> slot(std::move(sender));
    EXPECT_EQ(receiver.wait_for(1ms).error(), "timed out");
    slot.send("late");  // nobody listens: dropped without a trace
    slot.send("later");
}

TEST(Once, AMovedSlotStillDeliversOnce) {
    auto [sender, receiver] = base::make_one_shot<void>();
    Once<void> first(std::move(sender));
    // The sender moves along with the slot, so a send through the new one reaches the receiver
    // made for the old one.
    const Once<void> second(std::move(first));
    second.send();
    EXPECT_TRUE(receiver.wait_for(60s).has_value());
}

}  // namespace
}  // namespace browser_profile
