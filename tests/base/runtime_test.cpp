/*
 * Checks a thread pool that has a fixed number of workers for ordinary tasks and a growing set of
 * threads for blocking ones, from spawning to shutdown. The fixture owns the runtime and a hook
 * that records the failures of tasks; a test calls start first, spawns callables and waits on the
 * returned tasks with a time limit. Latches, promises and a manual clock set the order of events
 * between threads. Whatever a task captures by reference has to outlive that task.
 */
#include "base/runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/panic.h"
#include "support/eventually.h"
#include "support/manual_clock.h"

namespace {

using namespace std::chrono_literals;
using ::testing::Optional;

class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_hook_ = base::take_panic_hook();
        base::set_panic_hook([this](const base::PanicInfo& info) {
            std::lock_guard lock(mutex_);
            reports_.push_back(info);
        });
    }
    void TearDown() override {
        runtime_.reset();  // every task ends before the hook goes back
        base::set_panic_hook(std::move(saved_hook_));
    }

    // Creates the runtime and keeps it in the fixture; the reference is valid until runtime_ is
    // reset. Failure is thrown, because the ASSERT macros need a function returning void, and the
    // test framework reports the exception as a test failure.
    base::Runtime& start(std::size_t workers, std::chrono::milliseconds keep_alive = 10s) {
        auto created = base::Runtime::create({.name = "test",
                                              .workers = workers,
                                              .max_blocking_threads = 64,
                                              .blocking_keep_alive = keep_alive});
        if (!created) {
            throw std::runtime_error(created.error());
        }
        runtime_ = std::move(*created);
        return *runtime_;
    }

    // Tasks fail on the runtime's threads, so the list is copied under the same lock the hook
    // takes.
    std::vector<base::PanicInfo> reports() {
        std::lock_guard lock(mutex_);
        return reports_;
    }

    std::unique_ptr<base::Runtime> runtime_;

private:
    base::PanicHook saved_hook_;
    std::mutex mutex_;
    std::vector<base::PanicInfo> reports_;
};

TEST_F(RuntimeTest, TasksOnDifferentWorkersRunAtTheSameTime) {
    auto& runtime = start(3);
    // Each task waits for the other two: they only finish if all three run at once.
    std::latch all_running(3);
    std::vector<base::Task<int>> tasks;
    for (int i = 0; i < 3; ++i) {
        tasks.push_back(runtime.spawn("meet", [&all_running, i] {
            all_running.arrive_and_wait();
            return i;
        }));
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(tasks[static_cast<std::size_t>(i)].wait_for(support::kGenerousWait), i);
    }
    auto unnamed = runtime.spawn([] {});
    EXPECT_TRUE(unnamed.wait_for(support::kGenerousWait));
}

TEST_F(RuntimeTest, BlockingPoolGrowsBeyondTheWorkersAndShrinksWhenIdle) {
    // With one worker, eight jobs that all wait for each other can finish only if eight blocking
    // threads exist at once. The keep-alive of 1 ms then lets those threads end soon after.
    auto& runtime = start(1, 1ms);
    constexpr int kJobs = 8;
    std::latch all_running(kJobs);
    std::vector<base::Task<void>> jobs;
    for (int i = 0; i < kJobs; ++i) {
        jobs.push_back(runtime.spawn_blocking([&all_running] { all_running.arrive_and_wait(); }));
    }
    for (auto& job : jobs) {
        EXPECT_TRUE(job.wait_for(support::kGenerousWait));
    }
    // Idle threads end by themselves and nothing announces it, so the count is polled, 6000 times
    // 10 ms or about a minute at most.
    for (int polls = 0; runtime.blocking_threads() > 0 && polls < 6000; ++polls) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(runtime.blocking_threads(), 0U);
    EXPECT_EQ(runtime.worker_threads(), 1U);
}

TEST_F(RuntimeTest, FailingTaskIsReportedAndItsWorkerGoesOn) {
    auto& runtime = start(1);
    // The place is passed in explicitly so that its line can be compared: a standard exception
    // carries none, and the report then names where the task was spawned.
    const auto spawned_at = std::source_location::current();
    auto failing = runtime.spawn(
        "install", [] { throw std::runtime_error("disk full"); }, spawned_at);
    EXPECT_EQ(failing.wait_for(support::kGenerousWait).error(), "task 'install' failed: disk full");
    // A thrown int has no text, so the error stops after "failed" with no colon.
    auto failing_blocking = runtime.spawn_blocking([]() -> int { throw 42; });
    EXPECT_EQ(failing_blocking.wait_for(support::kGenerousWait).error(), "task 'blocking' failed");

    // The only worker has to run this task, which proves that it survived the earlier exception.
    auto next = runtime.spawn("after", [] { return 1; });
    EXPECT_EQ(next.wait_for(support::kGenerousWait), 1);
    EXPECT_EQ(runtime.worker_threads(), 1U);

    // The second task was spawned only after the first had been waited for, which keeps the two
    // reports in order.
    const auto seen = reports();
    ASSERT_EQ(seen.size(), 2U);
    EXPECT_EQ(seen[0].line, spawned_at.line());
    EXPECT_THAT(seen[0].message, Optional(std::string("disk full")));
}

