#pragma once
// The WebKit context of browser views: other sites, kept apart from the application's own
// pages. Nothing of the application is registered here (no scheme, no bridge, no message
// handler), so a page shown in it can reach neither. Non-private views share its one
// persistent website data manager; private views are ephemeral, each with storage of its own.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "shell/child_webview.h"
#include "shell/gtk/glib_ptr.h"

namespace shell {

struct BrowserViewSettings {
    ChildProfile profile = ChildProfile::shared;
    std::optional<std::string> user_agent{};
    std::vector<std::string> top_frame_scripts{};
};

class BrowserContext {
public:
    // Main thread. Site data under `data_directory`/data, caches under /cache, cookies in
    // `data_directory`/cookies.sqlite.
    static base::Result<std::unique_ptr<BrowserContext>> create_on_main(const std::filesystem::path& data_directory);
    ~BrowserContext();  // main thread, after its web views are gone

    // Main thread. A new web view.
    glib::ObjectPtr<WebKitWebView> new_view_on_main(const BrowserViewSettings& settings) const;

    WebKitWebContext* web_context_on_main() const { return context_.get(); }

    BrowserContext(const BrowserContext&) = delete;
    BrowserContext& operator=(const BrowserContext&) = delete;

private:
    explicit BrowserContext(glib::ObjectPtr<WebKitWebContext> context) : context_(std::move(context)) {}
    glib::ObjectPtr<WebKitWebContext> context_;
};

}  // namespace shell
