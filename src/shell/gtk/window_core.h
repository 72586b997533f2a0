#pragma once
// What a window handle points at, and the GTK-side access the rest of the shell needs (the
// web-view code fills the content slot; the menu code packs a menu bar above it).
//
// The macOS-only keys of a window entry have no meaning on GTK and are not applied: the
// window keeps its normal server- or client-side decorations unless `decorations` is off.
// `title_bar_style`
// (transparent / overlay title bar) and `hidden_title` keep the plain title bar with its
// title; `traffic_light_position` has no counterpart (GTK places its own buttons); and
// `drag_drop_enabled` concerns the web view's file drops, which the web-view code handles.

#include <gtk/gtk.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "shell/gtk/native_window.h"
#include "shell/window_entry.h"
#include "shell/application.h"
#include "shell/icon_image.h"
#include "shell/window.h"

namespace shell::detail {

struct WindowCore {
    std::string label;

    // Main thread only. Null once the window is destroyed.
    GtkWindow* window = nullptr;
    GtkBox* layout = nullptr;  // vertical: optional menu bar, then the content
    GtkWidget* content = nullptr;

    // Mirrors of the window's state, written on the main thread from GTK's signals.
    std::atomic<bool> alive{true};
    std::atomic<bool> visible{false};
    std::atomic<bool> minimized{false};
    std::atomic<bool> focused{false};

    // Set by the application; called on the main thread.
    std::function<void(const Window&, WindowEvent&)> on_event;
    std::function<void(const std::shared_ptr<WindowCore>&)> on_destroyed;
};

// Builds the window of `entry` for `app`, sized to fit the screen it opens on, with `icon`
// (none: the desktop's default). Main thread only.
base::Result<std::shared_ptr<WindowCore>> build_window(GtkApplication* app, const WindowEntry& entry,
                                                       InitialVisibility visibility, const IconImage* icon);

// Gives a window being built the decorations, stacking, workspaces, transparency, shadow
// and focus its entry asks for. Main thread only, before the window is first shown.
void apply_window_attributes(GtkWindow* window, const WindowEntry& entry);

// Destroys the window now (no close request); main thread only.
void destroy_window(WindowCore& core);

}  // namespace shell::detail

namespace shell::gtk {

// The vertical box that holds the content (a menu bar can be packed at its start).
GtkBox* window_layout(const Window& window);
// Puts `widget` into the content slot, filling the window, in place of earlier content.
// Main thread only; nothing happens once the window is destroyed.
void set_content(const Window& window, GtkWidget* widget);
GtkWidget* content(const Window& window);

}  // namespace shell::gtk
