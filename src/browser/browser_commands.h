#pragma once
// The commands of the embedded browser: its views, the element picker, the capabilities record
// and the Downloads folder's files.

#include <memory>
#include <vector>

#include "browser/browser_views.h"
#include "browser/downloads.h"
#include "shell/command_table.h"

namespace browser {

struct BrowserCommandServices {
    // The program's browser views, made on the main thread.
    std::shared_ptr<BrowserViews> views{};
    // Opens and reveals downloaded files.
    std::shared_ptr<browser_profile::DownloadOpener> opener{};
};

std::vector<shell::commands::CommandRow> browser_command_rows(BrowserCommandServices services);

}  // namespace browser
