#include "shell/gtk/browser_context.h"

#include <system_error>

#include "shell/gtk/web_context_storage.h"
#include "shell/main_thread.h"

namespace shell {
namespace {

using UserScriptPtr = glib::Owned<WebKitUserScript, webkit_user_script_unref>;

bool blank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

base::Result<std::unique_ptr<BrowserContext>> BrowserContext::create_on_main(
    const std::filesystem::path& data_directory) {
    KESTROVA_ASSERT_MAIN_THREAD();
    if (data_directory.empty()) {
        return base::fail("the browser profile needs a data directory");
    }
    std::error_code error;
    std::filesystem::create_directories(data_directory, error);
    if (error) {
        return base::fail("cannot create the browser profile directory " + data_directory.string() + ": " +
                          error.message());
    }
    const auto manager = gtk::persistent_data_manager(data_directory);
    // Without a storage file the cookie jar lives in memory and logins end with the run.
    const std::string cookies = (data_directory / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    auto context = gtk::context_on(manager.get());
    return std::unique_ptr<BrowserContext>(new BrowserContext(std::move(context)));
}

BrowserContext::~BrowserContext() { KESTROVA_ASSERT_MAIN_THREAD(); }

glib::ObjectPtr<WebKitWebView> BrowserContext::new_view_on_main(const BrowserViewSettings& settings) const {
    KESTROVA_ASSERT_MAIN_THREAD();
    // A content manager of its own, holding only the caller's scripts.
    const auto content = glib::ObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    for (const auto& source : settings.top_frame_scripts) {
        const UserScriptPtr script(webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                          nullptr));
        webkit_user_content_manager_add_script(content.get(), script.get());
    }
    const auto view_settings = glib::ObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
    if (settings.user_agent && !blank(*settings.user_agent)) {
        webkit_settings_set_user_agent(view_settings.get(), settings.user_agent->c_str());
    }
    const gboolean ephemeral = settings.profile == ChildProfile::private_session ? TRUE : FALSE;
    return glib::ObjectPtr<WebKitWebView>::sink(WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager", content.get(),
                     "settings", view_settings.get(), "is-ephemeral", ephemeral, nullptr)));
}

}  // namespace shell
