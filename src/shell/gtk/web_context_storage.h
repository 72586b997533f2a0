#pragma once
// A WebKit context whose site data and caches persist below one folder: the application's
// pages and the browser views each keep theirs in a folder of their own.

#include <webkit2/webkit2.h>

#include <filesystem>

#include "base/glib/glib_ptr.h"

namespace shell::gtk {

// Site data under `directory`/data, caches under `directory`/cache. Main thread.
base::glib::ObjectPtr<WebKitWebsiteDataManager> persistent_data_manager(const std::filesystem::path& directory);

// A context on that manager.
base::glib::ObjectPtr<WebKitWebContext> context_on(WebKitWebsiteDataManager* manager);

}  // namespace shell::gtk
