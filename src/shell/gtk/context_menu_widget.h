#pragma once
// GTK-side access to the context menus, for code (and tests) that must reach the widget.

#include <gtk/gtk.h>

#include "shell/window.h"

namespace shell::gtk {

// Main thread. The menu popped up over `window` last, shown or already closed; null when none
// was, or once the window is destroyed.
GtkMenu* context_menu(const Window& window);

}  // namespace shell::gtk
