/*
 * Runs the process-wide logger against a temporary folder and reads back what it wrote. The
 * fixture remembers the setup it finds, lets a test install its own through init, and restores the
 * old one afterwards, because all the tests share one global logger. The tests cover the level
 * names of the environment, the shape of a record, filtering, the standard error and file targets,
 * rotation, writing from several threads and start-up marks. Lines are read only after a flush, so
 * buffered records are not missed.
 */
#include "base/log.h"
#include "base/log_mark.h"

#include <atomic>
#include <chrono>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/thread.h"
#include "support/lines.h"
#include "support/temp_dir.h"

namespace {

using base::log::Level;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Every test sets logging up its own way and puts back what it found.
class LogTest : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so logging has gone back to the old targets by the
    // time dir_ goes away.
    void TearDown() override { base::log::restore(saved_); }

    // Logs only to "<temp>/logs/test.log".
    void log_to_file(Level level, std::size_t max_file_size = 1024 * 1024, std::size_t max_files = 5) {
        base::log::Config config;
        config.level = level;
        config.to_stderr = false;
        config.folder = dir_ / "logs";
        config.file_stem = "test";
        config.max_file_size = max_file_size;
        config.max_files = max_files;
        // A failed ASSERT leaves only this helper, not the test that called it; the test then goes
        // on with whatever setup is in force.
        ASSERT_TRUE(base::log::init(config));
    }

    std::vector<std::string> file_lines() {
        base::log::flush();
        return support::lines_of(dir_.read("logs/test.log"));
    }

    support::TempDir dir_;

private:
    // Taken when the fixture is built, before the test body can call init. GoogleTest builds a new
    // fixture for each test, so the value is never left over from an earlier one.
    base::log::Setup saved_ = base::log::current_setup();
};

TEST(LogLevelFromEnv, FollowsTheVariableTable) {
    struct Case {
        std::optional<std::string_view> raw;
        Level expected;
    };
    // Case and surrounding white space do not matter, but the word must match in full: warning is
    // not warn. Silence is spelled silent, so off counts as unknown. Whatever is unknown, blank,
    // unset or not valid UTF-8 falls back to info.
    const Case cases[] = {
        {"silent", Level::off},
        {"error", Level::error},
        {"FATAL", Level::error},
        {"  Warn  ", Level::warn},
        {"\tinfo\n", Level::info},
        {"Debug", Level::debug},
        {"TRACE", Level::trace},
        {"\xE2\x80\x83trace\xC2\xA0", Level::trace},  // Unicode spaces are trimmed too
        {"warning", Level::info},
        {"verbose", Level::info},
        {"off", Level::info},
        {"", Level::info},
        {"   ", Level::info},
        {std::nullopt, Level::info},
        {"warn\xFF", Level::info},
        {"\xC3(", Level::info},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base::log::level_from_env(c.raw), c.expected) << (c.raw ? std::string(*c.raw) : "unset");
    }
}

TEST_F(LogTest, RecordIsOneLineWithUtcDateTimeTargetAndLevel) {
    log_to_file(Level::trace);
    base::log::error("desktop-backend", "sidecar {} exited with {}", 4242, "status 1");
    base::log::warn("live-update", "w");
    base::log::info("ui-cache", "i");
    base::log::debug("updater", "d");
    base::log::trace("crash", "t");

    const auto lines = file_lines();
    // Must stop the test when it fails, as the loop below uses the line number as an index into
    // the five expected rows.
    ASSERT_EQ(lines.size(), 5U);
    // The groups catch target, level and message; date and time are checked for their form only.
    // regex_match has to cover the whole line, so extra text at either end fails.
    const std::regex record(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[([a-z-]+)\]\[([A-Z]+)\] (.*))");
    const std::string expected[][3] = {{"desktop-backend", "ERROR", "sidecar 4242 exited with status 1"},
                                       {"live-update", "WARN", "w"},
                                       {"ui-cache", "INFO", "i"},
                                       {"updater", "DEBUG", "d"},
                                       {"crash", "TRACE", "t"}};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i], match, record)) << lines[i];
        EXPECT_EQ(match[1], expected[i][0]);
        EXPECT_EQ(match[2], expected[i][1]);
        EXPECT_EQ(match[3], expected[i][2]);
    }
}

