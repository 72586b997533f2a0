#include "shell/gtk/web_snapshot.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "base/glib/glib_ptr.h"
#include "base/runtime.h"
#include "shell/gtk/surface_encode.h"
#include "shell/main_thread.h"

namespace glib = base::glib;

namespace shell::gtk {
namespace {

// The world the measuring script runs in, apart from the page's.
constexpr const char* kCaptureWorld = "kestrova-capture";

// The page's extent in CSS pixels, the whole document's (the largest of what the root, the body
// and the scrolling element report, and never less than the viewport) and the viewport's, with
// the ratio of device pixels to CSS pixels.
constexpr const char* kMeasureScript = R"((() => {
  const root = document.documentElement, body = document.body, scroller = document.scrollingElement;
  const widest = (...sizes) => Math.max(0, ...sizes.filter(Number.isFinite));
  return [
    widest(innerWidth, root && root.scrollWidth, body && body.scrollWidth, scroller && scroller.scrollWidth),
    widest(innerHeight, root && root.scrollHeight, body && body.scrollHeight, scroller && scroller.scrollHeight),
    innerWidth, innerHeight, devicePixelRatio];
})())";

// The engine's picture, released once read.
using Surface = glib::Owned<cairo_surface_t, cairo_surface_destroy>;

Surface take_snapshot(GObject* source, GAsyncResult* result) {
    // The engine's reason is not passed on: every way of getting no picture reads the same to
    // the user.
    glib::Error error;
    return Surface(webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
}

WebKitSnapshotRegion engine_region(SnapshotRegion region) {
    return region == SnapshotRegion::visible ? WEBKIT_SNAPSHOT_REGION_VISIBLE : WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT;
}

// A picture on its way to its bytes. The surface is the engine's gift to this job alone: the
// encoding thread is the only one touching it until it goes back to the main thread, where the
// engine made it, to be released.
struct Encoding {
    Surface surface;
    ImageFormat format;
    std::function<void(std::optional<std::string> image)> done;
};

void encode_and_answer(Encoding& job) {
    std::optional<std::string> image = encode_surface(job.surface.get(), job.format);
    if (job.done) {
        job.done(std::move(image));
    }
    run_on_main([surface = std::move(job.surface)] {});
}

// Encoding takes longer than the engine's picture: it runs on the blocking pool (never short of
// a thread, so a picture never queues behind long tasks), which hands the bytes on as they are
// and leaves the main thread free meanwhile. A runtime that takes no more work leaves it to the
// main thread.
void encode_off_main(Surface surface, ImageFormat format, std::function<void(std::optional<std::string>)> done) {
    const auto job = std::make_shared<Encoding>(
        Encoding{.surface = std::move(surface), .format = format, .done = std::move(done)});
    if (base::runtime().spawn_blocking([job] { encode_and_answer(*job); }).refusal()) {
        encode_and_answer(*job);
    }
}

struct PendingSnapshot {
    ImageFormat format;
    SnapshotCallback done;
};

void finish_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<PendingSnapshot> pending(static_cast<PendingSnapshot*>(data));
    encode_off_main(take_snapshot(source, result), pending->format, std::move(pending->done));
}

struct PendingBoundedSnapshot {
    ImageFormat format;
    PictureBound bound;
    BoundedSnapshotCallback done;
};

void finish_bounded_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<PendingBoundedSnapshot> pending(static_cast<PendingBoundedSnapshot*>(data));
    Surface surface = take_snapshot(source, result);
    if (surface && cairo_surface_status(surface.get()) == CAIRO_STATUS_SUCCESS &&
        cairo_surface_get_type(surface.get()) == CAIRO_SURFACE_TYPE_IMAGE) {
        const PictureSize size{cairo_image_surface_get_width(surface.get()), cairo_image_surface_get_height(surface.get())};
        if (!pending->bound.admits(size)) {
            if (pending->done) {
                pending->done(BoundedSnapshot{.image = std::nullopt, .too_large = size});
            }
            return;
        }
        encode_off_main(std::move(surface), pending->format,
                        [done = std::move(pending->done)](std::optional<std::string> image) {
                            if (done) {
                                done(BoundedSnapshot{.image = std::move(image), .too_large = std::nullopt});
                            }
                        });
        return;
    }
    if (pending->done) {
        pending->done(BoundedSnapshot{});
    }
}

