#include "backend/keep_alive.h"

#include "base/log.h"

namespace backend {

void run_keep_alive(DesktopBackendState& state, const std::function<base::Status()>& ensure,
                    std::stop_token stop) {
    while (base::sleep_for(state.clock(), kKeepAlivePeriod, stop)) {
        if (state.is_shutting_down()) {
            return;
        }
        if (auto started = ensure(); !started) {
            base::log::warn("desktop-backend", "health check failed: {}", started.error());
        }
    }
}

base::Result<base::Thread> start_keep_alive(std::shared_ptr<DesktopBackendState> state,
                                            std::function<base::Status()> ensure) {
    return base::start_thread("sidecar-keep-alive", [state = std::move(state), ensure = std::move(ensure)] {
        run_keep_alive(*state, ensure);
    });
}

}  // namespace backend