TEST_F(LogTest, DateAndTimeAreUtc) {
    const char* saved_tz = std::getenv("TZ");
    // Copied because the setenv below may invalidate the pointer that getenv returned.
    const std::string saved = saved_tz ? saved_tz : "";
    ::setenv("TZ", "Pacific/Kiritimati", 1);  // UTC+14: the local date differs from UTC's most of the day
    ::tzset();
    log_to_file(Level::info);
    // The clock the log reads: time() reads the coarse clock, which may still show the previous
    // second just after the record was stamped.
    const auto now = [] { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); };
    // The record is stamped somewhere between the two readings, so if a second ends in between,
    // its stamp still equals one of them.
    const std::time_t before = now();
    base::log::info("desktop", "now");
    const std::time_t after = now();
    // The time zone is put back before the first assertion on the lines, so a failure there cannot
    // leave the changed zone to later tests. A variable that was not set before is removed rather
    // than left empty.
    saved_tz ? ::setenv("TZ", saved.c_str(), 1) : ::unsetenv("TZ");
    ::tzset();

    auto stamp = [](std::time_t t) {
        std::tm utc{};
        gmtime_r(&t, &utc);
        char text[32];
        std::strftime(text, sizeof text, "[%Y-%m-%d][%H:%M:%S]", &utc);
        return std::string(text);
    };
    const auto lines = file_lines();
    ASSERT_EQ(lines.size(), 1U);
    // The date field takes 12 characters with its brackets and the time field 10, together 22.
    const std::string logged = lines[0].substr(0, 22);
    EXPECT_TRUE(logged == stamp(before) || logged == stamp(after)) << lines[0];
}

TEST_F(LogTest, LevelFiltersRecordsWithoutFormattingThem) {
    struct Case {
        Level level;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {Level::off, {}},
        {Level::error, {"ERROR"}},
        {Level::warn, {"ERROR", "WARN"}},
        {Level::info, {"ERROR", "WARN", "INFO"}},
        {Level::trace, {"ERROR", "WARN", "INFO", "DEBUG", "TRACE"}},
    };
    for (const Case& c : cases) {
        // The cases share one file name, so the records of the case before must go, or they would
        // be counted again.
        std::filesystem::remove(dir_ / "logs/test.log");
        log_to_file(c.level);
        base::log::error("t", "x");
        base::log::warn("t", "x");
        base::log::info("t", "x");
        base::log::debug("t", "x");
        base::log::trace("t", "x");
        std::vector<std::string> levels;
        // Tied to the target t, so a line from another target would not count as a kept record.
        const std::regex level_field(R"(\]\[t\]\[([A-Z]+)\] )");
        for (const auto& line : file_lines()) {
            std::smatch match;
            if (std::regex_search(line, match, level_field)) {
                levels.push_back(match[1]);
            }
        }
        EXPECT_EQ(levels, c.kept) << static_cast<int>(c.level);
    }
}

// Stands in for a costly log argument. The counter is reached through a pointer because the
// formatter gets the value as const and must still leave a trace in the test.
struct CountsFormatting {
    std::atomic<int>* count;
};

}  // namespace

// A specialization of a template in fmt cannot be declared inside the unnamed namespace, so that
// namespace is closed above and opened again below. It has to come before the first log call that
// takes this type.
template <>
struct fmt::formatter<CountsFormatting> : fmt::formatter<std::string_view> {
    auto format(const CountsFormatting& value, fmt::format_context& context) const {
        ++*value.count;
        return fmt::formatter<std::string_view>::format("counted", context);
    }
};

namespace {

TEST_F(LogTest, FilteredRecordIsNeverFormatted) {
    log_to_file(Level::warn);
    std::atomic<int> count{0};
    base::log::debug("t", "{}", CountsFormatting{&count});
    base::log::info("t", "{}", CountsFormatting{&count});
    // Both records lie below warn, so their arguments must not have been touched. The warn record
    // that follows brings the count to exactly 1, which shows that the counter works and that a
    // record is formatted once.
    EXPECT_EQ(count, 0);
    base::log::warn("t", "{}", CountsFormatting{&count});
    EXPECT_EQ(count, 1);
}

TEST_F(LogTest, StandardErrorAndFileGetTheSameLines) {
    base::log::Config config;
    config.level = Level::info;
    config.to_stderr = true;
    config.folder = dir_ / "logs";
    config.file_stem = "test";
    ASSERT_TRUE(base::log::init(config));

    ::testing::internal::CaptureStderr();
    base::log::info("desktop-backend", "sidecar started");
    base::log::error("updater", "feed unreachable");
    const std::string on_stderr = ::testing::internal::GetCapturedStderr();

    const auto lines = file_lines();
    ASSERT_EQ(lines.size(), 2U);
    // Whole lines are compared, date and time included, so both targets must print the same moment
    // for a record.
    EXPECT_EQ(support::lines_of(on_stderr), lines);
}

TEST_F(LogTest, UnopenableFileKeepsLoggingToStandardError) {
    // A plain file in the place of a parent folder makes creating the log folder fail whatever
    // rights the test runs with.
    dir_.write("blocker", "a file where the log folder should be");
    base::log::Config config;
    config.level = Level::info;
    // Standard error is switched off on purpose: when the file cannot be opened, records must go
    // there all the same, even though init reports failure.
    config.to_stderr = false;
    config.folder = dir_ / "blocker" / "logs";
    config.file_stem = "test";
    const auto status = base::log::init(config);
    ASSERT_FALSE(status);
    EXPECT_THAT(status.error(), HasSubstr((dir_ / "blocker" / "logs").string()));

    ::testing::internal::CaptureStderr();
    base::log::warn("desktop", "still heard");
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("[desktop][WARN] still heard\n"));
}

