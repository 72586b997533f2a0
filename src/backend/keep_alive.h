#pragma once
// The keep-alive of the backend sidecar: every 5 s a demand that it runs, until the backend
// shuts down. After a failure it makes the demand at the moment the restart policy allows the
// next start instead (the supervisor asks for it), so a dead sidecar is back after the back-off
// and not at some later pass.

#include <chrono>
#include <functional>
#include <stop_token>

#include "backend/desktop_backend_state.h"
#include "base/result.h"

namespace backend {

inline constexpr std::chrono::seconds kKeepAlivePeriod{5};

// Sleeps a period by the state's clock, or until the demand the supervisor asked for is due;
// ends once the state shuts down (or `stop` is requested), else calls `ensure` and logs its
// failure, a repeated one only once. Returns when it ends.
void run_keep_alive(DesktopBackendState& state, const std::function<base::Status()>& ensure,
                    std::stop_token stop = {});

}  // namespace backend
