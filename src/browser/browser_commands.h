#pragma once
// The commands of the embedded browser: its views, the element picker, the capabilities record,
// the Downloads folder's files, and the page's own store and bookmark files.

#include <filesystem>
#include <memory>
#include <vector>

#include "browser/bookmark_dialogs.h"
#include "browser/browser_views.h"
#include "browser/downloads.h"
#include "shell/command_table.h"

namespace browser {

struct BrowserCommandServices {
    // The program's browser views, made on the main thread.
    std::shared_ptr<BrowserViews> views{};
    // Opens and reveals downloaded files.
    std::shared_ptr<browser_profile::DownloadOpener> opener{};
    // The application's data folder (the one the main window's web storage uses), whose
    // "browser" folder keeps the page's store; empty when it is unknown.
    std::filesystem::path app_data_directory{};
    // The dialogs that pick bookmark files; none: those commands fail as a dialog that cannot open.
    std::shared_ptr<browser_profile::FileDialogs> file_dialogs{};
};

std::vector<shell::commands::CommandRow> browser_command_rows(BrowserCommandServices services);

}  // namespace browser
