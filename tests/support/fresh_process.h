#pragma once
// Scenarios that need a process of their own (a session bus or a library that connects once per
// process): run in a fresh copy of the test program, reporting through its exit code.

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

// Runs `scenario` in a fresh copy of this program and expects it to answer 0.
inline void expect_in_fresh_process(const std::function<int()>& scenario) {
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(scenario()), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace support
