#include <gtk/gtk.h>

#include "base/glib/glib_ptr.h"
#include "shell/gtk/window_core.h"

namespace glib = base::glib;

namespace shell::detail {
namespace {

// The theme draws the shadow of a client-side frame around the window's decoration node.
constexpr char kNoShadowCss[] = "decoration { box-shadow: none; }";

void remove_shadow(GtkWindow* window) {
    const auto provider = glib::ObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(provider.get(), kNoShadowCss, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                   GTK_STYLE_PROVIDER(provider.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// A window with an alpha channel, whose own background is not painted: what its content leaves
// clear shows the desktop behind it. Without a visual with alpha (no compositing screen) the
// window stays opaque.
void make_transparent(GtkWindow* window) {
    GtkWidget* widget = GTK_WIDGET(window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget)); visual != nullptr) {
        gtk_widget_set_visual(widget, visual);
    }
    gtk_widget_set_app_paintable(widget, TRUE);
}

}  // namespace

void apply_window_attributes(GtkWindow* window, const WindowEntry& entry) {
    // GTK keeps each of these until the window is mapped and hands them to the window manager
    // then, so they hold from the window's first appearance.
    gtk_window_set_decorated(window, entry.decorations ? TRUE : FALSE);
    gtk_window_set_keep_above(window, entry.always_on_top ? TRUE : FALSE);
    if (entry.visible_on_all_workspaces) {
        gtk_window_stick(window);
    }
    gtk_window_set_focus_on_map(window, entry.focused ? TRUE : FALSE);
    if (entry.transparent) {
        make_transparent(window);
    }
    if (!entry.shadow) {
        remove_shadow(window);
    }
}

}  // namespace shell::detail
