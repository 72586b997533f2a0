#pragma once
// The page's command about the sidecar: where to reach it.

#include <functional>
#include <memory>
#include <vector>

#include "backend/desktop_backend_state.h"
#include "base/result.h"
#include "shell/command_table.h"

namespace backend {

struct BackendCommandServices {
    std::shared_ptr<DesktopBackendState> state{};
    // Starts the sidecar unless one runs, launched as this program launches it.
    std::function<base::Status()> ensure_started{};
};

// get_desktop_backend_endpoint.
std::vector<shell::commands::CommandRow> backend_command_rows(BackendCommandServices services);

}  // namespace backend
