#pragma once
// The main window: built once during setup from its configured entry, and brought to the front
// by every path that wants the user's attention.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "config/app_config.h"
#include "shell/app_pages.h"
#include "shell/application.h"

namespace app {

inline constexpr std::string_view kMainWindowLabel = "main";

// What other parts of the program add to the main window. Each is empty until the part that
// provides it exists.
struct MainWindowAdditions {
    // Adds the cache policy to every response of the window's pages.
    shell::ResponseHook cache_headers;
    // The window-material page script, when window material is in use; kept under
    // native_glass::kPageScriptName among the named scripts below.
    std::function<std::optional<std::string>()> window_material_script;
    // Scripts every document of the window that is one of the application's pages runs before
    // its own, by name, so that a later version can replace one (the sidecar's launch secret
    // changes with every start). No other site's document ever runs them.
    // Evaluated instead, a script could land in the blank document the first load replaces.
    std::map<std::string, std::string, std::less<>> named_page_scripts;
};

// Builds the window of the first entry labelled exactly "main", or fails with
// "main window config missing"; the shell's own failure is returned unchanged.
base::Result<shell::Window> create_main_window(shell::AppPages& pages, const config::AppConfig& config,
                                               const MainWindowAdditions& additions);

// Unminimises, shows and focuses the main window; nothing when it does not exist. Any thread.
void show_main_window(const shell::Application& app);

}  // namespace app
