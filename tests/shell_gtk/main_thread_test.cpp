#include "shell/main_thread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"

namespace {

using namespace std::chrono_literals;

// The test thread plays the main thread and runs a GLib loop on the default context, as the
// window shell does; no display is involved.
class MainThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        shell::set_main_thread();
        loop_ = g_main_loop_new(nullptr, FALSE);
    }
    void TearDown() override {
        shell::mark_main_loop_ended();
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_main_loop_unref(loop_);
        shell::set_main_thread();
    }

    // Runs the loop until a posted closure quits it; a stuck test fails instead of hanging.
    void run_loop() {
        const guint guard = g_timeout_add_seconds(
            60,
            [](gpointer loop) {
                ADD_FAILURE() << "the main loop was never quit";
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        g_main_loop_run(loop_);
        g_source_remove(guard);
    }

    void quit_from_worker() {
        ASSERT_TRUE(shell::post_to_main([loop = loop_] { g_main_loop_quit(loop); }));
    }

    static void wait_for_pending(std::size_t count) {
        for (int polls = 0; shell::pending_main_closures() < count && polls < 6000; ++polls) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(shell::pending_main_closures(), count);
    }

    GMainLoop* loop_ = nullptr;
};

TEST_F(MainThreadTest, WorkerGetsTheValueProducedOnTheMainThread) {
    EXPECT_TRUE(shell::is_main_thread());
    base::Result<bool> direct;
    base::Result<std::string> completed;
    bool worker_is_main = true;
    std::jthread worker([&] {
        worker_is_main = shell::is_main_thread();
        direct =
            shell::call_on_main([] { return shell::is_main_thread(); }, support::kGenerousWait);
        // The value may come later, from a completion the closure starts on the main thread.
        completed = shell::on_main<std::string>(
            [](base::OneShotSender<std::string> done) {
                ASSERT_TRUE(
                    shell::post_to_main([done = std::move(done)] { done.send("snapshot"); }));
            },
            support::kGenerousWait);
        quit_from_worker();
    });
    run_loop();
    worker.join();
    EXPECT_FALSE(worker_is_main);
    EXPECT_EQ(direct, true);
    EXPECT_EQ(completed, "snapshot");
}

TEST_F(MainThreadTest, PostedClosuresRunInOrder) {
    std::vector<int> order;
    std::jthread worker([&] {
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(shell::post_to_main([&order, i] { order.push_back(i); }));
        }
        quit_from_worker();
    });
    worker.join();
    run_loop();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(MainThreadTest, WaiterTimesOutWhileTheMainThreadIsBusyAndTheLateValueIsDropped) {
    bool ran = false;
    base::Result<int> outcome;
    std::jthread worker([&] {
        outcome = shell::call_on_main(
            [&ran] {
                ran = true;
                return 1;
            },
            20ms);
    });
    worker.join();  // the main thread is "busy" here: it does not run its loop
    EXPECT_EQ(outcome.error(), "timed out");

    // The closure is not withdrawn: it still runs once the loop gets to it.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_TRUE(ran);
}

TEST_F(MainThreadTest, QueuedClosureIsCancelledAtOnceWhenTheLoopEnds) {
    auto captured = std::make_shared<int>(0);
    bool ran = false;
    base::Result<int> outcome;
    const std::weak_ptr<int> watch = captured;
    std::jthread worker([&, captured] {
        outcome = shell::call_on_main(
            [&ran, captured] {
                ran = true;
                return *captured;
            },
            support::kGenerousWait);
    });
    captured.reset();
    wait_for_pending(1);
    EXPECT_EQ(shell::mark_main_loop_ended(), 1U);
    worker.join();
    EXPECT_EQ(outcome.error(), "cancelled");
    EXPECT_EQ(shell::pending_main_closures(), 0U);
    EXPECT_TRUE(watch.expired()) << "the dropped closure's captures must be released";

    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_FALSE(ran);
}

TEST_F(MainThreadTest, PostingAfterTheLoopEndedFailsAndReleasesTheClosure) {
    shell::mark_main_loop_ended();
    auto captured = std::make_shared<int>(0);
    const auto posted = shell::post_to_main([captured] {});
    EXPECT_EQ(posted.error(), "the main loop has ended");
    base::Result<int> outcome;
    std::jthread worker([&] {
        outcome = shell::call_on_main([captured] { return *captured; }, support::kGenerousWait);
    });
    worker.join();
    EXPECT_EQ(outcome.error(), "the main loop has ended");
    EXPECT_EQ(captured.use_count(), 1);

    shell::set_main_thread();  // a new loop accepts work again
    EXPECT_TRUE(shell::post_to_main([] {}));
}

TEST_F(MainThreadTest, OnTheMainThreadTheClosureRunsInlineAndNeverWaitsForItself) {
    EXPECT_EQ(shell::call_on_main([] { return 3; }, support::kGenerousWait), 3);
    EXPECT_TRUE(shell::call_on_main([] {}, support::kGenerousWait));

    // A value that would need the main loop to run cannot come while we hold the main thread.
    const auto deferred = shell::on_main<int>(
        [](base::OneShotSender<int> done) {
            ASSERT_TRUE(shell::post_to_main([done = std::move(done)] { done.send(4); }));
        },
        support::kGenerousWait);
    EXPECT_EQ(deferred.error(), "the main thread cannot wait for its own work");
}

}  // namespace
