/*
 * Exercises the thread wrapper: naming, joining, detaching, stack size, and what becomes of an
 * exception or panic inside a thread. The fixture swaps in a panic hook that records the report
 * together with the name of the thread it ran on. Tests start a thread, join it, and only then
 * read the reports or the locals that the body wrote by reference, since the join is what orders
 * those accesses.
 */
#include "base/thread.h"

#include <pthread.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/panic.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Optional;

struct Report {
    base::PanicInfo info;
    std::string thread_name;
};

class ThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = base::take_panic_hook();
        // The hook captures the fixture, so TearDown has to replace it before the fixture is
        // destroyed. It runs on the failing thread, hence the lock and the thread name taken here.
        base::set_panic_hook([this](const base::PanicInfo& info) {
            std::lock_guard lock(mutex_);
            reports_.push_back({info, base::current_thread_name()});
        });
    }
    void TearDown() override { base::set_panic_hook(std::move(saved_)); }

    // Returns a copy made under the lock, so callers can inspect it while other threads may still
    // report.
    std::vector<Report> reports() {
        std::lock_guard lock(mutex_);
        return reports_;
    }

    static base::Thread start(std::string name, std::function<void()> body, base::ThreadOptions options = {}) {
        auto thread = base::start_thread(std::move(name), std::move(body), options);
        if (!thread) {
            // A thread that cannot be started ends the test through the exception, which lets the
            // callers use the handle without a check.
            throw std::runtime_error(thread.error());
        }
        return std::move(*thread);
    }

private:
    base::PanicHook saved_;
    std::mutex mutex_;
    std::vector<Report> reports_;
};

TEST_F(ThreadTest, ThreadIsNamedWholeForReportsAndCutForTheKernel) {
    struct Case {
        std::string given;
        std::string kernel;
    };
    // The kernel keeps 15 bytes of a name plus the terminator. In the last case "é" takes bytes 15
    // and 16, so only the 14 bytes before it remain.
    const Case cases[] = {
        {"ui-watchdog", "ui-watchdog"},
        {"app-context-generation", "app-context-gen"},
        // "é" would straddle the 15-byte limit: the cut falls before it.
        {"abcdefghijklmn\xC3\xA9z", "abcdefghijklmn"},
    };
    for (const Case& c : cases) {
        std::string seen_name;
        char kernel[32] = {};
        auto thread = start(c.given, [&] {
            seen_name = base::current_thread_name();
            pthread_getname_np(pthread_self(), kernel, sizeof kernel);
        });
        ASSERT_TRUE(thread.join());
        EXPECT_EQ(seen_name, c.given);
        EXPECT_EQ(std::string(kernel), c.kernel);
    }
    EXPECT_EQ(base::current_thread_name(), "main");
}

TEST_F(ThreadTest, FatalErrorEndsOnlyItsThreadAfterAReportOnThatThread) {
    std::promise<void> failed;
    std::promise<void> survivor_done;
    auto survivor = start("survivor", [&] {
        // Holds the survivor until the doomed thread has been joined, so its later success shows
        // that it lived through the other's failure.
        failed.get_future().wait();
        survivor_done.set_value();
    });

    const auto started_at = std::source_location::current();
    auto failing = base::start_thread("doomed", [] { throw std::runtime_error("socket closed"); }, {}, started_at);
    ASSERT_TRUE(failing);
    const auto joined = failing->join();
    EXPECT_FALSE(joined);
    EXPECT_THAT(joined.error(), HasSubstr("doomed"));

    failed.set_value();
    EXPECT_TRUE(survivor.join());
    EXPECT_EQ(survivor_done.get_future().wait_for(std::chrono::seconds(0)), std::future_status::ready);

    const auto seen = reports();
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen[0].thread_name, "doomed");
    // Exceptions without a location are reported where the thread was started.
    EXPECT_EQ(seen[0].info.line, started_at.line());
    EXPECT_THAT(seen[0].info.message, Optional(std::string("socket closed")));
}

TEST_F(ThreadTest, PanicKeepsItsOwnLocation) {
    // Taken on another line than the start below, so a report giving the place of the start would
    // not match.
    const auto raised_at = std::source_location::current();
    auto thread = start("panicking", [&] { base::panic("limit exceeded", raised_at); });
    EXPECT_FALSE(thread.join());
    ASSERT_EQ(reports().size(), 1U);
    const base::PanicInfo expected{raised_at.file_name(), raised_at.line(), raised_at.column(), "limit exceeded"};
    EXPECT_EQ(reports()[0].info.describe(), expected.describe());
}

TEST_F(ThreadTest, ThreadExitIsNotAFatalError) {
    // In glibc pthread_exit unwinds the stack much like an exception, so it passes through the
    // handlers around the body and must not be mistaken for an error.
    auto thread = start("exits", [] { pthread_exit(nullptr); });
    EXPECT_TRUE(thread.join());
    EXPECT_TRUE(reports().empty());
}

TEST_F(ThreadTest, StackSizeIsAtLeastTheRequestedSize) {
    // One byte is below the smallest stack that pthreads accepts, so it must be raised rather than
    // refused.
    for (const std::size_t requested : {std::size_t{8} * 1024 * 1024, std::size_t{1}}) {
        std::size_t actual = 0;
        auto thread = start("stack", [&] {
            pthread_attr_t attributes;
            pthread_getattr_np(pthread_self(), &attributes);
            pthread_attr_getstacksize(&attributes, &actual);
            pthread_attr_destroy(&attributes);
        }, base::ThreadOptions{requested});
        ASSERT_TRUE(thread.join());
        EXPECT_GE(actual, requested);
    }
}

TEST_F(ThreadTest, CreationFailureGivesTheSystemError) {
    const auto thread = base::start_thread("huge", [] {}, base::ThreadOptions{std::size_t{1} << 62});
    ASSERT_FALSE(thread);
    EXPECT_THAT(thread.error(), HasSubstr("(os error "));
}

TEST_F(ThreadTest, DroppedHandleLetsTheThreadFinish) {
    // `finished` is shared with the thread, which may still be inside set_value when we wake.
    std::promise<void> release;
    auto finished = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release.get_future().share();
    auto done = finished->get_future();
    {
        auto thread = start("detached", [finished, released] {
            released.wait();
            finished->set_value();
        });
        base::Thread moved = std::move(thread);
        EXPECT_FALSE(thread.joinable());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
        EXPECT_TRUE(moved.joinable());
    }
    // Only now can the thread finish. Had the handle's destructor joined instead of detaching, the
    // block above would have hung waiting for this call.
    release.set_value();
    done.wait();
}

TEST_F(ThreadTest, HandleJoinsOnlyOnce) {
    auto joined = start("once", [] {});
    EXPECT_TRUE(joined.join());
    // A used-up handle answers with an error; calling pthread_join again on the same thread would
    // be undefined behaviour. Detaching uses the handle up as well.
    EXPECT_FALSE(joined.join());

    auto detached = start("detached-once", [] {});
    detached.detach();
    EXPECT_FALSE(detached.joinable());
    EXPECT_FALSE(detached.join());
}

}  // namespace
