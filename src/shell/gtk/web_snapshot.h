#pragma once
// Pictures of a web view's page, encoded for the caller.

#include <webkit2/webkit2.h>

#include "shell/child_webview.h"

namespace shell::gtk {

// Main thread. Asks the engine for a picture of `region` and calls `done` once, later, on the
// main thread, with it encoded as `format`, or none when there was no picture or it could not
// be encoded.
void snapshot_on_main(WebKitWebView* view, SnapshotRegion region, ImageFormat format, SnapshotCallback done);

}  // namespace shell::gtk
