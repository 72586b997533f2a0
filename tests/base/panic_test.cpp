/*
 * Checks how a fatal error is described, handed to a replaceable global hook, and turned into a
 * plain return value. The fixture swaps in a hook that stores reports, so a test runs a failing
 * callable through one of the wrappers and then reads what was stored. The PanicInfo tests need no
 * hook, as they build or extract the description directly. The last test needs a process of its
 * own, because an exception leaving a noexcept function ends the process.
 */
#include "base/panic.h"

#include <csignal>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::Optional;

// Installs a hook that records every report and puts back the previous hook afterwards, so
// tests never depend on each other's hooks.
class PanicHookTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Taking comes before setting, since taking is what hands the previous hook over for
        // TearDown.
        saved_ = base::take_panic_hook();
        // The hook captures this, so it must not stay installed once the fixture is gone; TearDown
        // replaces it in time.
        base::set_panic_hook([this](const base::PanicInfo& info) {
            std::lock_guard lock(mutex_);
            reports_.push_back(info);
        });
    }
    void TearDown() override { base::set_panic_hook(std::move(saved_)); }

    // Returns a copy made under the lock, so a test can look at it while another thread may still
    // append.
    std::vector<base::PanicInfo> reports() {
        std::lock_guard lock(mutex_);
        return reports_;
    }

private:
    base::PanicHook saved_;
    std::mutex mutex_;
    std::vector<base::PanicInfo> reports_;
};

TEST(PanicInfo, DescribesLocationThenMessageOnItsOwnLine) {
    struct Case {
        std::optional<std::string> message;
        std::string expected;
    };
    // No message ends the text after the column, without a colon; an empty message still adds the
    // colon and the line break.
    const Case cases[] = {
        {"boom", "panicked at src/a.cpp:12:5:\nboom"},
        {std::nullopt, "panicked at src/a.cpp:12:5"},
        {"", "panicked at src/a.cpp:12:5:\n"},
        {"two\nlines", "panicked at src/a.cpp:12:5:\ntwo\nlines"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ((base::PanicInfo{"src/a.cpp", 12, 5, c.message}.describe()), c.expected);
    }
}

TEST(PanicInfo, ComesFromTheExceptionBeingHandled) {
    // The two captures stand on separate lines, so the line number alone tells the fallback from
    // the place of the panic.
    const auto fallback = std::source_location::current();
    const auto raised_at = std::source_location::current();

    // The query has to run inside the catch block, because it reads the exception being handled at
    // that moment. The blank result below is reached only if the thrower returns normally.
    auto describe = [&](const std::function<void()>& thrower) {
        try {
            thrower();
        } catch (...) {
            return base::panic_info_from_current_exception(fallback);
        }
        return base::PanicInfo{};
    };

    // A panic keeps the place that raised it.
    const auto own = describe([&] { base::panic("invariant broken", raised_at); });
    EXPECT_EQ(own.file, raised_at.file_name());
    EXPECT_EQ(own.line, raised_at.line());
    EXPECT_EQ(own.column, raised_at.column());
    EXPECT_THAT(own.message, Optional(std::string("invariant broken")));

    // Other exceptions carry no place: the fallback stands in.
    const auto standard = describe([] { throw std::runtime_error("disk full"); });
    EXPECT_EQ(standard.line, fallback.line());
    EXPECT_THAT(standard.message, Optional(std::string("disk full")));

    // An int has no what(), so the message is absent rather than empty.
    const auto foreign = describe([] { throw 42; });
    EXPECT_EQ(foreign.line, fallback.line());
    EXPECT_EQ(foreign.message, std::nullopt);

    // Outside a catch block there is nothing to describe but the fallback.
    EXPECT_EQ(base::panic_info_from_current_exception(fallback).message, std::nullopt);
}

TEST_F(PanicHookTest, EscapingExceptionIsReportedOnceAndSwallowed) {
    EXPECT_TRUE(base::run_reporting_panics([] {}));
    EXPECT_TRUE(reports().empty());

    // The exception becomes a false result, and matching a single element also proves that there
    // was exactly one report.
    EXPECT_FALSE(base::run_reporting_panics([] { throw std::logic_error("bad state"); }));
    EXPECT_THAT(reports(), ElementsAre(Field(&base::PanicInfo::message, Optional(std::string("bad state")))));
}

TEST_F(PanicHookTest, ProcessEntryExitsWith101AfterTheReport) {
    EXPECT_EQ(base::run_main_reporting_panics([] { return 3; }), 3);
    EXPECT_TRUE(reports().empty());

    // The return type is spelled out because the body has no return statement, from which void
    // would be deduced.
    EXPECT_EQ(base::run_main_reporting_panics([]() -> int { base::panic("start-up failed"); }), 101);
    EXPECT_THAT(reports(), ElementsAre(Field(&base::PanicInfo::message, Optional(std::string("start-up failed")))));
}

TEST_F(PanicHookTest, FailingHookNeverTurnsIntoASecondFatalError) {
    // This replaces the recording hook, so nothing reaches reports() here; TearDown still puts
    // back the hook saved at the start.
    base::set_panic_hook([](const base::PanicInfo&) { throw std::runtime_error("hook failed"); });
    EXPECT_NO_THROW(base::report_panic(base::PanicInfo{"f.cpp", 1, 1, "x"}));
    EXPECT_FALSE(base::run_reporting_panics([] { base::panic("first"); }));
}

TEST_F(PanicHookTest, TakingTheHookLeavesTheDefaultReportOnStandardError) {
    const base::PanicHook recording = base::take_panic_hook();
    ASSERT_TRUE(recording);
    recording(base::PanicInfo{"f.cpp", 1, 2, "via the taken hook"});
    EXPECT_EQ(reports().size(), 1U);

    ::testing::internal::CaptureStderr();
    base::report_panic(base::PanicInfo{"src/x.cpp", 7, 9, "boom"});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "thread 'main' panicked at src/x.cpp:7:9:\nboom\n");
    // Still one: the report on standard error did not also go through the taken hook.
    EXPECT_EQ(reports().size(), 1U);
}

// A plain function, since the callback parameter is a bare function pointer.
void throw_runtime_error() { throw std::runtime_error("thrown through noexcept"); }

// Stands for a C library calling back into our code: nothing may unwind through it.
void call_through_noexcept(void (*callback)()) noexcept { callback(); }

TEST(PanicTerminate, ExceptionThroughNoexceptIsReportedBeforeAbort) {
    // The threadsafe style runs the test program afresh for the child instead of going on from a
    // bare fork, which matters when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child, so the handler and hook installed there do not reach the other
    // tests. The pattern is matched against the child's standard error, which is why the hook
    // prints; it leaves the place open and fixes the message.
    EXPECT_EXIT(
        {
            base::install_terminate_handler();
            base::set_panic_hook([](const base::PanicInfo& info) {
                std::fprintf(stderr, "reported: %s\n", info.describe().c_str());
            });
            call_through_noexcept(throw_runtime_error);
        },
        ::testing::KilledBySignal(SIGABRT), "reported: panicked at .*:\nthrown through noexcept");
}

}  // namespace
