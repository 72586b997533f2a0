#pragma once
// One of the window shell's public GTK seams (with default_app_launch.h): the widgets behind a
// window handle, for platform code outside the shell that works on the window itself (its
// material, a dialog's parent). The rest of this folder is the shell's own.

#include <gtk/gtk.h>

#include "shell/window.h"

namespace shell::gtk {

// The GTK window behind a handle; null once it is destroyed. Main thread only.
GtkWindow* native_window(const Window& window);

// Main thread. The window's page: its content, looking through the child views' overlay. Null
// when none.
GtkWidget* page_widget_on_main(const Window& window);

}  // namespace shell::gtk
