#pragma once
// The commands of terminal sessions, privacy permissions, the login item, the clipboard, the
// main window's picture and the workspace folder chooser.

#include <memory>
#include <vector>

#include "desktop/os_permission_probe.h"
#include "desktop/terminal.h"
#include "shell/command_table.h"

namespace desktop {

struct DesktopCommandServices {
    // The program's terminal sessions.
    std::shared_ptr<terminal::Terminals> terminals{};
    // Read from the blocking pool, by any number of calls at once.
    std::shared_ptr<os_permissions::OsPermissionProbe> permission_probe;
};

std::vector<shell::commands::CommandRow> desktop_command_rows(DesktopCommandServices services);

}  // namespace desktop
