#include "shell/gtk/web_snapshot.h"

#include <memory>
#include <utility>

#include "shell/gtk/glib_ptr.h"
#include "shell/gtk/surface_encode.h"
#include "shell/main_thread.h"

namespace shell::gtk {
namespace {

struct PendingSnapshot {
    ImageFormat format;
    SnapshotCallback done;
};

void finish_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<PendingSnapshot> pending(static_cast<PendingSnapshot*>(data));
    // The engine's reason is not passed on: every way of getting no picture reads the same to
    // the user.
    glib::Error error;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, error.out());
    std::optional<std::string> image = encode_surface(surface, pending->format);
    if (surface != nullptr) {
        cairo_surface_destroy(surface);
    }
    if (pending->done) {
        pending->done(std::move(image));
    }
}

}  // namespace

void snapshot_on_main(WebKitWebView* view, SnapshotRegion region, ImageFormat format, SnapshotCallback done) {
    KESTROVA_ASSERT_MAIN_THREAD();
    webkit_web_view_get_snapshot(
        view, region == SnapshotRegion::visible ? WEBKIT_SNAPSHOT_REGION_VISIBLE : WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT,
        WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, &finish_snapshot,
        new PendingSnapshot{.format = format, .done = std::move(done)});
}

}  // namespace shell::gtk
