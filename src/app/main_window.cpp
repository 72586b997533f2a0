#include "app/main_window.h"

#include <algorithm>
#include <string>

#include "desktop/native_glass_system.h"

namespace app {

base::Result<shell::Window> create_main_window(shell::AppPages& pages, const config::AppConfig& config,
                                               const MainWindowAdditions& additions) {
    const auto entry = std::ranges::find(config.windows, kMainWindowLabel, &config::WindowEntry::label);
    if (entry == config.windows.end()) {
        return base::fail("main window config missing");
    }
    shell::WindowEntry window = *entry;
    shell::PageWindowOptions options;
    options.response_hook = additions.cache_headers;
    options.named_scripts = additions.named_page_scripts;
    if (additions.window_material_script) {
        if (auto script = additions.window_material_script()) {
            // Named, so that the desktop's reduce-transparency setting can replace it once known.
            options.named_scripts.insert_or_assign(std::string(native_glass::kPageScriptName), std::move(*script));
            // The material needs a window with an alpha channel. It is chosen before the window
            // first appears: choosing it later means hiding and showing the window again.
            window.transparent = true;
        }
    }
    return pages.create_window_on_main(window, std::move(options));
}

void show_main_window(const shell::Application& app) {
    if (const auto window = app.window(kMainWindowLabel)) {
        window->unminimize();
        window->show();
        window->focus();
    }
}

}  // namespace app
