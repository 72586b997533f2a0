#pragma once
// Sends the program's log (info and above) to a private file for as long as the object lives,
// then puts back the set-up it found. For tests that check what was logged.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.h"
#include "support/lines.h"
#include "support/temp_dir.h"

namespace support {

class LogCapture {
public:
    LogCapture() {
        base::log::Config config;
        config.level = base::log::Level::info;
        config.to_stderr = false;
        config.folder = dir_.path();
        config.file_stem = "test";
        EXPECT_TRUE(base::log::init(config));
    }
    ~LogCapture() { base::log::restore(saved_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() {
        base::log::flush();
        return dir_.read("test.log");
    }
    std::vector<std::string> lines() { return lines_of(text()); }

private:
    base::log::Setup saved_ = base::log::current_setup();
    TempDir dir_;
};

}  // namespace support
