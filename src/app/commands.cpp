#include "app/commands.h"

#include <cstdint>
#include <memory>
#include <string>

#include "app/dock_icon.h"
#include "app/mcp_settings.h"
#include "app/native_updates.h"
#include "app/notifications.h"
#include "app/tray_menu.h"
#include "backend/desktop_backend_state.h"
#include "base/process_environment.h"
#include "desktop/open_with_default_app.h"
#include "live/ui_cache.h"
#include "shell/state_registry.h"
#include "update/update_state.h"

namespace app {
namespace {

using namespace shell::commands;

std::vector<CommandRow> application_rows(ApplicationCommandServices services) {
    const auto actions = std::move(services.actions);
    const auto updates = std::move(services.update_state);
    const auto resume_sidecar = std::move(services.resume_sidecar);
    const std::string display_name = std::move(services.display_name);
    const std::string identifier = std::move(services.identifier);
    std::vector<CommandRow> rows;
    // Ending the loop raises the exit events, which close the terminals and stop the sidecar.
    rows.push_back(row("quit_app", RunMode::main, [](const CallScope& scope) { scope.app->exit(0); }));
    // The interface cache is live's, but its reset asks the window shell for the main window,
    // which live's own rows (and their tests) do without.
    rows.push_back(row("reset_ui_cache", RunMode::main, [](const CallScope& scope) {
        return ui_cache::reset_ui_cache(*scope.app, scope.pages.get());
    }));
    // A restart replaces the process, so the call is answered only when it could not happen.
    const auto restart = [resume_sidecar](const CallScope& scope,
                                          const std::shared_ptr<backend::DesktopBackendState>& backend_state) {
        return unanswered_unless_failed(restart_application(*scope.app, *backend_state, resume_sidecar));
    };
    rows.push_back(row(
        "relaunch_app", RunMode::main,
        [restart](const CallScope& scope, std::shared_ptr<backend::DesktopBackendState> backend_state) {
            return restart(scope, backend_state);
        },
        state<backend::DesktopBackendState>(backend::kBackendStateKey)));
    // Restarts whether or not an update is ready: the installed version is what starts.
    rows.push_back(row(
        "restart_to_apply_update", RunMode::main,
        [restart](const CallScope& scope, std::shared_ptr<backend::DesktopBackendState> backend_state,
                  std::shared_ptr<update::UpdateState>) { return restart(scope, backend_state); },
        state<backend::DesktopBackendState>(backend::kBackendStateKey), state<update::UpdateState>(update::kUpdateStateKey)));
    rows.push_back(row("drain_desktop_actions", RunMode::main,
                       [actions](const CallScope&) { return drain_desktop_actions_json(*actions); }));
    // Creating the file waits on the disk: not on the main thread. The desktop's handler is
    // then started from the main loop, and the answer comes when it has started.
    rows.push_back(row("open_mcp_settings_file", RunMode::task_pool, [data_home = services.data_home](const CallScope&) {
        return AnswerLater{[data_home](shell::Responder responder) {
            open_mcp_settings_file(base::process_env, data_home, desktop::open_with_default_app,
                                   [responder = std::move(responder)](base::Result<std::string> answer) mutable {
                                       answer_with(responder, std::move(answer));
                                   });
        }};
    }));
    rows.push_back(row(
        "set_app_icon", RunMode::main,
        [](const CallScope& scope, std::string icon) { return set_app_icon(icon, system_icon_environment(*scope.app)); },
        arg<std::string>("icon")));
    rows.push_back(row(
        "set_tray_status", RunMode::main,
        [updates, display_name](const CallScope& scope, std::shared_ptr<TrayMenuState> tray, bool hub_healthy,
                  std::uint32_t running_sessions) {
            return set_tray_status(*tray, *updates, tray_icon_finder(*scope.app), display_name, hub_healthy,
                                   running_sessions);
        },
        state<TrayMenuState>(kTrayMenuKey), arg<bool>("hubHealthy"), arg<std::uint32_t>("runningSessions")));
    rows.push_back(row(
        "show_session_notification", RunMode::main,
        [actions, identifier](const CallScope& scope, std::string title, std::string body, std::string session_id,
                              std::optional<std::string> sound) {
            return post_session_notification(scope, actions, identifier,
                                             SessionNotificationRequest{.title = std::move(title),
                                                                        .body = std::move(body),
                                                                        .session_id = std::move(session_id),
                                                                        .sound = std::move(sound)});
        },
        arg<std::string>("title"), arg<std::string>("body"), arg<std::string>("sessionId"),
        optional_arg<std::string>("sound")));
    return rows;
}

}  // namespace

std::shared_ptr<const CommandTable> make_command_table(CommandServices services) {
    auto table = std::make_shared<CommandTable>();
    table->add(application_rows(std::move(services.application)));
    table->add(backend::backend_command_rows(std::move(services.backend)));
    table->add(live_runtime::live_command_rows(std::move(services.live)));
    table->add(update::update_command_rows(std::move(services.update)));
    table->add(browser::browser_command_rows(std::move(services.browser)));
    table->add(desktop::desktop_command_rows(std::move(services.desktop)));
    return table;
}

}  // namespace app
