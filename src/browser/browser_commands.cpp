#include "browser/browser_commands.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>

#include "browser/capabilities.h"
#include "browser/store_rows.h"
#include "browser/page_capture.h"
#include "browser/site_data_commands.h"

namespace browser {

using namespace shell::commands;

std::vector<CommandRow> browser_command_rows(BrowserCommandServices services) {
    const std::shared_ptr<BrowserViews> views = std::move(services.views);
    const std::shared_ptr<browser_profile::DownloadOpener> opener = std::move(services.opener);
    std::vector<CommandRow> rows;
    rows.push_back(row(
        "browser_open", RunMode::main,
        [views](const CallScope& scope, std::string id, std::string url, double x, double y, double width,
                double height, std::optional<std::string> user_agent, std::optional<std::string> init_script,
                std::optional<double> zoom, std::optional<bool> private_view, std::optional<bool> persist) {
            return browser_open(*views, scope.events,
                                OpenRequest{.id = std::move(id),
                                            .url = std::move(url),
                                            .bounds = {.x = x, .y = y, .width = width, .height = height},
                                            .user_agent = std::move(user_agent),
                                            .init_script = std::move(init_script),
                                            .zoom = zoom,
                                            .private_view = private_view.value_or(false),
                                            .persist = persist.value_or(true)});
        },
        arg<std::string>("id"), arg<std::string>("url"), arg<double>("x"), arg<double>("y"), arg<double>("width"),
        arg<double>("height"), optional_arg<std::string>("userAgent"), optional_arg<std::string>("initScript"),
        optional_arg<double>("zoom"), optional_arg<bool>("private"), optional_arg<bool>("persist")));
    rows.push_back(row(
        "browser_set_bounds", RunMode::main,
        [views](const CallScope&, std::string id, double x, double y, double width, double height, bool visible,
                std::optional<double> zoom) {
            return browser_set_bounds(*views, id, {.x = x, .y = y, .width = width, .height = height}, visible, zoom);
        },
        arg<std::string>("id"), arg<double>("x"), arg<double>("y"), arg<double>("width"), arg<double>("height"),
        arg<bool>("visible"), optional_arg<double>("zoom")));
    rows.push_back(row(
        "browser_command", RunMode::main,
        [views](const CallScope&, std::string id, std::string action) { return browser_command(*views, id, action); },
        arg<std::string>("id"), arg<std::string>("action")));
    rows.push_back(row(
        "browser_close", RunMode::main,
        [views](const CallScope&, std::string id) { return browser_close(*views, id); }, arg<std::string>("id")));
    rows.push_back(row(
        "browser_open_devtools", RunMode::main,
        [views](const CallScope&, std::string id) { return browser_open_devtools(*views, id); },
        arg<std::string>("id")));
    rows.push_back(row(
        "browser_pick", RunMode::main,
        [views](const CallScope&, std::string id, bool active) { return browser_pick(*views, id, active); },
        arg<std::string>("id"), arg<bool>("active")));
    rows.push_back(row("browser_capabilities", RunMode::main,
                       [](const CallScope&) { return browser_profile::browser_capabilities(); }));
    rows.push_back(row(
        "browser_show_download", RunMode::main,
        [views, opener](const CallScope&, std::string path, bool reveal) {
            return browser_profile::browser_show_download(path, reveal, *opener, views->env());
        },
        arg<std::string>("path"), arg<bool>("reveal")));
    std::ranges::move(browser_profile::store_command_rows(services.app_data_directory, services.file_dialogs),
                      std::back_inserter(rows));
    // The page's answers are waited for (up to 20 s) on the blocking pool: a waiting call holds
    // neither the main thread nor one of the runtime's few task workers. These rows, like the
    // site-data ones, hold the views weakly: a task that still waits when the program ends must
    // not be the one to drop them.
    const std::weak_ptr<BrowserViews> weak = views;
    const OffMainBrowser off_main(views);
    rows.push_back(row(
        "browser_eval", RunMode::task_pool,
        [off_main](const CallScope&, std::string id, std::string script) {
            return browser_eval(off_main, id, std::move(script));
        },
        arg<std::string>("id"), arg<std::string>("script")));
    rows.push_back(row(
        "browser_snapshot", RunMode::task_pool,
        [off_main](const CallScope&, std::string id) {
            return bytes_answer(browser_profile::browser_snapshot(off_main, id));
        },
        arg<std::string>("id")));
    rows.push_back(row(
        "browser_screenshot", RunMode::task_pool,
        [off_main](const CallScope&, std::string id, bool full_page, std::string name) {
            return browser_profile::browser_screenshot(off_main, id, full_page, name);
        },
        arg<std::string>("id"), arg<bool>("fullPage"), arg<std::string>("name")));
    rows.push_back(row(
        "browser_page_security", RunMode::task_pool,
        [off_main](const CallScope&, std::string id) { return browser_profile::browser_page_security(off_main, id); },
        arg<std::string>("id")));
    // Both wait for the engine's stores on the main thread, the cookie step without a time-out.
    rows.push_back(row("browser_site_data_list", RunMode::task_pool,
                       [weak](const CallScope&) {
                           return browser_profile::browser_site_data_list(weak);
                       }));
    rows.push_back(row(
        "browser_site_data_clear", RunMode::task_pool,
        [weak](const CallScope&, std::vector<std::string> sites) {
            return browser_profile::browser_site_data_clear(weak, sites);
        },
        arg<std::vector<std::string>>("sites")));
    return rows;
}

}  // namespace browser
