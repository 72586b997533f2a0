/*
 * Checks how the logger is configured from the data home and DM_LOG_LEVEL, and what then reaches
 * the log file and stderr. The logger and the environment are shared by the whole process, so a
 * fixture restores the logger and a scoped object restores the variable. A test sets the variable
 * first, initialises logging, writes records, and flushes before it reads the file.
 */
#include "app/logging.h"

#include <cstdlib>
#include <regex>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

using base::log::Level;
using ::testing::HasSubstr;

// Sets DM_LOG_LEVEL (or removes it) for one test and puts back what was there.
class ScopedLogLevelVariable {
public:
    // A null value removes the variable. The old value is copied first, because setenv may
    // invalidate the pointer getenv returned.
    explicit ScopedLogLevelVariable(const char* value) {
        if (const char* old = std::getenv("DM_LOG_LEVEL")) {
            saved_ = old;
        }
        value ? ::setenv("DM_LOG_LEVEL", value, 1) : ::unsetenv("DM_LOG_LEVEL");
    }
    ~ScopedLogLevelVariable() {
        saved_ ? ::setenv("DM_LOG_LEVEL", saved_->c_str(), 1) : ::unsetenv("DM_LOG_LEVEL");
    }

private:
    // Empty when the variable was not set, which tells the destructor to remove it instead of
    // setting it.
    std::optional<std::string> saved_;
};

class AppLoggingTest : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so the logger has left the temporary folder by the
    // time that folder goes.
    void TearDown() override { base::log::restore(saved_); }

    std::string log_file() {
        // Records may still be buffered, so the file is read after a flush.
        base::log::flush();
        return home_.read("data/logs/casement.log");
    }

    support::TempDir home_;

private:
    // Taken when the fixture is built, before a test body can replace the setup.
    base::log::Setup saved_ = base::log::current_setup();
};

TEST(AppLoggingConfig, WritesTheShellNamedFileInTheDataLogsFolder) {
    // The level name is trimmed and matched without regard to case, so "  Warn  " means warn.
    const auto config = app::logging::config_for("/home/u/.kestrova", "  Warn  ");
    EXPECT_EQ(config.level, Level::warn);
    EXPECT_TRUE(config.to_stderr);
    EXPECT_EQ(config.folder, std::filesystem::path("/home/u/.kestrova/data/logs"));
    EXPECT_EQ(config.file_stem, "casement");
    // 20 * 1024 * 1024 is 20971520 bytes for one file.
    EXPECT_EQ(config.max_file_size, 20U * 1024 * 1024);
    EXPECT_EQ(config.max_files, 5U);

    EXPECT_EQ(app::logging::config_for("/h", std::nullopt).level, Level::info);
}

TEST_F(AppLoggingTest, EnvironmentLevelDecidesWhatReachesTheLogFile) {
    struct Case {
        const char* variable;
        bool info_kept;
        bool warn_kept;
        bool error_kept;
    };
    // FATAL keeps error records but drops warnings, and silent drops all three. "warning" is not a
    // known name, so it gives the same info level as an unset variable.
    const Case cases[] = {
        {"  Warn  ", false, true, true},
        {"FATAL", false, false, true},
        {"silent", false, false, false},
        {"warning", true, true, true},
        {nullptr, true, true, true},
    };
    for (const Case& c : cases) {
        // Records of the previous round would otherwise still be in the file and break the checks
        // for absence.
        std::filesystem::remove(home_ / "data/logs/casement.log");
        {
            // The variable has to be in place before init_from_environment reads it; it is put
            // back at the end of this block.
            const ScopedLogLevelVariable variable(c.variable);
            ::testing::internal::CaptureStderr();
            app::logging::init_from_environment(home_.path());
            base::log::info("desktop", "an info record");
            base::log::warn("desktop", "a warn record");
            base::log::error("desktop", "an error record");
            ::testing::internal::GetCapturedStderr();
        }
        const std::string content = log_file();
        const char* label = c.variable ? c.variable : "unset";
        EXPECT_EQ(content.find("an info record") != std::string::npos, c.info_kept) << label;
        EXPECT_EQ(content.find("a warn record") != std::string::npos, c.warn_kept) << label;
        EXPECT_EQ(content.find("an error record") != std::string::npos, c.error_kept) << label;
    }
}

TEST_F(AppLoggingTest, RecordsLandInCasementLogWithTheRecordFormat) {
    const ScopedLogLevelVariable variable(nullptr);
    ::testing::internal::CaptureStderr();
    app::logging::init_from_environment(home_.path());
    base::log::info("desktop-backend", "sidecar {} started", 4242);
    const std::string on_stderr = ::testing::internal::GetCapturedStderr();

    const std::string content = log_file();
    const std::regex line(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[desktop-backend\]\[INFO\] sidecar 4242 started\n)");
    // regex_match must cover the whole content, so this also proves that exactly one record was
    // written.
    EXPECT_TRUE(std::regex_match(content, line)) << content;
    // Both outputs carry the same bytes, so stderr gets no colour codes or other extras.
    EXPECT_EQ(on_stderr, content);
}

TEST_F(AppLoggingTest, UnwritableLogFolderIsReportedAndLoggingGoesOn) {
    // A plain file at data/logs makes creating the folder fail, whatever user runs the test.
    home_.write("data/logs", "a file where the folder should be");
    ::testing::internal::CaptureStderr();
    app::logging::init_from_environment(home_.path());
    base::log::warn("desktop", "still logging");
    const std::string on_stderr = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(on_stderr, HasSubstr("[desktop][ERROR] could not create the log folder"));
    // Losing the file must not lose the stderr output.
    EXPECT_THAT(on_stderr, HasSubstr("[desktop][WARN] still logging"));
}

}  // namespace
