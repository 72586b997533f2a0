/*
 * Builds WebKit data managers that keep site data and caches in separate subfolders of one
 * directory, and contexts on top of them.
 */
#include "shell/gtk/web_context_storage.h"

#include <string>

namespace glib = base::glib;

namespace shell::gtk {

glib::ObjectPtr<WebKitWebsiteDataManager> persistent_data_manager(const std::filesystem::path& directory) {
    const std::string data = (directory / "data").string();
    const std::string cache = (directory / "cache").string();
    // Null ends the list of property names and values; the new manager arrives as a full
    // reference, so it is adopted.
    return glib::ObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
}

glib::ObjectPtr<WebKitWebContext> context_on(WebKitWebsiteDataManager* manager) {
    return glib::ObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager));
}

}  // namespace shell::gtk
