#pragma once
// The WebKit contexts of browser views: other sites, kept apart from the application's own
// pages. Nothing of the application is registered in them (no scheme, no bridge), so a page
// shown there can reach neither; a view's one message handler is in the view's own script world,
// out of the page's reach. Each persistent store has a context of its
// own, made on first use, whose one website data manager keeps the store's data on disk; each
// private view gets an ephemeral context of its own, so private views share storage neither
// with a store nor with each other.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/glib/glib_ptr.h"
#include "base/result.h"
#include "shell/child_webview.h"
#include "shell/gtk/store_writes.h"

namespace shell {

struct BrowserViewSettings {
    std::optional<std::string> user_agent{};
    std::vector<std::string> top_frame_scripts{};
    std::vector<std::string> own_world_scripts{};
};

// The script world of the program's own in a browser view, apart from the page's.
inline constexpr const char* kViewOwnWorld = "kestrova-view";

// A context with its downloads routed to the BrowserContext that made it; the routing ends
// when this goes.
struct RoutedWebContext {
    base::glib::ObjectPtr<WebKitWebContext> context{};
    base::glib::SignalConnection downloads{};
};

// The folder name of a store: the 32 lower-case hex digits of its bytes.
std::string store_folder_name(const StoreIdentifier& store);

class BrowserContext {
public:
    // Called on the main thread for every download a page of one of the contexts starts.
    using DownloadStarted = std::function<void(WebKitDownload* download)>;

    // Main thread. Stores keep their data below `data_directory`/stores.
    static base::Result<std::unique_ptr<BrowserContext>> create_on_main(const std::filesystem::path& data_directory,
                                                                        DownloadStarted on_download);
    ~BrowserContext();  // main thread, after its web views are gone

    // Main thread. The context of a persistent store, made on first use: site data under
    // stores/<name>/data, caches under /cache, cookies in stores/<name>/cookies.sqlite.
    base::Result<WebKitWebContext*> store_context_on_main(const StoreIdentifier& store);
    // Main thread. A new ephemeral context, for one private view.
    RoutedWebContext private_context_on_main();

    // Main thread. A new web view on `context`, its own world's message handler registered.
    static base::glib::ObjectPtr<WebKitWebView> new_view_on_main(WebKitWebContext* context,
                                                           const BrowserViewSettings& settings);

    // Main thread. Follows the loads of `view`, a view on the store's context, so that a removal
    // of the store's data can wait for the disk-cache records they leave (gtk::StoreWrites).
    void follow_store_view_on_main(const StoreIdentifier& store, WebKitWebView* view);
    // Main thread. Runs `work` once the disk cache of `store` holds what its views had finished
    // by now: at once when that is so already, or when the store has not been opened.
    void after_store_writes_on_main(const StoreIdentifier& store, std::function<void()> work) const;

    BrowserContext(const BrowserContext&) = delete;
    BrowserContext& operator=(const BrowserContext&) = delete;

private:
    BrowserContext(std::filesystem::path stores_directory, DownloadStarted on_download)
        : stores_directory_(std::move(stores_directory)), on_download_(std::move(on_download)) {}
    RoutedWebContext routed(base::glib::ObjectPtr<WebKitWebContext> context);
    static void on_download_started(WebKitWebContext*, WebKitDownload*, gpointer);

    std::filesystem::path stores_directory_;
    DownloadStarted on_download_;
    struct Store {
        RoutedWebContext routed;
        gtk::StoreWrites writes;
    };
    std::map<StoreIdentifier, Store> stores_;
};

}  // namespace shell
