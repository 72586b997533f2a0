#pragma once
// Placing child views above a window's page. The window's content becomes a GtkOverlay whose
// main child is the page it held; each child view is an overlay child at exact bounds,
// answered through the overlay's "get-child-position" signal.

#include <gtk/gtk.h>

#include "base/result.h"
#include "shell/child_webview.h"
#include "shell/gtk/native_window.h"
#include "shell/window.h"

namespace shell::gtk {

// Main thread. The window's overlay, made on first use around its current content (which
// stays its main child and keeps filling the window). Fails once the window is destroyed or
// while it has no content.
base::Result<GtkOverlay*> child_overlay_on_main(const Window& window);

// Main thread. Adds `child` to `overlay` at `bounds`, or moves it there when it is already in.
void place_child_on_main(GtkOverlay* overlay, GtkWidget* child, const ViewBounds& bounds);

}  // namespace shell::gtk
