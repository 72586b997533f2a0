/*
 * Exercises crash reporting from the raised fatal error to what is left on disk. The hook writes a
 * JSON report into the crashes folder of the data home, clears the clean-exit marker and passes
 * the error on to the previous hook. Inside catch_recoverable_panic the same hook logs a warning
 * instead, and the caller gets an error with the message. The hook and the log setup belong to the
 * whole process, so the fixture saves them on construction, replaces them in SetUp and puts them
 * back in TearDown.
 */
#include "app/crash.h"

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/thread.h"
#include "support/lines.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// 2025-12-16T09:15:43.123456789Z
constexpr auto kNow = std::chrono::system_clock::time_point(std::chrono::nanoseconds(1'765'876'543'123'456'789));
// The nanosecond count of kNow in hexadecimal: 1765876543123456789 is 0x1881a75c26118315.
constexpr std::string_view kReportName = "panic-1881a75c26118315.json";

app::crash::Clock clock_at(std::chrono::system_clock::time_point now) {
    return [now] { return now; };
}

// The crash hook, writing below a private data home with a fixed clock, in front of a hook that
// records what reaches it; logging goes to a private file. Both are put back afterwards.
class CrashTest : public ::testing::Test {
protected:
    void SetUp() override {
        install_hook(clock_at(kNow));
        base::log::Config config;
        config.level = base::log::Level::info;
        config.to_stderr = false;
        config.folder = logs_.path();
        config.file_stem = "test";
        ASSERT_TRUE(base::log::init(config));
    }

    void TearDown() override {
        // The installed hook captures this fixture, so it has to be gone before the fixture's
        // members are destroyed.
        base::set_panic_hook(std::move(saved_hook_));
        base::log::restore(saved_log_);
    }

    void install_hook(app::crash::Clock clock) {
        base::set_panic_hook(app::crash::make_crash_hook(
            [this] { return home_.path(); }, std::move(clock), [this](const base::PanicInfo& info) {
                // Fatal errors can be raised on several threads, and the hook runs on the thread
                // that failed.
                std::lock_guard lock(mutex_);
                previous_.push_back(info.describe());
            }));
    }

    std::vector<std::string> previous_calls() {
        std::lock_guard lock(mutex_);
        return previous_;
    }

    // Names of the report files in the crashes folder.
    std::vector<std::string> reports() const {
        std::vector<std::string> names;
        std::error_code error;
        // With an error code, a crashes path that is missing or is not a folder yields an empty
        // range instead of an exception, so such cases read as no reports.
        for (const auto& entry : std::filesystem::directory_iterator(home_ / "crashes", error)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("panic-")) {
                names.push_back(name);
            }
        }
        // Directory order is unspecified; sorting keeps comparisons stable.
        std::sort(names.begin(), names.end());
        return names;
    }

    // The first line of each log record (a fatal error's description spans two lines).
    std::vector<std::string> log_records() {
        // Records may still be buffered, so they are pushed out before the file is read.
        base::log::flush();
        std::vector<std::string> heads;
        for (auto& line : support::lines_of(logs_.read("test.log"))) {
            if (line.starts_with("[")) {
                heads.push_back(std::move(line));
            }
        }
        return heads;
    }

    support::TempDir home_;
    support::TempDir logs_;

private:
    // Taken while the fixture is being constructed, before SetUp installs the test hook; doing it
    // later would save the wrong hook.
    base::PanicHook saved_hook_ = base::take_panic_hook();
    base::log::Setup saved_log_ = base::log::current_setup();
    std::mutex mutex_;
    std::vector<std::string> previous_;
};

