#pragma once
// The widgets behind a window handle, for the shell's own GTK code; code outside the shell reaches
// them through Window::native_window_on_main and native_page_on_main.

#include <gtk/gtk.h>

#include "shell/window.h"

namespace shell::gtk {

// The GTK window behind a handle; null once it is destroyed. Main thread only.
GtkWindow* native_window(const Window& window);

// Main thread. The window's page: its content, looking through the child views' overlay. Null
// when none.
GtkWidget* page_widget_on_main(const Window& window);

}  // namespace shell::gtk
