#pragma once
// Browser views: web views of other sites placed inside the window "main", named by the page's
// ids, driven by the page's commands, reporting titles, loads, downloads, new-window requests
// and the page helper script's signals to the application's pages as "browser://…" events.
//
// Main thread only, like the window shell beneath.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/process_environment.h"
#include "base/result.h"
#include "browser/browser_state.h"
#include "browser/page_menu.h"
#include "shell/application.h"
#include "shell/child_webview.h"
#include "shell/events.h"

namespace browser {

inline constexpr std::string_view kMainWindowLabel = "main";

struct BrowserViewsOptions {
    // Where the profiles keep their site data, below the program's per-application folder.
    std::filesystem::path data_directory{};
    std::shared_ptr<PageMenu> menu = no_page_menu();
    // HOME and the XDG settings, for the Downloads folder.
    base::EnvLookup env = base::process_env;
};

class BrowserViews {
public:
    BrowserViews(shell::Application& app, BrowserViewsOptions options);
    ~BrowserViews();
    BrowserViews(const BrowserViews&) = delete;
    BrowserViews& operator=(const BrowserViews&) = delete;

    shell::Application& app() const { return app_; }
    BrowserState& state() { return *state_; }
    // The same state, for what may outlive the views (a task waiting off the main thread).
    std::shared_ptr<const BrowserState> shared_state() const { return state_; }
    PageMenu& menu() const { return *options_.menu; }
    const base::EnvLookup& env() const { return options_.env; }

    // The window shell's child views, made on first use.
    base::Result<shell::ChildWebViews*> views_on_main();
    // The child views when some were ever made, else null: a query needs no web context.
    shell::ChildWebViews* existing_views_on_main() const { return views_.get(); }
    // Held weakly by work that comes back later (a completion), which must find them gone
    // rather than keep them.
    std::weak_ptr<shell::ChildWebViews> weak_views() const { return views_; }
    bool exists_on_main(std::string_view label) const;

    // Every view is made and closed through these, so that the state's list of open views, and
    // the address each shows, follow them. Creating answers the number the list knows the new
    // view by.
    base::Result<std::uint64_t> create_view_on_main(shell::ChildWebViewOptions options);
    base::Status close_view_on_main(std::string_view label);

    // Closes every view while the window system still runs (at exit: web views must not
    // outlive the main loop).
    void close_all_on_main();

private:
    shell::Application& app_;
    BrowserViewsOptions options_;
    std::shared_ptr<BrowserState> state_ = std::make_shared<BrowserState>();
    std::shared_ptr<shell::ChildWebViews> views_;
};

// What a command row holds of the browser views: the views themselves weakly (only the main
// thread may reach them, and a task or a pending answer must never be the one that lets them
// go), and what any thread may read without the main thread: the state, with the views open and
// the address each shows, and the environment the Downloads folder is found by.
struct BrowserRef {
    // Views that do not exist (none given) make every view count as not open.
    BrowserRef(const std::shared_ptr<BrowserViews>& browser);  // NOLINT(google-explicit-constructor)

    std::weak_ptr<BrowserViews> views;
    std::shared_ptr<const BrowserState> state;
    base::EnvLookup env;
};

struct OpenRequest {
    std::string id;
    std::string url;
    shell::ViewBounds bounds{};
    std::optional<std::string> user_agent{};
    std::optional<std::string> init_script{};
    std::optional<double> zoom{};
    bool private_view = false;
    bool persist = true;
};

// Opens a view for the request's id, or navigates the one already open under its label.
// `events` receives the view's events; it is held weakly, so a view never keeps the pages alive.
base::Status browser_open(BrowserViews& browser, const std::shared_ptr<shell::EventEmitter>& events,
                          OpenRequest request);

// Places and shows the view, or hides it (too small, or not visible). An unknown id does nothing.
base::Status browser_set_bounds(BrowserViews& browser, std::string_view id, shell::ViewBounds bounds, bool visible,
                                std::optional<double> zoom);

// "back", "forward", "reload", "stop", "print" or "hardReload".
base::Status browser_command(BrowserViews& browser, std::string_view id, std::string_view action);

// Closes the view if it is open; closing an unknown or closed id succeeds.
base::Status browser_close(BrowserViews& browser, std::string_view id);

// Always fails: this build has no web inspector.
base::Status browser_open_devtools(BrowserViews& browser, std::string_view id);

// Starts or stops the element picker in the view.
base::Status browser_pick(BrowserViews& browser, std::string_view id, bool active);

// Records whether the view is shown; a view leaving the shown list gives the keyboard focus
// back to the main window's page.
void set_shown(BrowserViews& browser, std::string_view label, bool shown);

}  // namespace browser
