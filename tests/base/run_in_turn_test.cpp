// Work queued behind a lock without a thread: it runs in its turn, and its caller hears of it
// exactly once, whether it ran, was refused or was dropped unrun.

#include "base/run_in_turn.h"

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/small_runtime.h"

namespace {

using namespace std::chrono_literals;

TEST(RunInTurn, RunsAfterTheHolderAndAnswersOnceTheLockIsPassedOn) {
    const auto pool = support::small_runtime();
    ASSERT_NE(pool, nullptr);
    base::AsyncMutex lock;
    std::optional<base::AsyncMutex::Guard> holder(lock.lock());

    std::atomic<bool> released{false};
    std::promise<base::Result<int>> answered;
    base::run_in_turn<int>(lock, *pool, [&released] { return released.load() ? 7 : -1; },
                           [&](base::Result<int> value) { answered.set_value(std::move(value)); });
    auto outcome = answered.get_future();

    released = true;
    holder.reset();
    ASSERT_EQ(outcome.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(outcome.get(), 7);
    EXPECT_TRUE(lock.try_lock().has_value()) << "passed on before answering";
}

TEST(RunInTurn, WorkDroppedUnrunIsAnsweredAndPassesTheTurnOn) {
    const auto pool = support::small_runtime();
    ASSERT_NE(pool, nullptr);
    // The pool's one thread is busy, so the work queues there once its turn comes.
    std::promise<void> release;
    std::promise<void> busy;
    auto blocker = pool->spawn_blocking([&busy, gate = release.get_future()] {
        busy.set_value();
        gate.wait();
    });
    busy.get_future().wait();

    base::AsyncMutex lock;
    std::promise<base::Result<int>> answered;
    bool ran = false;
    base::run_in_turn<int>(lock, *pool, [&ran] {
        ran = true;
        return 1;
    },
                           [&](base::Result<int> value) { answered.set_value(std::move(value)); });

    std::jthread stopper([&pool] { pool->shutdown(); });
    auto outcome = answered.get_future();
    ASSERT_EQ(outcome.wait_for(30s), std::future_status::ready);
    const auto dropped = outcome.get();
    ASSERT_FALSE(dropped.has_value());
    EXPECT_EQ(dropped.error(), "it stopped before it finished");
    release.set_value();
    stopper.join();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(lock.try_lock().has_value());

    // Once the pool is gone, the refusal itself is the answer.
    std::optional<base::Result<int>> refused;
    base::run_in_turn<int>(lock, *pool, [] { return 2; },
                           [&](base::Result<int> value) { refused = std::move(value); });
    ASSERT_TRUE(refused.has_value());
    ASSERT_FALSE(refused->has_value());
    EXPECT_EQ(refused->error(), "the runtime has shut down");
}

}  // namespace
