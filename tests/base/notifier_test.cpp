/*
 * Checks how tickets and wake-ups meet: prepare() takes a ticket, and wait_for() returns true once
 * a notification has come after it, or false when the time runs out. Waits expected to succeed get
 * a generous limit, those expected to fail just 1 ms.
 */
#include "base/notifier.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "support/eventually.h"

namespace {

using namespace std::chrono_literals;

TEST(Notifier, WakeUpAfterTheTicketIsNotLostEvenBeforeTheWait) {
    base::Notifier changed;
    const auto ticket = changed.prepare();
    changed.notify_all();
    EXPECT_TRUE(changed.wait_for(ticket, support::kGenerousWait));
    EXPECT_TRUE(changed.wait_for(ticket, support::kGenerousWait))
        << "the ticket stays behind the notification";

    // A ticket taken after the notification waits for the next one.
    EXPECT_FALSE(changed.wait_for(changed.prepare(), 1ms));
}

TEST(Notifier, NotifyAllWakesEveryWaiter) {
    base::Notifier changed;
    std::vector<std::future<bool>> waiters;
    for (int i = 0; i < 3; ++i) {
        // The ticket is taken here on the test's thread, before notify_all, so a waiter whose
        // thread starts late still sees the notification.
        waiters.push_back(std::async(std::launch::async, [&changed, ticket = changed.prepare()] {
            return changed.wait_for(ticket, support::kGenerousWait);
        }));
    }
    changed.notify_all();
    for (auto& waiter : waiters) {
        EXPECT_TRUE(waiter.get());
    }
}

TEST(Notifier, NotifyOneKeepsASingleWakeUpForTheNextWaiter) {
    base::Notifier changed;
    // Two calls with nobody waiting leave one stored wake-up, not two: the first wait uses it up
    // and the second times out.
    changed.notify_one();
    changed.notify_one();
    EXPECT_TRUE(changed.wait_for(changed.prepare(), support::kGenerousWait));
    EXPECT_FALSE(changed.wait_for(changed.prepare(), 1ms));

    auto waiter = std::async(std::launch::async, [&changed] {
        return changed.wait_for(changed.prepare(), support::kGenerousWait);
    });
    changed.notify_one();
    EXPECT_TRUE(waiter.get());
}

}  // namespace
