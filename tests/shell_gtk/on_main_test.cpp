#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/send_once.h"
#include "shell/answer_in_time.h"
#include "shell/main_thread.h"
#include "support/eventually.h"

namespace shell {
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
            [&](base::OneShotSender<std::string> sender) {
                ran_on_main = shell::is_main_thread();
                // Two handlers share the slot, as a record fetch and a removal may; both answer
                // later.
                auto slot = std::make_shared<base::SendOnce<std::string>>(std::move(sender));
                ASSERT_TRUE(shell::post_to_main([slot] { slot->send("records"); }));
                ASSERT_TRUE(shell::post_to_main([slot] { slot->send("removed"); }));
            },
            support::kGenerousWait);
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
        outcome = on_main<void>(
            [](base::OneShotSender<void> sender) {
                auto slot = std::make_shared<base::SendOnce<void>>(std::move(sender));
                // The handler is dropped without being called.
                ASSERT_TRUE(shell::post_to_main([slot] {}));
            },
            support::kGenerousWait);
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
        outcome = on_main<int>(
            [&sent](base::OneShotSender<int> sender) {
                base::SendOnce<int>(std::move(sender)).send(7);
                sent = true;
            },
            20ms);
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
        outcome = on_main<int>(
            [&ran](base::OneShotSender<int> sender) {
                ran = true;
                sender.send(1);
            },
            support::kGenerousWait);
    });
    task.join();
    EXPECT_EQ(outcome.error(), "the main loop has ended");
    drain();
    EXPECT_FALSE(ran);
}

// An answer in time, on the main thread alone: the work's answer, the timer's, or "cancelled"
// when the work lets its slot go, whichever comes first, once.
TEST_F(OnMainTest, AnAnswerInTimeIsTheFirstOfTheWorkAndItsTimer) {
    constexpr Silence kSilence{.timed_out = "too late", .cancelled = "dropped"};
    const auto answered = [](const std::shared_ptr<std::vector<base::Result<int>>>& answers) {
        return [answers](base::Result<int> answer) { answers->push_back(std::move(answer)); };
    };

    const auto by_work = std::make_shared<std::vector<base::Result<int>>>();
    {
        const auto slot = answer_in_time<int>(support::kGenerousWait, kSilence, answered(by_work));
        ASSERT_TRUE(post_to_main([slot] { slot->send(1); }));
        ASSERT_TRUE(post_to_main([slot] { slot->send(2); }));
    }
    run_until([&] { return !by_work->empty(); });
    drain();
    ASSERT_EQ(by_work->size(), 1U);
    EXPECT_EQ(by_work->front(), 1);

    // The work keeps its slot and never answers: the timer does, once its time has passed.
    const auto by_timer = std::make_shared<std::vector<base::Result<int>>>();
    const auto started = std::chrono::steady_clock::now();
    const auto kept = answer_in_time<int>(50ms, kSilence, answered(by_timer));
    run_until([&] { return !by_timer->empty(); });
    EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
    kept->send(3);  // late: dropped
    ASSERT_EQ(by_timer->size(), 1U);
    EXPECT_EQ(by_timer->front().error(), "too late");

    // The work lets its slot go unanswered: "cancelled" comes at once, not after the minute.
    const auto by_drop = std::make_shared<std::vector<base::Result<int>>>();
    {
        const auto slot = answer_in_time<int>(support::kGenerousWait, kSilence, answered(by_drop));
        ASSERT_TRUE(post_to_main([slot] {}));
    }
    run_until([&] { return !by_drop->empty(); });
    ASSERT_EQ(by_drop->size(), 1U);
    EXPECT_EQ(by_drop->front().error(), "dropped");
}

}  // namespace
}  // namespace shell
