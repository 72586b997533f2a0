#pragma once
// Scenarios that need a process of their own (a session bus or a library that connects once per
// process): run in a fresh copy of the test program, reporting through its exit code.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace support {

// Collects what went wrong in a child process, which reports through its exit code.
struct Checks {
    int failures = 0;
    void operator()(bool ok, const std::string& what) {
        if (!ok) {
            std::fprintf(stderr, "%s\n", what.c_str());
            ++failures;
        }
    }
};

// The scenario's answer in the copy that runs it. That copy reports nothing of gtest's own, so
// each failed assertion inside the scenario is written to the standard error, which the parent
// shows, and fails the scenario.
inline int run_scenario(const std::function<int()>& scenario) {
    ::testing::TestPartResultArray results;
    int answer = 0;
    {
        const ::testing::ScopedFakeTestPartResultReporter intercepted(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
        answer = scenario();
    }
    int failures = 0;
    for (int i = 0; i < results.size(); ++i) {
        const ::testing::TestPartResult& result = results.GetTestPartResult(i);
        if (result.failed()) {
            ++failures;
            std::fprintf(stderr, "%s:%d: %s\n", result.file_name() != nullptr ? result.file_name() : "?",
                         result.line_number(), result.message());
        }
    }
    return answer != 0 ? answer : failures != 0 ? 1 : 0;
}

// Runs `scenario` in a fresh copy of this program and expects it to answer 0 with no assertion
// failed.
inline void expect_in_fresh_process(const std::function<int()>& scenario) {
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(run_scenario(scenario)), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace support
