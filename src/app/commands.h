#pragma once
// The program's command table: the application's own rows and those of every subsystem.

#include <functional>
#include <memory>

#include "desktop/desktop_commands.h"
#include "shell/command_table.h"

namespace app {

struct CommandServices {
    desktop::DesktopCommandServices desktop;
    // Brings the sidecar back after a restart that stopped it and then could not start the new
    // program (main thread). Empty: the sidecar stays stopped.
    std::function<void()> resume_sidecar;
};

std::shared_ptr<const shell::commands::CommandTable> make_command_table(CommandServices services);

}  // namespace app
