/*
 * Credits the tokens earned since the last refill, then spends one per admitted record or counts
 * the refusal.
 */
#include "base/log_limiter.h"

#include <algorithm>
#include <utility>

namespace base {

// Raising both to at least 1 avoids a division by zero in refill() and a bucket that never holds a
// token.
LogLimiter::LogLimiter(Clock::Duration interval, std::uint64_t burst, Clock& clock)
    : clock_(clock),
      interval_(std::max(interval, Clock::Duration(1))),
      burst_(std::max<std::uint64_t>(burst, 1)),
      tokens_(burst_),
      refilled_at_(clock.now()) {}

// Call with mutex_ held. admit() reads the clock before locking, so an older time can arrive here
// and is ignored.
void LogLimiter::refill(Clock::TimePoint now) {
    if (now <= refilled_at_) {
        return;
    }
    const auto earned = static_cast<std::uint64_t>((now - refilled_at_) / interval_);
    if (earned == 0) {
        return;
    }
    if (earned >= burst_ - tokens_) {
        tokens_ = burst_;
        refilled_at_ = now;  // a full bucket earns nothing while it waits
        return;
    }
    // With 20 ms intervals, 70 ms earn 3 tokens and move refilled_at_ by 60 ms.
    tokens_ += earned;
    // The part of an interval already waited counts towards the next token.
    refilled_at_ += interval_ * static_cast<Clock::Duration::rep>(earned);
}

LogLimiter::Admission LogLimiter::admit() {
    const auto now = clock_.now();
    const std::lock_guard lock(mutex_);
    refill(now);
    if (tokens_ == 0) {
        ++skipped_;
        return {};
    }
    --tokens_;
    return {.log = true, .skipped_before = std::exchange(skipped_, 0)};
}

std::uint64_t LogLimiter::take_skipped() {
    const std::lock_guard lock(mutex_);
    return std::exchange(skipped_, 0);
}

}  // namespace base
