#include "shell/gtk/child_webview_overlay.h"

#include <algorithm>
#include <cmath>

#include "base/glib/glib_ptr.h"
#include "shell/gtk/window_core.h"
#include "shell/main_thread.h"

namespace glib = base::glib;

namespace shell::gtk {
namespace {

// The rectangle a child asked for, kept on the child widget itself so that it goes with it.
constexpr const char* kBoundsKey = "kestrova-child-bounds";

// Callers pass finite values; the clamp keeps absurd ones from overflowing the conversion.
int pixels(double logical) { return static_cast<int>(std::lround(std::clamp(logical, -1e6, 1e6))); }

gboolean on_child_position(GtkOverlay*, GtkWidget* child, GdkRectangle* allocation, gpointer) {
    const auto* rectangle = static_cast<const GdkRectangle*>(g_object_get_data(G_OBJECT(child), kBoundsKey));
    if (rectangle == nullptr) {
        return FALSE;  // not one of ours: the overlay's default placement
    }
    *allocation = *rectangle;
    return TRUE;
}

}  // namespace

base::Result<GtkOverlay*> child_overlay_on_main(const Window& window) {
    KESTROVA_ASSERT_MAIN_THREAD();
    if (native_window(window) == nullptr) {
        return base::fail("the window `" + window.label() + "` is closed");
    }
    GtkWidget* current = content(window);
    if (current != nullptr && GTK_IS_OVERLAY(current)) {
        return GTK_OVERLAY(current);
    }
    if (current == nullptr) {
        return base::fail("the window `" + window.label() + "` shows no page to place views over");
    }
    // Moving the page into the overlay takes it out of the window for a moment; the reference
    // keeps it alive across the move.
    const auto page = glib::ObjectPtr<GtkWidget>::retain(current);
    GtkWidget* overlay = gtk_overlay_new();
    g_signal_connect(overlay, "get-child-position", G_CALLBACK(on_child_position), nullptr);
    set_content(window, overlay);
    gtk_container_add(GTK_CONTAINER(overlay), page.get());
    gtk_widget_show(page.get());
    return GTK_OVERLAY(overlay);
}

GtkWidget* page_widget_on_main(const Window& window) {
    KESTROVA_ASSERT_MAIN_THREAD();
    GtkWidget* current = content(window);
    if (current != nullptr && GTK_IS_OVERLAY(current)) {
        return gtk_bin_get_child(GTK_BIN(current));
    }
    return current;
}

void place_child_on_main(GtkOverlay* overlay, GtkWidget* child, const ViewBounds& bounds) {
    KESTROVA_ASSERT_MAIN_THREAD();
    auto* rectangle = new GdkRectangle{pixels(bounds.x), pixels(bounds.y), std::max(1, pixels(bounds.width)),
                                       std::max(1, pixels(bounds.height))};
    g_object_set_data_full(G_OBJECT(child), kBoundsKey, rectangle,
                           [](gpointer data) { delete static_cast<GdkRectangle*>(data); });
    if (gtk_widget_get_parent(child) == nullptr) {
        gtk_overlay_add_overlay(overlay, child);
    } else {
        gtk_widget_queue_resize(GTK_WIDGET(overlay));
    }
}

}  // namespace shell::gtk
