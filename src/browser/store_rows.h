#pragma once
// The command rows of the browser page's own store and of its bookmark files.

#include <filesystem>
#include <memory>
#include <vector>

#include "browser/bookmark_dialogs.h"
#include "shell/command_table.h"

namespace browser_profile {

// `app_data`: the application's data folder, whose "browser" folder keeps the store (empty:
// unknown). `dialogs`: the bookmark files' dialogs (none: they fail as a dialog that cannot open).
std::vector<shell::commands::CommandRow> store_command_rows(std::filesystem::path app_data,
                                                            std::shared_ptr<FileDialogs> dialogs);

}  // namespace browser_profile
