#pragma once
// The backend sidecar as this program runs it: the launch bound to this process (its own
// environment and executable, the data home, the version, the context's repository root).

#include <memory>
#include <string>

#include "app/app_context.h"
#include "backend/desktop_backend_state.h"
#include "backend/supervision.h"
#include "base/result.h"

namespace app {

// Starts the sidecar unless one runs (or the restart policy holds starts back).
base::Status ensure_desktop_backend_started(const std::shared_ptr<backend::DesktopBackendState>& state,
                                            const AppContext& context);

// The operation behind the command that gives the page the sidecar's endpoint: a demand that
// the sidecar runs, then up to 15 s of waiting for its endpoint. It blocks its thread while it
// waits, so it belongs on the blocking pool.
base::Result<std::string> get_desktop_backend_endpoint(const std::shared_ptr<backend::DesktopBackendState>& state,
                                                       const AppContext& context);

// The script that hands the launch secret to the main window's page.
std::string launch_secret_script(const std::string& secret);

}  // namespace app