TEST_F(CrashTest, FatalErrorOnAThreadLeavesOneReportAndTheRestGoesOn) {
    home_.write("crashes/.last-clean-exit", "");
    std::promise<void> failed;
    // Stays blocked until the worker has failed and been joined, which shows that a fatal error on
    // one thread leaves another running. The shared future can be copied, so the closure can be
    // too.
    auto survivor = base::start_thread("survivor", [done = failed.get_future().share()] { done.wait(); });
    ASSERT_TRUE(survivor);

    // Passed to the panic explicitly, so the expected text can quote the exact file, line and
    // column.
    const auto raised_at = std::source_location::current();
    auto worker = base::start_thread("worker", [&] { base::panic("worker \"7\" failed", raised_at); });
    ASSERT_TRUE(worker);
    EXPECT_FALSE(worker->join());
    failed.set_value();
    EXPECT_TRUE(survivor->join());

    ASSERT_THAT(reports(), ElementsAre(kReportName));
    // Written as it appears inside the JSON string: the line break is a backslash and an n, and
    // the quotes are escaped.
    const std::string stack = std::string("panicked at ") + raised_at.file_name() + ":" +
                              std::to_string(raised_at.line()) + ":" + std::to_string(raised_at.column()) +
                              ":\\nworker \\\"7\\\" failed";
    // The entire file is compared, so a change of key order or of the application's version fails
    // here. The creation time is kNow in whole seconds, with the fraction dropped.
    EXPECT_EQ(home_.read(std::filesystem::path("crashes") / kReportName),
              R"({"id":"panic-1881a75c26118315","kind":"panic","createdAt":"1765876543Z","appVersion":"0.3.10",)"
              R"("os":"linux","arch":"x86_64","signature":"panic","stack":")" +
                  stack + "\"}\n");
    EXPECT_FALSE(std::filesystem::exists(home_ / "crashes/.last-clean-exit"));
    EXPECT_THAT(previous_calls(), ElementsAre(StartsWith("panicked at ")));
}

TEST_F(CrashTest, ClockBeforeTheEpochNamesTheReportZero) {
    // Ninety seconds before the epoch is a negative count; the name and the creation time both
    // fall back to 0 instead of wrapping to a huge number.
    install_hook(clock_at(std::chrono::system_clock::time_point(-90s)));
    base::run_reporting_panics([] { throw std::runtime_error("early"); });

    ASSERT_THAT(reports(), ElementsAre("panic-0.json"));
    const auto report = nlohmann::json::parse(home_.read("crashes/panic-0.json"));
    EXPECT_EQ(report["id"], "panic-0");
    EXPECT_EQ(report["createdAt"], "0Z");
}

TEST_F(CrashTest, ReportIsOneLineOfValidJsonWhateverTheMessage) {
    // The byte 0xFF is not valid UTF-8 and must come out as the replacement character, EF BF BD.
    // The space after each hex escape matters, because the letters that follow would otherwise be
    // read as more hex digits.
    base::run_reporting_panics([] { base::panic("quote \" backslash \\ tab \t bell \x07 bad \xFF end"); });

    const std::string content = home_.read(std::filesystem::path("crashes") / kReportName);
    // The break between location and message must be escaped, leaving the final newline as the
    // only one.
    ASSERT_EQ(std::count(content.begin(), content.end(), '\n'), 1);
    ASSERT_TRUE(content.ends_with("\n"));
    // The ordered type keeps the keys as written; the plain one would sort them and hide a changed
    // order.
    const auto report = nlohmann::ordered_json::parse(content);
    std::vector<std::string> keys;
    for (const auto& item : report.items()) {
        keys.push_back(item.key());
    }
    EXPECT_THAT(keys, ElementsAre("id", "kind", "createdAt", "appVersion", "os", "arch", "signature", "stack"));
    EXPECT_THAT(report["stack"].get<std::string>(),
                HasSubstr(":\nquote \" backslash \\ tab \t bell \x07 bad \xEF\xBF\xBD end"));
}

TEST_F(CrashTest, CrashesFolderThatIsAFileMeansNoReportAndNoError) {
    home_.write("crashes", "not a folder");
    EXPECT_FALSE(base::run_reporting_panics([] { base::panic("lost"); }));
    EXPECT_EQ(home_.read("crashes"), "not a folder");
    // Failing to write a report must not keep the error from the previous hook.
    EXPECT_EQ(previous_calls().size(), 1U);
}

TEST_F(CrashTest, UnwritableReportStillClearsTheCleanExitMarker) {
    home_.write("crashes/.last-clean-exit", "");
    // A folder under that name cannot be opened as a file, so writing fails while the marker
    // beside it can still be removed.
    std::filesystem::create_directories(home_ / "crashes" / kReportName);  // takes the report's name
    base::run_reporting_panics([] { base::panic("unwritable"); });
    EXPECT_FALSE(std::filesystem::exists(home_ / "crashes/.last-clean-exit"));
    EXPECT_EQ(previous_calls().size(), 1U);
}

TEST_F(CrashTest, RecoverableWrapperPassesValuesThrough) {
    EXPECT_EQ(app::crash::catch_recoverable_panic([] { return 7; }), 7);

    // A move-only value shows that the result is moved out, not copied. Of the two dereferences
    // below, one opens the result and the other the pointer.
    auto owned = app::crash::catch_recoverable_panic([] { return std::make_unique<std::string>("path"); });
    ASSERT_TRUE(owned);
    EXPECT_EQ(**owned, "path");

    bool ran = false;
    EXPECT_TRUE(app::crash::catch_recoverable_panic([&] { ran = true; }));
    EXPECT_TRUE(ran);
    EXPECT_THAT(log_records(), IsEmpty());
}