struct PendingMeasure {
    SnapshotRegion region;
    std::function<void(std::optional<PictureSize>)> done;
};

// Device pixels for `css` CSS pixels at `scale`; none for what is no size.
std::optional<std::int64_t> device_pixels(double css, double scale) {
    const double pixels = std::ceil(css * scale);
    if (!std::isfinite(pixels) || pixels < 0) {
        return std::nullopt;
    }
    // Far beyond any bound, and still a number width times height can hold.
    return static_cast<std::int64_t>(std::min(pixels, 1e9));
}

std::optional<PictureSize> measured_size(WebKitWebView* view, JSCValue* value, SnapshotRegion region) {
    if (value == nullptr || !jsc_value_is_array(value)) {
        return std::nullopt;
    }
    double numbers[5] = {};
    for (guint i = 0; i < 5; ++i) {
        const glib::ObjectPtr<JSCValue> item = glib::ObjectPtr<JSCValue>::adopt(jsc_value_object_get_property_at_index(value, i));
        if (!item || !jsc_value_is_number(item.get())) {
            return std::nullopt;
        }
        numbers[i] = jsc_value_to_double(item.get());
    }
    const bool whole = region == SnapshotRegion::full_document;
    // The page's ratio counts the page zoom in some engine versions and not in others: the
    // larger of it and the view's own reckoning.
    const double scale = std::max(numbers[4], gtk_widget_get_scale_factor(GTK_WIDGET(view)) *
                                                  webkit_web_view_get_zoom_level(view));
    const auto width = device_pixels(numbers[whole ? 0 : 2], scale);
    const auto height = device_pixels(numbers[whole ? 1 : 3], scale);
    if (!width || !height) {
        return std::nullopt;
    }
    return PictureSize{*width, *height};
}

void finish_measure(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<PendingMeasure> pending(static_cast<PendingMeasure*>(data));
    glib::Error error;
    const glib::ObjectPtr<JSCValue> value = glib::ObjectPtr<JSCValue>::adopt(
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
    const auto size = measured_size(WEBKIT_WEB_VIEW(source), value.get(), pending->region);
    if (pending->done) {
        pending->done(size);
    }
}

}  // namespace

void snapshot_on_main(WebKitWebView* view, SnapshotRegion region, ImageFormat format, SnapshotCallback done) {
    KESTROVA_ASSERT_MAIN_THREAD();
    webkit_web_view_get_snapshot(view, engine_region(region), WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, &finish_snapshot,
                                 new PendingSnapshot{.format = format, .done = std::move(done)});
}

void measure_snapshot_on_main(WebKitWebView* view, SnapshotRegion region,
                              std::function<void(std::optional<PictureSize> size)> done) {
    KESTROVA_ASSERT_MAIN_THREAD();
    webkit_web_view_evaluate_javascript(view, kMeasureScript, -1, kCaptureWorld, nullptr, nullptr, &finish_measure,
                                        new PendingMeasure{.region = region, .done = std::move(done)});
}

void snapshot_within_on_main(WebKitWebView* view, SnapshotRegion region, ImageFormat format, PictureBound bound,
                             BoundedSnapshotCallback done) {
    KESTROVA_ASSERT_MAIN_THREAD();
    webkit_web_view_get_snapshot(view, engine_region(region), WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 &finish_bounded_snapshot,
                                 new PendingBoundedSnapshot{.format = format, .bound = bound, .done = std::move(done)});
}

}  // namespace shell::gtk
