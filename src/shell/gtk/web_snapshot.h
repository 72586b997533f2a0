#pragma once
// Pictures of a web view's page, encoded for the caller.

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>

#include "shell/child_webview.h"

namespace shell::gtk {

// Main thread. Asks the engine for a picture of `region` and calls `done` once, later, with it
// encoded as `format`, or none when there was no picture or it could not be encoded. The
// encoding runs off the main thread, and `done` is called on the thread that encoded.
void snapshot_on_main(WebKitWebView* view, SnapshotRegion region, ImageFormat format, SnapshotCallback done);

// Main thread. Measures the size in device pixels a picture of `region` would have now and calls
// `done` once, later, on the main thread, with it; none when the page could not be measured.
// The measuring script runs in a world of the program's own: the page's scripts can neither
// see it nor change the properties it reads.
void measure_snapshot_on_main(WebKitWebView* view, SnapshotRegion region,
                              std::function<void(std::optional<PictureSize> size)> done);

// Main thread. Like snapshot_on_main, for a picture within `bound`: one that comes out larger is
// not encoded, and `done` gets its size instead, on the main thread.
void snapshot_within_on_main(WebKitWebView* view, SnapshotRegion region, ImageFormat format, PictureBound bound,
                             BoundedSnapshotCallback done);

}  // namespace shell::gtk