TEST_F(RuntimeTest, ShutdownFinishesRunningTasksAndCancelsQueuedOnes) {
    auto& runtime = start(1);
    std::promise<void> started;
    std::promise<void> release;
    auto running = runtime.spawn("running", [&started, gate = release.get_future().share()] {
        started.set_value();
        gate.wait();
        return 1;
    });
    // The single worker is held by the first task, so this one cannot start.
    auto queued = runtime.spawn("queued", [] { return 2; });
    // Shutdown must not begin before the first task runs, or that task could itself still be
    // queued and be cancelled.
    started.get_future().wait();

    // Shutdown waits for the running task, so it needs a thread of its own; called here, it would
    // never let the test reach the release below.
    std::jthread stopper([&runtime] { runtime.shutdown(); });
    // The cancelled task is answered while the running one is still held, so its caller need not
    // wait for the whole shutdown.
    EXPECT_EQ(queued.wait_for(support::kGenerousWait).error(), "cancelled");
    EXPECT_TRUE(runtime.stop_token().stop_requested());
    release.set_value();
    EXPECT_EQ(running.wait_for(support::kGenerousWait), 1);
    stopper.join();

    EXPECT_EQ(runtime.worker_threads(), 0U);
    EXPECT_EQ(runtime.spawn("late", [] { return 3; }).wait_for(support::kGenerousWait).error(),
              "the runtime has shut down");
    EXPECT_EQ(runtime.spawn_blocking([] {}).wait_for(support::kGenerousWait).error(),
              "the runtime has shut down");
    // The refusal is known when spawning returns, before anything waits for the task.
    EXPECT_EQ(queued.refusal(), std::nullopt) << "taken, then cancelled";
    EXPECT_THAT(runtime.spawn_blocking([] {}).refusal(), Optional(std::string("the runtime has shut down")));
}

TEST_F(RuntimeTest, ShutdownFromInsideATaskDoesNotWaitForItself) {
    auto& runtime = start(2);
    // The task runs on one of the workers being stopped; if shutdown waited for that worker too,
    // neither could ever finish.
    auto task = runtime.spawn("stopper", [&runtime] {
        runtime.shutdown();
        return 7;
    });
    EXPECT_EQ(task.wait_for(support::kGenerousWait), 7);
    runtime_.reset();  // waits for the stopping worker to end
}

// The shape of the program's periodic loops: a first wait, then a pass and a long wait, for
// as long as the runtime lives. With a manual clock the waits take no real time.
TEST_F(RuntimeTest, PeriodicLoopRunsByTheClockAndEndsAtShutdown) {
    auto& runtime = start(1);
    support::ManualClock clock;
    std::atomic<int> passes{0};
    auto loop = runtime.spawn_blocking([&clock, &passes, stop = runtime.stop_token()] {
        // sleep_for returns false when the stop token ends the wait, so a shutdown during the
        // first wait leaves without a single pass.
        if (!base::sleep_for(clock, 45s, stop)) {
            return;
        }
        do {
            ++passes;
        } while (base::sleep_for(clock, 600s, stop));
    });

    // The clock may be moved only once the loop is asleep; moved earlier, the time would pass
    // before the wait had begun.
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    // After 44 of the 45 seconds the loop must still sleep; the one second added next completes
    // the wait.
    clock.advance(44s);
    EXPECT_EQ(clock.sleepers(), 1U);
    EXPECT_EQ(passes.load(), 0);
    clock.advance(1s);
    // Pass 1 follows the 45 s wait, and each advance by 600 s starts the next, so passes fall at
    // 45, 645, 1245 and 1845 s on the clock. The advance in the last round brings on the fourth.
    for (int pass = 1; pass <= 3; ++pass) {
        // Each wake-up leads to one pass and a new 600 s sleep.
        for (int polls = 0; passes.load() < pass && polls < 6000; ++polls) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(clock.wait_for_sleepers(1));
        EXPECT_EQ(passes.load(), pass);
        clock.advance(600s);
    }
    // A sleeper here means that pass 4 is over. The shutdown then breaks off the sleep without
    // another pass, so the count stays at 4.
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    runtime.shutdown();
    EXPECT_TRUE(loop.wait_for(support::kGenerousWait));
    EXPECT_EQ(passes.load(), 4);
}

TEST(DefaultRuntime, IsSharedAndRunsTasks) {
    // Comparing addresses shows that both calls return the same runtime, not equal copies.
    EXPECT_EQ(&base::runtime(), &base::runtime());
    EXPECT_GE(base::runtime().worker_threads(), 4U);
    EXPECT_EQ(base::runtime().spawn("default", [] { return 5; }).wait_for(support::kGenerousWait),
              5);
}

}  // namespace
