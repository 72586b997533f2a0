#include "base/glib/default_app_launch.h"

#include <gio/gio.h>

#include <utility>

#include "base/glib/gio_worker.h"
#include "base/glib/glib_ptr.h"

namespace base::glib {

// GIO's own asynchronous launch still finds the session bus on the calling thread (see
// gio_worker.h), so the whole launch runs on a worker.
void launch_default_app_for_uri(const std::string& uri, LaunchDone done) {
    run_on_worker<base::Status>(
        nullptr,
        [uri]() -> base::Status {
            Error error;
            if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out()) == FALSE) {
                return base::fail(error.message());
            }
            return {};
        },
        [done = std::move(done)](base::Status launched) mutable {
            if (done) {
                done(std::move(launched));
            }
        });
}

}  // namespace base::glib
