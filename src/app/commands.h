#pragma once
// The program's command table: the application's own rows and those of every subsystem.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/desktop_action_queue.h"
#include "backend/backend_commands.h"
#include "browser/browser_commands.h"
#include "desktop/desktop_commands.h"
#include "live/live_commands.h"
#include "shell/command_table.h"
#include "update/update_commands.h"

namespace app {

// The application's own rows: quitting and restarting, the page's queued actions, the MCP
// settings file, the window icon, the tray's status and session notifications.
struct ApplicationCommandServices {
    // The actions queued for the page (deep links, notification clicks).
    std::shared_ptr<DesktopActionState> actions{};
    // The native update's record, which the tray's status line follows.
    std::shared_ptr<update::UpdateState> update_state{};
    // Where the MCP settings file is kept.
    std::filesystem::path data_home{};
    // The name the tray shows for the application, and the identity its notifications carry.
    std::string display_name{};
    std::string identifier{};
    // Brings the sidecar back after a restart that stopped it and then could not start the new
    // program (main thread). Empty: the sidecar stays stopped.
    std::function<void()> resume_sidecar{};
};

struct CommandServices {
    ApplicationCommandServices application{};
    backend::BackendCommandServices backend{};
    live_runtime::LiveCommandServices live{};
    update::UpdateCommandServices update{};
    browser::BrowserCommandServices browser{};
    desktop::DesktopCommandServices desktop{};
};

std::shared_ptr<const shell::commands::CommandTable> make_command_table(CommandServices services);

}  // namespace app
