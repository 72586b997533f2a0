#include <gio/gio.h>

#include <memory>
#include <string>
#include <utility>

#include "base/glib/glib_ptr.h"
#include "desktop/open_with_default_app.h"
#include "base/glib/default_app_launch.h"
#include "shell/main_thread.h"

namespace desktop {

namespace {

namespace glib = base::glib;

// GIO's launcher starts on the main loop, which also delivers its completion; a caller on
// another thread hears of a loop that has ended.
void launch_on_main(std::string uri, Opened done) {
    if (shell::is_main_thread()) {
        base::glib::launch_default_app_for_uri(uri, std::move(done));
        return;
    }
    // Shared with the closure, which goes unrun when the post fails.
    auto pending = std::make_shared<Opened>(std::move(done));
    auto posted = shell::post_to_main([uri = std::move(uri), pending] {
        base::glib::launch_default_app_for_uri(uri, std::move(*pending));
    });
    if (!posted && *pending) {
        (*pending)(base::fail(std::move(posted.error())));
    }
}

}  // namespace

void open_uri_with_default_app(const std::string& uri, Opened done) { launch_on_main(uri, std::move(done)); }

void open_with_default_app(const std::filesystem::path& path, Opened done) {
    // GFile makes a relative path absolute against the working directory and escapes what a
    // file: address needs escaped.
    const auto file = glib::ObjectPtr<GFile>::adopt(g_file_new_for_path(path.c_str()));
    const glib::OwnedText uri(g_file_get_uri(file.get()));
    launch_on_main(uri.get(), [done = std::move(done)](base::Status opened) mutable {
        if (done) {
            done(opened ? std::move(opened) : base::fail("failed to open path: " + opened.error()));
        }
    });
}

}  // namespace desktop
