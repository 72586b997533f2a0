#pragma once
// The page's commands about live builds: the live status, the interface's report that it
// loaded, a live feed check on demand, and a fresh start of the interface's cache. The first
// three do not run on the main thread: the status reads the state file, the report may write
// it (confirming the build), and a check waits for the network and for the checks queued
// before it.

#include <functional>
#include <memory>
#include <vector>

#include "live/live_runtime.h"
#include "shell/command_table.h"

namespace live_runtime {

struct LiveCommandServices {
    // The program's live runtime; none when it runs without one.
    std::shared_ptr<LiveRuntime> runtime{};
    // The liveUpdates setting as saved now.
    std::function<bool()> live_updates_enabled{};
    // Whether a native update is being downloaded or installed: a live check waits for it.
    std::function<bool()> native_update_in_flight{};
};

// live_update_status, live_update_ui_ready and live_update_check_now (reset_ui_cache, which
// needs the window shell, is among the application's rows).
std::vector<shell::commands::CommandRow> live_command_rows(LiveCommandServices services);

}  // namespace live_runtime
