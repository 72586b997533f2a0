#include "live/live_commands.h"

#include <optional>
#include <utility>


namespace live_runtime {

using namespace shell::commands;

std::vector<CommandRow> live_command_rows(LiveCommandServices services) {
    const std::shared_ptr<LiveRuntime> runtime = std::move(services.runtime);
    auto live_updates_enabled = std::move(services.live_updates_enabled);
    auto native_update_in_flight = std::move(services.native_update_in_flight);

    std::vector<CommandRow> rows;
    rows.push_back(row("live_update_status", RunMode::task_pool,
                       [runtime](const CallScope&) { return live_update_status_json(runtime); }));
    // Confirming the build writes the state file, which an install may be changing.
    rows.push_back(row("live_update_ui_ready", RunMode::task_pool,
                       [runtime](const CallScope&) { live_update_ui_ready(runtime); }));
    // The page may repeat this while a download runs: a call waiting for its turn holds no
    // thread, only its place in the queue, and answers when its own check has run. Started on
    // the main thread; its one hop is onto the blocking pool, where the check runs.
    rows.push_back(row(
        "live_update_check_now", RunMode::main,
        [runtime, live_updates_enabled, native_update_in_flight](const CallScope&, std::optional<bool> install) {
            using Status = base::Result<nlohmann::ordered_json>;
            return answer_when_done<Status>([runtime, install, live_updates_enabled,
                                             native_update_in_flight](CheckNowDone done) {
                request_check_now(runtime,
                          CheckNowInputs{.install = install.value_or(false),
                                         .live_updates_enabled = live_updates_enabled,
                                         .native_update_in_flight = native_update_in_flight},
                          std::move(done));
            });
        },
        optional_arg<bool>("install")));
    return rows;
}

}  // namespace live_runtime
