#pragma once
// Keeps one source of log records within a budget, so a source that repeats itself without
// pause cannot push the rest of the log out of its files. A token bucket: up to `burst`
// records at once, then one per `interval`. What is held back is counted, and the caller
// says how many once a record is let through again (or when the source ends).
//
//   base::LogLimiter limiter(std::chrono::milliseconds(20), 100);   // 50 a second, 100 at once
//   if (const auto admission = limiter.admit(); admission.log) {
//       if (admission.skipped_before > 0) { /* one record: how many were left out */ }
//       /* the record itself */
//   }

#include <cstdint>
#include <mutex>

#include "base/clock.h"

namespace base {

class LogLimiter {
public:
    struct Admission {
        bool log = false;                  // write this record
        std::uint64_t skipped_before = 0;  // records held back since the last one written
    };

    // One record per `interval` on average, up to `burst` at once; the bucket starts full.
    // Safe from any thread.
    LogLimiter(Clock::Duration interval, std::uint64_t burst, Clock& clock = real_clock());
    LogLimiter(const LogLimiter&) = delete;
    LogLimiter& operator=(const LogLimiter&) = delete;

    // Whether a record may be written now. When it may, the records held back before it are
    // handed over (and no longer counted); when it may not, it is counted as held back.
    Admission admit();

    // The records held back since the last one written, handed over; for the end of a source.
    std::uint64_t take_skipped();

private:
    void refill(Clock::TimePoint now);

    Clock& clock_;
    const Clock::Duration interval_;
    const std::uint64_t burst_;
    std::mutex mutex_;
    std::uint64_t tokens_;
    Clock::TimePoint refilled_at_;  // the time the bucket's last token was counted for
    std::uint64_t skipped_ = 0;
};

}  // namespace base
