#pragma once
// The application's pages with their window "main" showing a minimal page of their own: the
// scene for tests and benchmarks of what sits inside that window (browser views, child views).

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "base/result.h"
#include "config/access_grants.h"
#include "shell/app_pages.h"
#include "shell/application.h"
#include "shell/window.h"
#include "support/gtk_harness.h"

namespace support {

struct MainWindowPages {
    // Reset while the loop still runs, after whatever sits inside the window.
    std::shared_ptr<shell::AppPages> pages;
    shell::Window window;
};

// The application's pages serving `index_page` as "/index.html" under the tests' page policy
// and the default grants; `commands` answer the page's calls. Main thread, inside the
// application's run.
inline base::Result<std::shared_ptr<shell::AppPages>> create_app_pages(
    shell::Application& app, std::string index_page, std::shared_ptr<const shell::commands::CommandTable> commands = {}) {
    return shell::AppPages::create_on_main(
        app, shell::AppPagesOptions{
                 .assets = std::make_shared<MemoryAssets>(
                     std::map<std::string, std::string>{{"/index.html", std::move(index_page)}}),
                 .policy = test_page_policy(),
                 .access = std::make_shared<const shell::AccessControl>(config::make_access_control()),
                 .commands = std::move(commands),
                 .data_directory = std::nullopt,
             });
}

// Main thread, inside the application's run. `commands` answer the page's calls; `options`
// add to the window's page (its scripts, say).
inline base::Result<MainWindowPages> open_main_window_pages(
    shell::Application& app, int width = 900, int height = 700,
    std::shared_ptr<const shell::commands::CommandTable> commands = {}, shell::PageWindowOptions options = {}) {
    auto pages = create_app_pages(app, "<!doctype html><title>app</title>", std::move(commands));
    if (!pages) {
        return base::fail(pages.error());
    }
    shell::WindowEntry entry;
    entry.label = "main";
    entry.title = "Kestrova";
    entry.width = width;
    entry.height = height;
    auto window = (*pages)->create_window_on_main(entry, std::move(options));
    if (!window) {
        return base::fail(window.error());
    }
    return MainWindowPages{std::move(*pages), std::move(*window)};
}

}  // namespace support
