#include <gio/gio.h>

#include <string>
#include <utility>

#include "desktop/open_with_default_app.h"

namespace desktop {

namespace {

base::Status launch(const char* uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri, nullptr, &error) == FALSE) {
        std::string message =
            error != nullptr && error->message != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        return base::fail(std::move(message));
    }
    return {};
}

}  // namespace

base::Status open_uri_with_default_app(const std::string& uri) { return launch(uri.c_str()); }

base::Status open_with_default_app(const std::filesystem::path& path) {
    // GFile makes a relative path absolute against the working directory and escapes what a
    // file: address needs escaped.
    GFile* file = g_file_new_for_path(path.c_str());
    gchar* uri = g_file_get_uri(file);
    g_object_unref(file);
    base::Status opened = launch(uri);
    g_free(uri);
    if (!opened) {
        return base::fail("failed to open path: " + opened.error());
    }
    return {};
}

}  // namespace desktop
