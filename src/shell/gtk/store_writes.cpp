#include "shell/gtk/store_writes.h"

#include <optional>
#include <string_view>
#include <utility>

#include "base/glib/glib_ptr.h"
#include "base/url.h"
#include "shell/main_thread.h"

namespace glib = base::glib;

namespace shell::gtk {
namespace {

using Clock = std::chrono::steady_clock;

// Only web responses go into the disk cache.
bool cacheable_scheme(const char* uri) {
    return uri != nullptr && base::is_web_scheme(base::url_scheme(uri).value_or(""));
}

}  // namespace

struct StoreActivity {
    // When a response of one of the store's views last ended, as far as the views can tell.
    std::optional<Clock::time_point> last_end;

    void ended() { last_end = Clock::now(); }
};

namespace {

// The web loads of one view that have started and not yet finished.
struct ViewLoads {
    std::shared_ptr<StoreActivity> store;
    int in_flight = 0;
};

void on_resource_finished(WebKitWebResource*, gpointer data) {
    const auto& view = glib::shared_data<ViewLoads>(data);
    --view->in_flight;
    view->store->ended();
}

void on_resource_started(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest* request, gpointer data) {
    if (!cacheable_scheme(webkit_uri_request_get_uri(request))) {
        return;
    }
    const auto& view = glib::shared_data<ViewLoads>(data);
    ++view->in_flight;
    // Sent once, after a failure too.
    glib::connect_sharing(resource, "finished", on_resource_finished, view);
}

// A view that goes with loads under way may leave responses the engine has finished, and queued
// for the disk cache, before the view heard of them.
void on_view_destroyed(GtkWidget*, gpointer data) {
    const auto& view = glib::shared_data<ViewLoads>(data);
    if (view->in_flight > 0) {
        view->store->ended();
    }
}

}  // namespace

StoreWrites::StoreWrites() : activity_(std::make_shared<StoreActivity>()) {}

void StoreWrites::follow_view_on_main(WebKitWebView* view) {
    KESTROVA_ASSERT_MAIN_THREAD();
    auto loads = std::make_shared<ViewLoads>(ViewLoads{.store = activity_});
    glib::connect_sharing(view, "resource-load-started", on_resource_started, loads);
    glib::connect_sharing(GTK_WIDGET(view), "destroy", on_view_destroyed, std::move(loads));
}

void StoreWrites::after_pending_writes_on_main(std::function<void()> work) const {
    KESTROVA_ASSERT_MAIN_THREAD();
    const auto now = Clock::now();
    if (!activity_->last_end || *activity_->last_end + kWriteDelay <= now) {
        work();
        return;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*activity_->last_end + kWriteDelay - now);
    glib::attach_once(glib::SourcePtr(g_timeout_source_new(static_cast<guint>(wait.count()))), G_PRIORITY_DEFAULT,
                      std::move(work));
}

}  // namespace shell::gtk
