#pragma once
// When the next demand for the sidecar is due. A noticed death or a failed start asks for one
// at the moment the restart policy allows the next start, and the keep-alive sleeps until then
// instead of until its next pass: the restart follows the back-off from the failure itself,
// and no pass in between meets the back-off only to report it.

#include <mutex>
#include <optional>
#include <stop_token>

#include "base/clock.h"

namespace backend {

class RestartDemand {
public:
    using TimePoint = base::Clock::TimePoint;

    // Asks for a demand at `when`, replacing an earlier request (the latest failure decides),
    // and wakes the sleeper so that it looks again.
    void request(TimePoint when);

    std::optional<TimePoint> requested() const;

    // Sleeps by `clock` until a demand is due: the requested time when there is one, otherwise
    // `pass_at`. A request made meanwhile moves the wake-up. The request it wakes for is used
    // up. False when `stop` came first.
    bool sleep(base::Clock& clock, TimePoint pass_at, std::stop_token stop);

private:
    mutable std::mutex mutex_;
    std::optional<TimePoint> requested_;
    std::optional<std::stop_source> waking_;  // the sleeper's wake-up, while it sleeps
};

}  // namespace backend
