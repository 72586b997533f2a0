#pragma once
// The backend sidecar as this program runs it: the launch bound to this process (its own
// environment and executable, its data home, the version, the context's repository root).

#include <filesystem>
#include <memory>
#include <string>

#include "app/launch_context.h"
#include "backend/desktop_backend_state.h"
#include "backend/supervision.h"
#include "base/result.h"

namespace app {

// Starts the sidecar unless one runs (or the restart policy holds starts back).
base::Status ensure_desktop_backend_started(const std::shared_ptr<backend::DesktopBackendState>& state,
                                            const LaunchContext& context, const std::filesystem::path& data_home);

// The script that hands the launch secret to the main window's page.
std::string launch_secret_script(const std::string& secret);

}  // namespace app
