#include "app/main_window.h"

#include <algorithm>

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
    if (additions.window_material_script) {
        if (auto script = additions.window_material_script()) {
            options.top_frame_scripts.push_back(std::move(*script));
            // The material needs a window with an alpha channel. It is chosen before the window
            // first appears: choosing it later means hiding and showing the window again.
            window.transparent = true;
        }
    }
    options.named_scripts = additions.named_page_scripts;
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
