/*
 * Derives a restart back-off from the number of failures in a row, the next allowed start and the
 * time readiness began. Readiness only notes its time; a later stability check clears the count if
 * it lasted long enough. Nothing here locks, so threads sharing one object need an outer lock.
 */
#include "backend/backend_restart.h"

#include <array>
#include <limits>

#include <fmt/format.h>

namespace backend {
namespace {

using namespace std::chrono_literals;

// The wait after the n-th failure in a row, n = 1 to 5.
constexpr std::array<std::chrono::seconds, 5> kRetryDelays{2s, 4s, 8s, 16s, 30s};

// Time from `from` to `to`, never negative.
BackendRestart::Instant::duration elapsed(BackendRestart::Instant from, BackendRestart::Instant to) {
    return to > from ? to - from : BackendRestart::Instant::duration::zero();
}

}  // namespace

base::Status BackendRestart::check(Instant now) const {
    if (failures_ > pause_threshold) {
        return base::fail(
            "The desktop backend keeps failing. Automatic restarts are paused. Open Diagnostics, "
            "then restart Kestrova to try again.");
    }
    if (!retry_at_ || *retry_at_ <= now) {
        return {};
    }
    // Any fraction of a second left counts as one more second.
    const auto left = *retry_at_ - now;
    // The time left is above zero here, so the figure is at least 1: 3.2 s left reads as 4s.
    auto seconds = std::chrono::ceil<std::chrono::seconds>(left).count();
    return base::fail(fmt::format(
        "The desktop backend could not start. Retrying in {}s. Open Diagnostics for details.", seconds));
}

void BackendRestart::reset_if_stable(Instant now) {
    if (healthy_since_ && elapsed(*healthy_since_, now) >= stable_period) {
        failures_ = 0;
        retry_at_.reset();
    }
}

void BackendRestart::failed(Instant now) {
    // Must precede the increment: after four failures and 40 s of readiness, this one counts as
    // the first and waits 2 s, not 30 s.
    reset_if_stable(now);
    healthy_since_.reset();
    if (failures_ < std::numeric_limits<std::uint64_t>::max()) {
        ++failures_;
    }
    if (failures_ <= pause_threshold) {
        // The count is 1 to 5 here, which keeps the index inside the table: the third failure
        // reads index 2, 8 s.
        retry_at_ = now + kRetryDelays[failures_ - 1];
    } else {
        retry_at_.reset();
    }
}

void BackendRestart::mark_ready(Instant now) {
    if (!healthy_since_) {
        healthy_since_ = now;
    }
}

void BackendRestart::output_ended(Instant now) {
    reset_if_stable(now);
    healthy_since_.reset();
}

void BackendRestart::ease_after_kill() {
    healthy_since_.reset();
    retry_at_.reset();
    if (failures_ > pause_threshold) {
        failures_ = pause_threshold;
    }
}

}  // namespace backend
