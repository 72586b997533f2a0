/*
 * Builds the command rows through which the page reads the update status, asks for a check and
 * reads or saves the settings. Handlers capture their own copies of what they use, and the shared
 * state stays alive as long as a row holds it. The status and settings rows return their result
 * directly, while the check hands its answer to a responder once the run has ended.
 */
#include "update/update_commands.h"

#include <optional>
#include <utility>

#include "base/runtime.h"

namespace update {

using namespace shell::commands;

std::vector<CommandRow> update_command_rows(UpdateCommandServices services) {
    const std::shared_ptr<UpdateState> state = std::move(services.state);
    const std::filesystem::path data_home = std::move(services.data_home);
    base::Runtime* const runtime = services.runtime;

    std::vector<CommandRow> rows;
    rows.push_back(row("get_update_status", RunMode::main,
                       [state](const CallScope&) { return to_json(state->snapshot()); }));
    // Replies after its own whole run, download and install included. The page may repeat it
    // while a download runs: a call waiting for its turn holds no thread meanwhile.
    rows.push_back(row("check_for_update_now", RunMode::task_pool,
                       [state, runtime, make_run = std::move(services.make_run)](const CallScope&) {
                           // `make_run` is called here, as the handler runs, so each check gets a
                           // run of its own; it must not be empty. The run is moved out when the
                           // check starts, so the returned function works for one reply only.
                           return AnswerLater{[state, runtime, run = make_run()](shell::Responder responder) mutable {
                               check_for_update_now(
                                   state, std::move(run), runtime != nullptr ? *runtime : base::runtime(),
                                   [responder = std::move(responder)](
                                       base::Result<nlohmann::ordered_json> status) mutable {
                                       answer_with(responder, std::move(status));
                                   });
                           }};
                       }));
    rows.push_back(row("updater_settings_get", RunMode::main, [data_home](const CallScope&) {
        return update::updater_settings_get(data_home);
    }));
    // Either argument may be absent, so both reach the settings code as optionals, along with the
    // callback for a changed liveUpdates.
    rows.push_back(row(
        "updater_settings_set", RunMode::main,
        [data_home, changed = std::move(services.live_updates_changed)](
            const CallScope&, std::optional<bool> auto_update, std::optional<bool> live_updates) {
            return update::updater_settings_set(data_home, auto_update, live_updates, changed);
        },
        optional_arg<bool>("autoUpdate"), optional_arg<bool>("liveUpdates")));
    return rows;
}

}  // namespace update
