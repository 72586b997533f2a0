// Work on files, run off the caller's thread: one file's work and answers in the order asked,
// other files' work never waiting for it, and every caller answered once.

#include "base/file_order.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "support/eventually.h"
#include "support/small_runtime.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What the answers brought, in the order they came.
class Answers {
public:
    // Called from pool threads as well as by the test, hence the lock around the list.
    void add(std::string answer) {
        const std::lock_guard lock(mutex_);
        answers_.push_back(std::move(answer));
        changed_.notify_all();
    }
    // Returns a copy of all answers so far, which can be more than count. If they do not come
    // within 30 seconds it records a failure and returns what there is, so the caller still goes
    // on.
    std::vector<std::string> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(changed_.wait_for(lock, 30s, [&] { return answers_.size() >= count; }));
        return answers_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> answers_;
};

TEST(FileOrder, OneFilesWorkRunsOffTheCallersThreadInTheOrderAsked) {
    const auto pool = support::small_runtime(4);
    ASSERT_NE(pool, nullptr);
    const support::TempDir folder;
    const fs::path file = folder / "entry.json";
    const auto caller = std::this_thread::get_id();
    Answers answers;
    std::vector<std::string> expected;
    // All forty pieces of work are handed in without waiting for an answer, so the order has to
    // come from the queue of the file and not from the pace of this loop.
    for (int i = 0; i < 20; ++i) {
        const std::string text = "value " + std::to_string(i);
        base::run_in_file_order<base::Status>(
            file, *pool,
            [file, text, caller] {
                EXPECT_NE(std::this_thread::get_id(), caller);
                return base::write_file_atomic(file, text);
            },
            [&answers, text](base::Result<base::Status> written) {
                // Two layers can fail: the outer result says whether the work ran at all, the
                // inner status whether the write succeeded.
                answers.add(written && *written ? "wrote " + text : "failed");
            });
        // A read asked for after a write sees it.
        base::run_in_file_order<std::string>(
            file, *pool, [file] { return base::read_file(file).value_or("unreadable"); },
            [&answers](base::Result<std::string> read) { answers.add("read " + read.value_or("failed")); });
        // The expected list grows in the order of the calls: a write, then its read, for each
        // round.
        expected.push_back("wrote " + text);
        expected.push_back("read " + text);
    }
    EXPECT_EQ(answers.wait_for(expected.size()), expected);
    // The last turn passes on just after its answer; then nothing of the file is kept.
    EXPECT_TRUE(support::eventually([] { return base::file_work_turns().keys() == 0; }, 30s));
}

TEST(FileOrder, AnotherFilesWorkDoesNotWaitForAFileWhoseWorkIsHeldUp) {
    const auto pool = support::small_runtime(4);
    ASSERT_NE(pool, nullptr);
    std::promise<void> gate;
    Answers answers;
    // Sharing the future makes the lambda copyable, which capturing a plain std::future would not.
    // The work stays blocked until the gate is opened below, and the path serves only as a key,
    // since no file is touched.
    base::run_in_file_order<int>(
        "/slow/file", *pool, [opened = gate.get_future().share()] { opened.wait(); return 1; },
        [&answers](base::Result<int>) { answers.add("slow"); });
    // Same path as the blocked work, so this has to wait behind it although it could finish at
    // once.
    base::run_in_file_order<int>("/slow/file", *pool, [] { return 2; },
                                 [&answers](base::Result<int>) { answers.add("slow again"); });
    base::run_in_file_order<int>("/other/file", *pool, [] { return 3; },
                                 [&answers](base::Result<int>) { answers.add("other"); });
    // While the gate is closed neither answer for the slow file can arrive, so the first one must
    // be from the other file.
    EXPECT_EQ(answers.wait_for(1), std::vector<std::string>{"other"});
    // Reached even if the check above failed, as EXPECT does not leave the test, so the blocked
    // work is released in either case.
    gate.set_value();
    EXPECT_EQ(answers.wait_for(3), (std::vector<std::string>{"other", "slow", "slow again"}));
}

TEST(FileOrder, WorkThatCannotRunIsAnsweredWithTheReasonAndPassesTheTurnOn) {
    const auto pool = support::small_runtime();
    ASSERT_NE(pool, nullptr);
    // Shut down before anything is asked for, so each request below is refused.
    pool->shutdown();
    std::vector<std::string> answers;
    for (int i = 0; i < 2; ++i) {
        // Both rounds use the same path, so the second is answered only if the refused first one
        // gave up its turn.
        base::run_in_file_order<int>("/any/file", *pool, [] { return 1; }, [&answers](base::Result<int> value) {
            answers.push_back(value ? "ran" : value.error());
        });
    }
    // Read with neither lock nor wait: on a pool that has shut down, the answer must have come
    // before the call returns.
    EXPECT_EQ(answers, (std::vector<std::string>(2, "the runtime has shut down")));
    EXPECT_EQ(base::file_work_turns().keys(), 0U);
}

}  // namespace
