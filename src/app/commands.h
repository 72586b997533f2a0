#pragma once
// The program's command table: the application's own rows and those of every subsystem.

#include <memory>

#include "desktop/desktop_commands.h"
#include "shell/command_table.h"

namespace app {

struct CommandServices {
    desktop::DesktopCommandServices desktop;
};

std::shared_ptr<const shell::commands::CommandTable> make_command_table(CommandServices services);

}  // namespace app
