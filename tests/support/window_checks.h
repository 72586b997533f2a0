#pragma once
// Window entries and geometry checks shared by the window tests.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "config/app_config.h"
#include "shell/gtk/window_core.h"
#include "shell/window.h"
#include "support/gtk_harness.h"

namespace support {

// A plain 640 × 480 entry titled "Kestrova".
inline shell::WindowEntry window_entry(std::string label) {
    shell::WindowEntry entry;
    entry.label = std::move(label);
    entry.title = "Kestrova";
    entry.width = 640;
    entry.height = 480;
    return entry;
}

// The title, default size and at least the minimum size the entry asked for, and resizable.
inline void expect_window_geometry(GtkWindow* native, const char* title, int width, int height, int min_width,
                                   int min_height) {
    EXPECT_STREQ(gtk_window_get_title(native), title);
    int default_width = 0;
    int default_height = 0;
    gtk_window_get_default_size(native, &default_width, &default_height);
    EXPECT_EQ(default_width, width);
    EXPECT_EQ(default_height, height);
    GtkRequisition minimum{};
    gtk_widget_get_preferred_size(GTK_WIDGET(native), &minimum, nullptr);
    EXPECT_GE(minimum.width, min_width);
    EXPECT_GE(minimum.height, min_height);
    EXPECT_TRUE(gtk_window_get_resizable(native));
}

// The web view a page window shows.
inline WebKitWebView* view_of(const shell::Window& window) { return WEBKIT_WEB_VIEW(shell::gtk::content(window)); }

// Whether the window is on the screen.
inline bool mapped(const shell::Window& window) {
    GtkWindow* native = shell::gtk::native_window(window);
    return native != nullptr && gtk_widget_get_mapped(GTK_WIDGET(native)) != FALSE;
}

// The work area of the monitor the window is on (once it is realized), else of the first one.
inline GdkRectangle work_area_of(GtkWindow* native) {
    GdkDisplay* display = gdk_display_get_default();
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(native));
    GdkMonitor* monitor = surface != nullptr ? gdk_display_get_monitor_at_window(display, surface)
                                             : gdk_display_get_monitor(display, 0);
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return area;
}

// The size of the window's X window is `size` as the X server has it, once the window is on the
// screen.
inline void expect_size_on_screen(const shell::Window& window, shell::PhysicalSize size) {
    GtkWidget* widget = GTK_WIDGET(shell::gtk::native_window(window));
    GdkWindow* surface = nullptr;
    ASSERT_TRUE(pump_until([&] {
        surface = gtk_widget_get_window(widget);
        return surface != nullptr && gdk_window_is_viewable(surface) != FALSE;
    })) << "the window is not on the screen";
    // Every request GTK sent for the window has reached the server.
    gdk_display_sync(gtk_widget_get_display(widget));
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    gdk_window_get_geometry(surface, &x, &y, &width, &height);
    EXPECT_EQ(width, size.width);
    EXPECT_EQ(height, size.height);
}

}  // namespace support
