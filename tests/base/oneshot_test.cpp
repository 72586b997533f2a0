/*
 * Exercises a channel that carries one outcome from any copy of a sender to one receiver. The
 * outcome is a value, an error from the sender, cancelled when the last sender goes without
 * delivering, or timed out. The first of these settles the channel: later deliveries return false
 * and keep nothing. Shared pointers serve as payloads to show, through their use count, when the
 * channel lets go of a value.
 */
#include "base/oneshot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "support/eventually.h"

namespace {

using namespace std::chrono_literals;

TEST(OneShot, WaiterReceivesTheValueSentFromAnotherThread) {
    auto [sender, receiver] = base::make_one_shot<std::string>();
    std::jthread producer([sender = std::move(sender)] { EXPECT_TRUE(sender.send("ready")); });
    EXPECT_EQ(receiver.wait_for(support::kGenerousWait), "ready");
}

TEST(OneShot, WaiterSeesTheSendersErrorOrCancellationOrTimeOut) {
    {
        auto [sender, receiver] = base::make_one_shot<int>();
        sender.fail("capture failed");
        EXPECT_EQ(receiver.wait_for(support::kGenerousWait),
                  base::Result<int>(base::fail("capture failed")));
    }
    {
        // Without a delivery, dropping the sender answers at once instead of at the deadline.
        auto [sender, receiver] = base::make_one_shot<int>();
        // The thread does nothing; the sender it owns is destroyed along with the thread's
        // function, and that is what answers the waiter.
        std::jthread dropper([doomed = std::move(sender)] {});
        // The longest duration there is: added to the current time it would overflow, so the wait
        // must cope with a limit that cannot be turned into a plain deadline.
        EXPECT_EQ(receiver.wait_for(std::chrono::steady_clock::duration::max()),
                  base::Result<int>(base::fail("cancelled")));
    }
    {
        auto [sender, receiver] = base::make_one_shot<int>();
        EXPECT_EQ(receiver.wait_for(1ms), base::Result<int>(base::fail("timed out")));
        // Giving up closes the channel, so a sender can find out that its work is no longer
        // wanted.
        EXPECT_FALSE(sender.is_open());
    }
    {
        auto [sender, receiver] = base::make_one_shot<void>();
        EXPECT_TRUE(sender.send());
        EXPECT_TRUE(receiver.wait_for(support::kGenerousWait));
        // A receiver is spent after its wait.
        EXPECT_EQ(receiver.wait_for(support::kGenerousWait), base::Status(base::fail("cancelled")));
    }
}

TEST(OneShot, FirstDeliveryWinsAndLaterOnesAreReportedAsDropped) {
    auto [sender, receiver] = base::make_one_shot<int>();
    const auto copy = sender;
    EXPECT_TRUE(sender.is_open());
    EXPECT_TRUE(copy.send(1));
    EXPECT_FALSE(sender.send(2));
    EXPECT_FALSE(sender.fail("too late"));
    EXPECT_FALSE(sender.is_open());
    EXPECT_EQ(receiver.wait_for(support::kGenerousWait), 1);
}

TEST(OneShot, ChannelStaysOpenUntilTheLastSenderCopyGoes) {
    auto [sender, receiver] = base::make_one_shot<int>();
    // The copy is the last sender left once the moved one has gone, so resetting it is what ends
    // the wait.
    auto copy = std::make_unique<base::OneShotSender<int>>(sender);
    { auto first = std::move(sender); }
    auto outcome = std::make_unique<base::Result<int>>();
    std::jthread waiter([&] { *outcome = receiver.wait_for(support::kGenerousWait); });
    copy.reset();
    // The outcome is written on the waiter's thread, so it may be read only after the join.
    waiter.join();
    EXPECT_EQ(*outcome, base::Result<int>(base::fail("cancelled")));
}

TEST(OneShot, ValueArrivingAfterTheWaiterGaveUpIsDroppedBySender) {
    auto payload = std::make_shared<int>(5);
    // A receiver that timed out and one that was destroyed must look the same to the sender.
    for (const bool receiver_destroyed : {false, true}) {
        auto [sender, receiver] = base::make_one_shot<std::shared_ptr<int>>();
        if (receiver_destroyed) {
            auto gone = std::move(receiver);
        } else {
            EXPECT_EQ(receiver.wait_for(0ms).error(), "timed out");
        }
        EXPECT_FALSE(sender.send(payload));
        EXPECT_EQ(payload.use_count(), 1) << "the late value must not be kept";
    }
}

TEST(OneShot, UnreceivedValueIsReleasedWithTheReceiver) {
    auto payload = std::make_shared<int>(5);
    auto [sender, receiver] = base::make_one_shot<std::shared_ptr<int>>();
    EXPECT_TRUE(sender.send(payload));
    // One reference is held here and one by the value waiting in the channel; the second must go
    // with the receiver, although the sender still exists.
    EXPECT_EQ(payload.use_count(), 2);
    { auto gone = std::move(receiver); }
    EXPECT_EQ(payload.use_count(), 1);
}

}  // namespace
