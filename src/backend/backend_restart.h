#pragma once
// The restart back-off of the backend sidecar. It has no timer of its own: every demand for the
// sidecar asks `check` whether a start is allowed now, and the supervisor tells it about failed
// starts, readiness and the end of a process's output. A sidecar that dies at once is retried
// after 2, 4, 8, 16 and 30 s; the sixth failure in a row pauses automatic starts, and a process
// that stayed ready for 30 s wipes the history.

#include <chrono>
#include <cstdint>
#include <optional>

#include "base/result.h"

namespace backend {

class BackendRestart {
public:
    using Instant = std::chrono::steady_clock::time_point;

    static constexpr std::chrono::seconds stable_period{30};
    // More failures in a row than this pause automatic starts.
    static constexpr std::uint64_t pause_threshold = 5;

    // May a new process start at `now`? Fails with the sentence the user sees. Changes nothing.
    base::Status check(Instant now) const;

    // One start failed at `now`.
    void failed(Instant now);

    // Wipes the history when the current process has been ready for the stable period.
    void reset_if_stable(Instant now);

    // The current process reported its core ready (an earlier mark stays).
    void mark_ready(Instant now);

    // The current process's output ended: the stable reset, then it no longer counts as ready.
    void output_ended(Instant now);

    // The process was killed so that another can start at once: no wait, and at most
    // `pause_threshold` failures, so a paused policy allows exactly one more start.
    void ease_after_kill();

    std::uint64_t failures() const { return failures_; }
    std::optional<Instant> retry_at() const { return retry_at_; }
    std::optional<Instant> healthy_since() const { return healthy_since_; }

private:
    std::uint64_t failures_ = 0;
    std::optional<Instant> retry_at_;
    std::optional<Instant> healthy_since_;
};

}  // namespace backend
