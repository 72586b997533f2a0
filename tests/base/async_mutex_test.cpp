/*
 * Checks that a lock with a queue serves its waiters in arrival order, whether they block a thread
 * or leave a continuation, and that try_lock is refused while the lock is held. Each test takes
 * the lock first, lines waiters up one by one with the help of the waiting count, then drops the
 * guard and looks at who ran.
 */
#include "base/async_mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Gives up after 6000 polls of a millisecond or more each, so a waiter that never queues fails the
// test instead of hanging it. The last check asks for the exact count, so a surplus waiter fails
// too.
void wait_until_waiting(const base::AsyncMutex& mutex, std::size_t count) {
    for (int polls = 0; mutex.waiting() < count && polls < 6000; ++polls) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(mutex.waiting(), count);
}

TEST(AsyncMutex, ServesWaitersInTheOrderTheyArrived) {
    base::AsyncMutex check_lock;
    std::mutex order_mutex;
    std::vector<int> order;
    std::vector<std::jthread> checks;
    {
        auto held = check_lock.lock();
        for (int i = 0; i < 5; ++i) {
            checks.emplace_back([&, i] {
                auto guard = check_lock.lock();
                std::lock_guard record(order_mutex);
                order.push_back(i);
            });
            // The next one starts only once this one is queued.
            wait_until_waiting(check_lock, static_cast<std::size_t>(i) + 1);
        }
    }
    // Destroying the jthreads joins them, so order is complete and can be read without
    // order_mutex.
    checks.clear();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(check_lock.waiting(), 0U);
}

TEST(AsyncMutex, TryLockSucceedsOnlyWhenFreeAndNobodyQueues) {
    base::AsyncMutex check_lock;
    auto first = check_lock.try_lock();
    ASSERT_TRUE(first);
    EXPECT_FALSE(check_lock.try_lock());

    std::jthread queued([&] { auto guard = check_lock.lock(); });
    wait_until_waiting(check_lock, 1);
    // The guard left in first is empty after the move, so resetting it must not unlock. The lock
    // goes free only when released is destroyed, and that lets the queued thread finish.
    auto moved = std::move(*first);
    first.reset();
    EXPECT_FALSE(check_lock.try_lock()) << "moving the guard keeps the lock";
    { auto released = std::move(moved); }
    queued.join();

    auto again = check_lock.try_lock();
    EXPECT_TRUE(again);
}

TEST(AsyncMutex, AsynchronousWaitersTakeTheirTurnWithoutAThread) {
    base::AsyncMutex check_lock;
    std::vector<std::string> order;
    std::optional<base::AsyncMutex::Guard> kept;

    // Free: the continuation runs at once, here.
    check_lock.lock_async([&](base::AsyncMutex::Guard turn) {
        order.push_back("first");
        // Storing the guard outlives the continuation, so the lock stays held and later callers
        // have to queue.
        kept.emplace(std::move(turn));
    });
    ASSERT_EQ(order, std::vector<std::string>{"first"});

    // Held: the caller returns at once and the continuation waits in line, behind a waiter
    // that blocks its thread and ahead of a later one.
    std::jthread blocked([&] {
        auto turn = check_lock.lock();
        order.push_back("blocking");
    });
    wait_until_waiting(check_lock, 1);
    std::thread::id ran_on;
    check_lock.lock_async([&](base::AsyncMutex::Guard) {
        order.push_back("second async");
        ran_on = std::this_thread::get_id();
    });  // dropping the guard passes the turn on at once
    check_lock.lock_async([&](base::AsyncMutex::Guard) { order.push_back("third async"); });
    EXPECT_EQ(check_lock.waiting(), 3U);

    // The release starts a chain: the blocked thread gets its turn, and dropping its guard runs
    // both remaining continuations on that thread. Joining it is therefore enough before order and
    // ran_on are read.
    kept.reset();
    blocked.join();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "blocking", "second async", "third async"}));
    EXPECT_NE(ran_on, std::this_thread::get_id()) << "run by the thread that released the lock";
    EXPECT_EQ(check_lock.waiting(), 0U);
    EXPECT_TRUE(check_lock.try_lock());
}

}  // namespace
