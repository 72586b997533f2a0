#pragma once
// The commands of terminal sessions, privacy permissions, the login item, the clipboard, the
// main window's picture, the workspace folder chooser, the cloud credential, the avatars and the
// main window's material.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/os_permission_probe.h"
#include "desktop/secret_store.h"
#include "desktop/terminal.h"
#include "shell/command_table.h"

namespace desktop {

struct DesktopCommandServices {
    // The program's terminal sessions.
    std::shared_ptr<terminal::Terminals> terminals{};
    // Read from the blocking pool, by any number of calls at once.
    std::shared_ptr<os_permissions::OsPermissionProbe> permission_probe;
    // The user's keyring, used from the main thread; without one there are no credential
    // commands. The application identifier names the credential's item in it.
    std::shared_ptr<cloud_credential::SecretStore> secret_store{};
    std::string identifier{};
    // The avatars folder under the data home, and how the overlay brings the main window
    // forward; without a folder there are no avatar commands.
    std::filesystem::path avatars_root{};
    std::function<void()> show_main_window{};
    // The data home, under whose data directory the window material's setting is kept; without
    // one there are no window-material commands.
    std::filesystem::path data_home{};
};

std::vector<shell::commands::CommandRow> desktop_command_rows(DesktopCommandServices services);

}  // namespace desktop
