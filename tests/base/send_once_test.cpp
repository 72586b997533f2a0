/*
 * Checks that a SendOnce slot hands over at most one value, either to the receiver of a one-shot
 * channel or to a callback. The tests build a slot, send through it, drop it or move it, and then
 * look at what came out at the other end. A wait of 60s is only an upper bound: the value or the
 * closed channel should end it long before.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>
#include <thread>

#include "base/send_once.h"

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(SendOnce, TheFirstValueWinsAndLaterOnesAreDropped) {
    auto [sender, receiver] = make_one_shot<std::string>();
    const auto slot = std::make_shared<SendOnce<std::string>>(std::move(sender));
    slot->send("first");
    slot->send("second");
    EXPECT_EQ(receiver.wait_for(60s), "first");
}

TEST(SendOnce, RacingCompletionsDeliverExactlyOnce) {
    auto [sender, receiver] = make_one_shot<int>();
    auto slot = std::make_shared<SendOnce<int>>(std::move(sender));
    {
        // A jthread joins in its destructor, so leaving this block means all eight sends have
        // returned before the receiver is asked.
        std::vector<std::jthread> completions;
        for (int i = 0; i < 8; ++i) {
            completions.emplace_back([slot, i] { slot->send(i); });
        }
    }
    const auto value = receiver.wait_for(60s);
    ASSERT_TRUE(value.has_value());
    // The scheduler decides which thread wins, so only the range of the sent indices, 0 to 7, can
    // be checked.
    EXPECT_GE(*value, 0);
    EXPECT_LT(*value, 8);
}

TEST(SendOnce, ADroppedSlotCancelsTheWaitAtOnce) {
    auto [sender, receiver] = make_one_shot<void>();
    {
        const SendOnce<void> slot(std::move(sender));
    }
    // Without the closed channel this would wait out the minute and say "timed out".
    EXPECT_EQ(receiver.wait_for(60s).error(), "cancelled");
}

TEST(SendOnce, AValueAfterTheTimeOutIsDropped) {
    auto [sender, receiver] = make_one_shot<std::string>();
    const SendOnce<std::string> slot(std::move(sender));
    EXPECT_EQ(receiver.wait_for(1ms).error(), "timed out");
    slot.send("late");  // nobody listens: dropped without a trace
    slot.send("later");
}

TEST(SendOnce, AMovedSlotStillDeliversOnce) {
    auto [sender, receiver] = make_one_shot<void>();
    SendOnce<void> first(std::move(sender));
    const SendOnce<void> second(std::move(first));
    second.send();
    EXPECT_TRUE(receiver.wait_for(60s).has_value());
}

TEST(SendOnce, AFunctionGetsTheFirstValueOnly) {
    std::vector<std::string> got;
    {
        const SendOnce<std::string> slot([&got](std::string value) { got.push_back(std::move(value)); },
                                         std::string("never sent"));
        EXPECT_TRUE(slot.send("first"));
        EXPECT_FALSE(slot.send("second"));
    }
    EXPECT_EQ(got, std::vector<std::string>{"first"});
}

TEST(SendOnce, AFunctionsSlotDroppedUnsentHandsOnItsValueForThatCase) {
    // Declared outside the block because the slot's destructor still calls the lambda, which
    // writes here; the check must follow the block for the same reason.
    std::vector<std::string> got;
    {
        const SendOnce<std::string> slot([&got](std::string value) { got.push_back(std::move(value)); },
                                         std::string("cancelled"));
    }
    EXPECT_EQ(got, std::vector<std::string>{"cancelled"});
}

}  // namespace
}  // namespace base
