#include <gio/gio.h>

#include <string>
#include <utility>

#include "desktop/open_with_default_app.h"
#include "shell/gtk/glib_ptr.h"

namespace desktop {

namespace {

namespace glib = shell::glib;

base::Status launch(const char* uri) {
    glib::Error error;
    if (g_app_info_launch_default_for_uri(uri, nullptr, error.out()) == FALSE) {
        return base::fail(error.message());
    }
    return {};
}

}  // namespace

base::Status open_uri_with_default_app(const std::string& uri) { return launch(uri.c_str()); }

base::Status open_with_default_app(const std::filesystem::path& path) {
    // GFile makes a relative path absolute against the working directory and escapes what a
    // file: address needs escaped.
    const auto file = glib::ObjectPtr<GFile>::adopt(g_file_new_for_path(path.c_str()));
    const glib::OwnedText uri(g_file_get_uri(file.get()));
    base::Status opened = launch(uri.get());
    if (!opened) {
        return base::fail("failed to open path: " + opened.error());
    }
    return {};
}

}  // namespace desktop
