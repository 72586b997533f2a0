#include "backend/restart_demand.h"

namespace backend {

void RestartDemand::request(TimePoint when) {
    const std::lock_guard lock(mutex_);
    requested_ = when;
    if (waking_) {
        waking_->request_stop();
    }
}

std::optional<RestartDemand::TimePoint> RestartDemand::requested() const {
    const std::lock_guard lock(mutex_);
    return requested_;
}

bool RestartDemand::sleep(base::Clock& clock, TimePoint pass_at, std::stop_token stop) {
    for (;;) {
        std::stop_source wake;
        TimePoint deadline;
        {
            // The deadline is read and the wake-up published together, so a request that comes
            // after the read always finds the sleeper to wake.
            const std::lock_guard lock(mutex_);
            deadline = requested_.value_or(pass_at);
            if (deadline <= clock.now()) {
                requested_.reset();
                return true;
            }
            waking_ = wake;
        }
        const std::stop_callback forward(stop, [&wake] { wake.request_stop(); });
        clock.sleep_until(deadline, wake.get_token());
        {
            const std::lock_guard lock(mutex_);
            waking_.reset();
        }
        if (stop.stop_requested()) {
            return false;
        }
        // Reached, or woken by a request: the next round decides with what holds now.
    }
}

}  // namespace backend
