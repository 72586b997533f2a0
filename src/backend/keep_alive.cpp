#include "backend/keep_alive.h"

#include <optional>
#include <string>

#include "base/log.h"

namespace backend {

void run_keep_alive(DesktopBackendState& state, const std::function<base::Status()>& ensure,
                    std::stop_token stop) {
    base::Clock& clock = state.clock();
    // A failure that stays the same (automatic restarts paused, say) is logged once, not at
    // every pass, until something else happens.
    std::optional<std::string> last_failure;
    auto pass_at = base::deadline_after(clock.now(), kKeepAlivePeriod);
    while (state.restart_demand.sleep(clock, pass_at, stop)) {
        if (state.is_shutting_down()) {
            return;
        }
        if (auto started = ensure(); !started) {
            if (started.error() != last_failure) {
                base::log::warn("desktop-backend", "health check failed: {}", started.error());
                last_failure = started.error();
            }
        } else {
            last_failure.reset();
        }
        pass_at = base::deadline_after(clock.now(), kKeepAlivePeriod);
    }
}

}  // namespace backend
