#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "browser/once.h"
#include "support/eventually.h"

namespace browser_profile {
namespace {

using namespace std::chrono_literals;

// The test thread is the main thread and runs a GLib loop on the default context, as the
// window shell does; a worker thread plays the command task that waits.
class OnMainTest : public ::testing::Test {
protected:
    void SetUp() override { shell::set_main_thread(); }
    void TearDown() override {
        shell::mark_main_loop_ended();
        drain();
        shell::set_main_thread();
    }

    // Runs what was posted to the main thread until `done` holds.
    template <class Done>
    static void run_until(Done done) {
        for (int turns = 0; !done() && turns < 60000; ++turns) {
            if (!g_main_context_iteration(nullptr, FALSE)) {
                std::this_thread::sleep_for(1ms);
            }
        }
        ASSERT_TRUE(done()) << "the waiting side never finished";
    }

    static void drain() {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }
};

TEST_F(OnMainTest, TheFirstOfTwoCompletionsIsTheAnswer) {
    std::atomic<bool> finished{false};
    base::Result<std::string> outcome;
    bool ran_on_main = false;
    std::jthread task([&] {
        outcome = on_main<std::string>(
            support::kGenerousWait, [&](base::OneShotSender<std::string> sender) {
                ran_on_main = shell::is_main_thread();
                // Two handlers share the slot, as a record fetch and a removal may; both answer
                // later.
                auto slot = std::make_shared<Once<std::string>>(std::move(sender));
                ASSERT_TRUE(shell::post_to_main([slot] { slot->send("records"); }));
                ASSERT_TRUE(shell::post_to_main([slot] { slot->send("removed"); }));
            });
        finished = true;
    });
    run_until([&] { return finished.load(); });
    task.join();
    EXPECT_TRUE(ran_on_main);
    EXPECT_EQ(outcome, "records");
}

TEST_F(OnMainTest, ACompletionThatEndsWithoutAnswerCancelsAtOnce) {
    std::atomic<bool> finished{false};
    base::Result<void> outcome;
    std::jthread task([&] {
        outcome = on_main<void>(support::kGenerousWait, [](base::OneShotSender<void> sender) {
            auto slot = std::make_shared<Once<void>>(std::move(sender));
            // The handler is dropped without being called.
            ASSERT_TRUE(shell::post_to_main([slot] {}));
        });
        finished = true;
    });
    run_until([&] { return finished.load(); });
    task.join();
    // Without the closed channel the task would have waited the full minute for "timed out".
    EXPECT_EQ(outcome.error(), "cancelled");
}

TEST_F(OnMainTest, AValueAfterTheTimeOutIsDroppedQuietly) {
    bool sent = false;
    base::Result<int> outcome;
    std::jthread task([&] {
        outcome = on_main<int>(20ms, [&sent](base::OneShotSender<int> sender) {
            Once<int>(std::move(sender)).send(7);
            sent = true;
        });
    });
    task.join();  // the main thread is busy meanwhile: it does not run its loop
    EXPECT_EQ(outcome.error(), "timed out");

    // The closure is not withdrawn: it still runs, and its late value goes nowhere.
    drain();
    EXPECT_TRUE(sent);
}

TEST_F(OnMainTest, AnEndedMainLoopRefusesTheCall) {
    shell::mark_main_loop_ended();
    bool ran = false;
    base::Result<int> outcome;
    std::jthread task([&] {
        outcome = on_main<int>(support::kGenerousWait, [&ran](base::OneShotSender<int> sender) {
            ran = true;
            sender.send(1);
        });
    });
    task.join();
    EXPECT_EQ(outcome.error(), "the main loop has ended");
    drain();
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace browser_profile
