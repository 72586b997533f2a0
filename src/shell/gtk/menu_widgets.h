#pragma once
// The menu widgets the menu bar and the context menus share (gtk/menu_bar.cpp builds them).

#include <gtk/gtk.h>

#include <vector>

#include "base/result.h"
#include "shell/application.h"
#include "shell/menu_bar.h"
#include "shell/window.h"

namespace shell::gtk {

// Appends the widgets of `entries` to `shell`, leaving out separators at either end and doubled
// ones. Normal items report their id to `on_event` (when set), then to the application's
// menu-event handlers; predefined items act on `window`. Accelerators go to `accelerators`.
// Main thread only.
base::Status fill_menu(Application& app, const Window& window, GtkMenuShell* shell,
                       const std::vector<MenuEntry>& entries, MenuEventHandler on_event,
                       GtkAccelGroup* accelerators);

}  // namespace shell::gtk
