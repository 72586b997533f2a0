/*
 * Builds the rows for the page's live-build commands. Each handler asks for the runtime when it is
 * called, not when the rows are made, so rows built before setup pick the runtime up later. The
 * status and readiness handlers finish within the call; the check returns an AnswerLater, whose
 * responder moves on into the callback of check_later.
 */
#include "app/live_rows.h"

#include <optional>
#include <utility>

#include "app/data_home.h"
#include "shell/state_registry.h"
#include "update/update_state.h"
#include "update/updater_settings.h"

namespace app {
namespace {

using namespace shell::commands;
namespace keys = shell::state_keys;

}  // namespace

std::vector<CommandRow> live_command_rows(LiveRowServices services) {
    if (!services.live_updates_enabled) {
        // Read anew for each check that needs it, so a changed setting counts from the next check
        // on.
        services.live_updates_enabled = [] { return updater_feed::read_settings(data_home::home()).live_updates; };
    }
    auto runtime = std::move(services.runtime);
    auto live_updates_enabled = std::move(services.live_updates_enabled);

    std::vector<CommandRow> rows;
    rows.push_back(row("live_update_status", RunMode::task_pool,
                       [runtime](const CallScope&) { return live_runtime::live_update_status_json(runtime()); }));
    // Confirming the build writes the state file, which an install may be changing.
    rows.push_back(row("live_update_ui_ready", RunMode::task_pool,
                       [runtime](const CallScope&) { live_runtime::live_update_ui_ready(runtime()); }));
    // The page may repeat this while a download runs: a call waiting for its turn holds no
    // thread, only its place in the queue, and answers when its own check has run.
    rows.push_back(row(
        "live_update_check_now", RunMode::task_pool,
        [runtime, live_updates_enabled](const CallScope&, std::optional<bool> install,
                                        std::shared_ptr<update::UpdateState> updates) {
            // The runtime is taken once per call, so the null test and the check below see the
            // same one, and the pointer keeps it alive meanwhile.
            return AnswerLater{[live = runtime(), install, updates,
                                live_updates_enabled](shell::Responder responder) {
                if (!live) {
                    // With no runtime yet, the answer is JSON null, not an error.
                    answer_with(responder, nlohmann::ordered_json(nullptr));
                    return;
                }
                // During a native update no live check is queued; the page gets the status as it
                // stands.
                if (update::native_update_in_flight(*updates)) {
                    answer_with(responder, live_runtime::to_json(live->status()));
                    return;
                }
                // The argument can only add to the setting: true applies a build even with live
                // updates off, while false or absent leaves it to the setting, so false with live
                // updates on still applies.
                const bool apply = install.value_or(false) || live_updates_enabled();
                // The callback takes the responder over, since the answer comes after this
                // function has returned; the early exits above have answered it themselves.
                live->check_later(apply, [responder = std::move(responder)](
                                             base::Result<live_runtime::LiveStatus> status) mutable {
                    if (!status) {
                        responder.error(std::move(status.error()));
                        return;
                    }
                    answer_with(responder, live_runtime::to_json(*status));
                });
            }};
        },
        optional_arg<bool>("install"), state<update::UpdateState>(keys::update_state)));
    return rows;
}

}  // namespace app