TEST_F(CrashTest, RecoveredFatalErrorIsOnlyAWarningAndAMessage) {
    struct Case {
        std::function<std::optional<std::string>()> dialog;
        std::string message;
    };
    const Case cases[] = {
        {[]() -> std::optional<std::string> { base::panic("no portal"); }, "no portal"},
        {[]() -> std::optional<std::string> { throw std::runtime_error("no display"); }, "no display"},
        {[]() -> std::optional<std::string> { throw 5; }, "panic"},
    };
    for (const Case& c : cases) {
        const auto result = app::crash::catch_recoverable_panic(c.dialog);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.message);
    }

    EXPECT_THAT(reports(), IsEmpty());
    const auto lines = log_records();
    ASSERT_EQ(lines.size(), std::size(cases));
    // Matches only the head line of a record, which ends after the column and an optional colon;
    // the message is on the next line and is looked for in the raw file below.
    const std::regex warning(R"(\[[0-9-]{10}\]\[[0-9:]{8}\]\[crash\]\[WARN\] recovered from panic: panicked at .*:\d+:\d+:?)");
    for (const auto& line : lines) {
        EXPECT_TRUE(std::regex_match(line, warning)) << line;
    }
    EXPECT_THAT(logs_.read("test.log"), HasSubstr(":\nno portal\n"));
    // The hook that was installed before still sees every fatal error.
    EXPECT_EQ(previous_calls().size(), std::size(cases));
}

TEST_F(CrashTest, RecoveringFlagIsRestoredAndBelongsToItsThread) {
    EXPECT_FALSE(app::crash::is_recovering());
    // These flags start at the opposite of what is expected, so an assignment that never ran is
    // noticed.
    bool inner_seen = false;
    bool outer_after_inner = false;
    bool other_thread_seen = true;
    const auto outer = app::crash::catch_recoverable_panic([&] {
        const auto inner = app::crash::catch_recoverable_panic([&] {
            inner_seen = app::crash::is_recovering();
            base::panic("inner");
        });
        EXPECT_FALSE(inner);
        // Leaving the inner wrapper must put back the earlier value, true, and not simply clear
        // the flag.
        outer_after_inner = app::crash::is_recovering();

        // A fatal error elsewhere while a dialog is open is reported normally.
        auto other = base::start_thread("other", [&] {
            // The flag is per thread, so this thread sees false although its creator is
            // recovering.
            other_thread_seen = app::crash::is_recovering();
            base::panic("elsewhere");
        });
        EXPECT_FALSE(other->join());
        base::panic("outer");
    });
    EXPECT_FALSE(outer);
    EXPECT_TRUE(inner_seen);
    EXPECT_TRUE(outer_after_inner);
    EXPECT_FALSE(other_thread_seen);
    EXPECT_FALSE(app::crash::is_recovering());
    // The report comes from the other thread, and the two log records are the recovered inner and
    // outer errors. With a fixed clock a second report would have the same name, so this list
    // alone could not reveal one; the record count does.
    EXPECT_THAT(reports(), ElementsAre(kReportName));
    EXPECT_EQ(log_records().size(), 2U);
}

TEST(CrashReporting, FirstDataHomeWinsAndThePreviousHookStillRuns) {
    // The data home is kept for the whole process, so the folder lives as long as the process.
    static const support::TempDir first_home;
    const support::TempDir later_home;
    // This test does not use the fixture, so it saves the process-wide hook itself.
    base::PanicHook saved = base::take_panic_hook();
    int previous_runs = 0;
    base::set_panic_hook([&](const base::PanicInfo&) { ++previous_runs; });

    app::crash::init_crash_reporting(first_home.path());
    app::crash::init_crash_reporting(later_home.path());
    EXPECT_EQ(app::crash::stored_data_home(), first_home.path());

    // The second call did not move the data home: the report goes to the first folder and the
    // later one gets no crashes folder.
    base::run_reporting_panics([] { base::panic("after start-up"); });
    EXPECT_EQ(previous_runs, 1);
    EXPECT_FALSE(std::filesystem::is_empty(first_home / "crashes"));
    EXPECT_FALSE(std::filesystem::exists(later_home / "crashes"));

    // The hook above refers to a local counter, so it must be replaced before the test returns.
    base::set_panic_hook(std::move(saved));
}

}  // namespace
