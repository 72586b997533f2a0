#pragma once
// The sidecar's output as it reaches the program's log: each stream within a budget of lines
// per second, so a sidecar that prints without pause cannot push the log's history out of its
// files, and with control characters written out, so a terminal escape sequence shows as text
// instead of acting on whoever reads the log. Only the log is limited: every line is still read
// and handled (ready lines, the standard-error tail).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/clock.h"
#include "base/log.h"
#include "base/log_limiter.h"

namespace backend {

class OutputLog {
public:
    // On average at most this many lines a second per stream, after a first burst.
    static constexpr std::size_t lines_per_second = 20;
    static constexpr std::size_t burst_lines = 200;
    // A longer line is logged cut to about this many bytes, with a note of what was left out.
    static constexpr std::size_t max_logged_bytes = 4096;

    // `stream` names the stream in the note about left-out lines ("standard output").
    OutputLog(base::log::Level level, std::string_view stream, base::Clock& clock);
    OutputLog(const OutputLog&) = delete;
    OutputLog& operator=(const OutputLog&) = delete;
    ~OutputLog();  // notes the lines left out since the last one logged

    // Logs `line` (UTF-8) when the budget allows; first, once, how many were left out before it.
    void line(std::string_view line);

    // Logs a message of the program's own about the stream, within the same budget.
    void note(std::string_view message);

private:
    void write(std::string_view message);
    void note_skipped(std::uint64_t skipped);

    base::log::Level level_;
    std::string_view stream_;
    base::LogLimiter limiter_;
};

}  // namespace backend
