/*
 * Makes and keeps the WebKit contexts in which browser views run. A persistent store's context is
 * built once on its folder and then handed out again from stores_, while a private context goes to
 * the caller to keep. Both kinds pass through routed(), so one static signal handler receives
 * their downloads and forwards them to the callback given at creation. A store's context has to be
 * fetched before follow_store_view_on_main is called, since an unopened store is not followed.
 */
#include "shell/gtk/browser_context.h"

#include <system_error>

#include "shell/gtk/web_context_storage.h"
#include "shell/main_thread.h"

namespace glib = base::glib;

namespace shell {
namespace {

using UserScriptPtr = glib::Owned<WebKitUserScript, webkit_user_script_unref>;

bool blank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

base::Status create_folder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // Tested through `error` and not the return value: create_directories also returns false,
    // without an error, when the folder already exists.
    if (error) {
        return base::fail("cannot create the browser profile directory " + folder.string() + ": " + error.message());
    }
    return {};
}

}  // namespace

std::string store_folder_name(const StoreIdentifier& store) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string name;
    name.reserve(store.size() * 2);
    for (const std::uint8_t byte : store) {
        // The high half of the byte comes first and a leading zero is kept: 0x0f gives "0f" and
        // 0xa7 gives "a7". With two digits for every byte, two different stores cannot share a
        // folder.
        name += kDigits[byte >> 4];
        name += kDigits[byte & 0x0f];
    }
    return name;
}

base::Result<std::unique_ptr<BrowserContext>> BrowserContext::create_on_main(
    const std::filesystem::path& data_directory, DownloadStarted on_download) {
    KESTROVA_ASSERT_MAIN_THREAD();
    if (data_directory.empty()) {
        return base::fail("the browser profile needs a data directory");
    }
    auto stores = data_directory / "stores";
    if (auto created = create_folder(stores); !created) {
        return base::fail(created.error());
    }
    return std::unique_ptr<BrowserContext>(new BrowserContext(std::move(stores), std::move(on_download)));
}

// After the body, stores_ is destroyed first, being declared last, so its signal connections end
// while on_download_ still exists.
BrowserContext::~BrowserContext() { KESTROVA_ASSERT_MAIN_THREAD(); }

// The pointer returned is borrowed: the entry in stores_ owns the context, and entries are not
// removed while this object lives. On failure nothing is entered, so a later call tries again.
base::Result<WebKitWebContext*> BrowserContext::store_context_on_main(const StoreIdentifier& store) {
    KESTROVA_ASSERT_MAIN_THREAD();
    if (const auto found = stores_.find(store); found != stores_.end()) {
        return found->second.routed.context.get();
    }
    const auto folder = stores_directory_ / store_folder_name(store);
    if (auto created = create_folder(folder); !created) {
        return base::fail(created.error());
    }
    const auto manager = gtk::persistent_data_manager(folder);
    // Without a storage file the cookie jar lives in memory and logins end with the run.
    const std::string cookies = (folder / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    const auto added = stores_.emplace(store, Store{.routed = routed(gtk::context_on(manager.get())), .writes = {}});
    return added.first->second.routed.context.get();
}

void BrowserContext::follow_store_view_on_main(const StoreIdentifier& store, WebKitWebView* view) {
    KESTROVA_ASSERT_MAIN_THREAD();
    if (const auto found = stores_.find(store); found != stores_.end()) {
        found->second.writes.follow_view_on_main(view);
    }
}

void BrowserContext::after_store_writes_on_main(const StoreIdentifier& store, std::function<void()> work) const {
    KESTROVA_ASSERT_MAIN_THREAD();
    if (const auto found = stores_.find(store); found != stores_.end()) {
        found->second.writes.after_pending_writes_on_main(std::move(work));
        return;
    }
    work();
}

RoutedWebContext BrowserContext::private_context_on_main() {
    KESTROVA_ASSERT_MAIN_THREAD();
    return routed(glib::ObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral()));
}

RoutedWebContext BrowserContext::routed(glib::ObjectPtr<WebKitWebContext> context) {
    // Connected before the context is moved into the result. The handler gets a bare `this`, so a
    // private context, which its caller keeps, must be gone before this object is.
    auto downloads = glib::connect(context.get(), "download-started", &on_download_started, this);
    return RoutedWebContext{.context = std::move(context), .downloads = std::move(downloads)};
}

void BrowserContext::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    const auto* self = static_cast<BrowserContext*>(data);
    if (self->on_download_) {
        self->on_download_(download);
    } else {
        webkit_download_cancel(download);
    }
}

glib::ObjectPtr<WebKitWebView> BrowserContext::new_view_on_main(WebKitWebContext* context,
                                                                const BrowserViewSettings& settings) {
    KESTROVA_ASSERT_MAIN_THREAD();
    // A content manager of its own, holding only the caller's scripts, and the one message
    // handler, reachable from the view's own world only.
    const auto content = glib::ObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    for (const auto& source : settings.top_frame_scripts) {
        // The two null lists set no limit on addresses: the script runs in every page the top
        // frame loads, before the page's own scripts.
        const UserScriptPtr script(webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                          nullptr));
        webkit_user_content_manager_add_script(content.get(), script.get());
    }
    const std::string handler(kOwnWorldHandler);
    // Registered before the view exists, so the handler is there when the first own-world script
    // runs.
    webkit_user_content_manager_register_script_message_handler_in_world(content.get(), handler.c_str(),
                                                                         kViewOwnWorld);
    for (const auto& source : settings.own_world_scripts) {
        const UserScriptPtr script(webkit_user_script_new_for_world(
            source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
            kViewOwnWorld, nullptr, nullptr));
        webkit_user_content_manager_add_script(content.get(), script.get());
    }
    const auto view_settings = glib::ObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
    // A missing or blank user agent leaves the engine's default in place.
    if (settings.user_agent && !blank(*settings.user_agent)) {
        webkit_settings_set_user_agent(view_settings.get(), settings.user_agent->c_str());
    }
    // The context and the content manager can only be set at construction, hence g_object_new with
    // a property list, which the final null ends. A new widget carries a floating reference, which
    // is taken over here.
    return glib::ObjectPtr<WebKitWebView>::sink(
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                     content.get(), "settings", view_settings.get(), nullptr)));
}

}  // namespace shell
