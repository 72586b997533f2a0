#pragma once
// The page's commands about live builds: the live status, the interface's report that it
// loaded, and a live feed check on demand. None of them runs on the main thread: the status
// reads the state file, the report may write it (confirming the build), and a check waits for
// the network and for the checks queued before it.

#include <functional>
#include <memory>
#include <vector>

#include "live/live_runtime.h"
#include "shell/command_table.h"

namespace app {

struct LiveRowServices {
    // The live runtime; none before setup built it. The process-wide one by default.
    std::function<std::shared_ptr<live_runtime::LiveRuntime>()> runtime = live_runtime::current;
    // The liveUpdates setting as saved now; read from the update settings file by default.
    std::function<bool()> live_updates_enabled;
};

// live_update_status, live_update_ui_ready and live_update_check_now.
std::vector<shell::commands::CommandRow> live_command_rows(LiveRowServices services = {});

}  // namespace app
