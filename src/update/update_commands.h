#pragma once
// The page's commands about native updates and the update settings: the status, a check on
// demand, and the settings file's two commands.

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "shell/command_table.h"
#include "update/check_and_install.h"
#include "update/update_state.h"
#include "update/updater_settings.h"

namespace update {

struct UpdateCommandServices {
    std::shared_ptr<UpdateState> state{};
    // Where the update settings file is kept.
    std::filesystem::path data_home{};
    // A native update run bound to the program around it, for the check command.
    std::function<UpdateRun()> make_run{};
    // Told a newly saved liveUpdates value (the live runtime's switch, when there is one).
    update::LiveUpdatesChanged live_updates_changed{};
    // Where checks wait for their turn; the process-wide runtime when null.
    base::Runtime* runtime = nullptr;
};

// get_update_status, check_for_update_now, updater_settings_get and updater_settings_set.
std::vector<shell::commands::CommandRow> update_command_rows(UpdateCommandServices services);

}  // namespace update
