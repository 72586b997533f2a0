#include "backend/backend_commands.h"

#include <utility>

#include "backend/supervision.h"

namespace backend {

using namespace shell::commands;

std::vector<CommandRow> backend_command_rows(BackendCommandServices services) {
    std::vector<CommandRow> rows;
    // Waits up to 15 s for the sidecar's endpoint, so it holds a thread of the blocking pool
    // rather than one of the runtime's few workers.
    rows.push_back(row("get_desktop_backend_endpoint", RunMode::task_pool,
                       [state = std::move(services.state), ensure_started = std::move(services.ensure_started)](
                           const CallScope&) { return get_desktop_backend_endpoint(*state, ensure_started); }));
    return rows;
}

}  // namespace backend