TEST_F(LogTest, RotationCapsEachFileAndKeepsABoundedSet) {
    constexpr std::size_t kMaxSize = 300;
    // Counts the rotated files only: two of them beside the current test.log make three files in
    // the folder.
    constexpr std::size_t kMaxFiles = 2;
    log_to_file(Level::info, kMaxSize, kMaxFiles);
    // A line here takes about 55 bytes with its newline, so a file of 300 holds five. The 100
    // records need some 5,600 bytes, far more than the 900 that three files may hold, so old files
    // must have been dropped.
    for (int i = 0; i < 100; ++i) {
        base::log::info("rotation", "record number {}", i);
    }
    base::log::flush();

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "logs")) {
        names.push_back(entry.path().filename().string());
        EXPECT_LE(entry.file_size(), kMaxSize) << names.back();
    }
    // The directory is listed in no particular order.
    std::sort(names.begin(), names.end());
    EXPECT_THAT(names, ElementsAre("test.1.log", "test.2.log", "test.log"));
    // The newest record sits in the file without a number; rotation moves the older ones to the
    // numbered names.
    EXPECT_THAT(file_lines().back(), HasSubstr("record number 99"));
}

TEST_F(LogTest, ConcurrentRecordsStayWholeLines) {
    log_to_file(Level::info);
    constexpr int kThreads = 4;
    constexpr int kRecords = 200;
    std::vector<base::Thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The writer's number is captured by value, since the loop variable changes while the
        // threads run.
        auto thread = base::start_thread("logger", [t] {
            for (int i = 0; i < kRecords; ++i) {
                base::log::info("thread", "writer {} record {} {}", t, i, std::string(40, 'x'));
            }
        });
        ASSERT_TRUE(thread);
        threads.push_back(std::move(*thread));
    }
    for (auto& thread : threads) {
        // The writers must be done before the file is read, or the count of 4 * 200 = 800 lines
        // could come up short.
        ASSERT_TRUE(thread.join());
    }
    const auto lines = file_lines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kRecords));
    // The pattern must match the full line, so two records mixed together or one cut short would
    // fail, even if the number of lines came out right.
    const std::regex record(R"(\[[0-9-]{10}\]\[[0-9:]{8}\]\[thread\]\[INFO\] writer \d record \d+ x{40})");
    for (const auto& line : lines) {
        ASSERT_TRUE(std::regex_match(line, record)) << line;
    }
}

TEST_F(LogTest, RestoringTheSetupStopsTheTemporaryTargets) {
    const auto before = base::log::current_setup();
    const Level level_before = base::log::level();
    log_to_file(Level::trace);
    base::log::info("t", "kept");
    // Restores in the middle of the test; the one in TearDown then applies the same setup a second
    // time.
    base::log::restore(before);
    EXPECT_EQ(base::log::level(), level_before);
    ::testing::internal::CaptureStderr();
    base::log::info("t", "not in the file");
    ::testing::internal::GetCapturedStderr();
    // The file is still there to be read after it stopped being a target, and must hold only the
    // record from before the restore.
    EXPECT_EQ(file_lines().size(), 1U);
}

}  // namespace

namespace {

// A start-up mark is a debug record of the time since the process started: that time includes
// everything this test process did before, and it grows with the real time between two marks.
TEST_F(LogTest, StartupMarksCarryTheTimeSinceTheProcessStarted) {
    // Marks are debug records, so at info nothing may be written. That also leaves the file empty
    // for the second half, which expects to find its two marks and nothing else.
    log_to_file(Level::info);
    base::log::mark("quiet");
    EXPECT_TRUE(file_lines().empty());

    log_to_file(Level::debug);
    // Read before the first mark, and again after the second, so the measured span encloses both
    // marks and is an upper bound for the difference between their times. The sleep of 30 ms gives
    // the lower bound.
    const auto before_first = std::chrono::steady_clock::now();
    base::log::mark("first step");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    base::log::mark("second step");
    const double between_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before_first).count();

    const std::regex mark(R"(\[startup\]\[DEBUG\] (first|second) step at ([0-9]+\.[0-9]) ms since start$)");
    std::vector<double> times;
    for (const auto& line : file_lines()) {
        std::smatch match;
        ASSERT_TRUE(std::regex_search(line, match, mark)) << line;
        times.push_back(std::stod(match[2]));
    }
    ASSERT_EQ(times.size(), 2U);
    EXPECT_GT(times[0], 0.0);
    // One decimal, and the process start time is counted in clock ticks: a tick of slack.
    EXPECT_GE(times[1] - times[0], 29.0);
    EXPECT_LE(times[1] - times[0], between_ms + 1.0);
}

}  // namespace
