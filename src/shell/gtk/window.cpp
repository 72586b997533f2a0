#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>

#include "base/glib/glib_ptr.h"
#include "base/log.h"
#include "shell/gtk/pixbuf_decode.h"
#include "shell/gtk/window_core.h"
#include "shell/main_thread.h"
#include "shell/window.h"
#include "shell/window_fit.h"

namespace glib = base::glib;

namespace shell {

namespace {

using detail::WindowCore;
using CorePtr = std::shared_ptr<WindowCore>;

// Runs `op` on the main thread with the live GTK window; nothing once it is destroyed.
template <class Op>
void on_window(const CorePtr& core, Op op) {
    run_on_main([core, op = std::move(op)]() mutable {
        if (core->window != nullptr) {
            op(*core);
        }
    });
}

void deliver(const CorePtr& core, WindowEvent& event) {
    if (core->on_event) {
        core->on_event(Window(core), event);
    }
}

// Each signal handler holds its own reference to the core (glib::connect_sharing).
const CorePtr& core_of(gpointer data) { return glib::shared_data<WindowCore>(data); }

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    WindowEvent event(WindowEventKind::close_requested);
    deliver(core_of(data), event);
    return event.close_prevented() ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    const CorePtr core = core_of(data);
    if (core->window == nullptr) {
        return;
    }
    core->window = nullptr;
    core->layout = nullptr;
    core->content = nullptr;
    core->alive = false;
    core->visible = false;
    core->focused = false;
    WindowEvent event(WindowEventKind::destroyed);
    deliver(core, event);
    if (core->on_destroyed) {
        core->on_destroyed(core);
    }
}

void on_visible(GObject* object, GParamSpec*, gpointer data) {
    core_of(data)->visible = gtk_widget_get_visible(GTK_WIDGET(object)) != FALSE;
}

void on_active(GObject* object, GParamSpec*, gpointer data) {
    const CorePtr& core = core_of(data);
    const bool active = gtk_window_is_active(GTK_WINDOW(object)) != FALSE;
    if (active == core->focused.exchange(active)) {
        return;
    }
    WindowEvent event(active ? WindowEventKind::focused : WindowEventKind::unfocused);
    deliver(core, event);
}

gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    core_of(data)->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
}

int pixels(double logical) { return static_cast<int>(std::lround(logical)); }

// The work area of the monitor a new window opens on: the one under the pointer, where window
// managers place new windows, else the primary one, else the first. Unknown (0 × 0) without a
// monitor.
PixelSize work_area_for_new_window() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) {
        return {};
    }
    GdkMonitor* monitor = nullptr;
    if (GdkSeat* seat = gdk_display_get_default_seat(display); seat != nullptr) {
        if (GdkDevice* pointer = gdk_seat_get_pointer(seat); pointer != nullptr) {
            int x = 0;
            int y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            monitor = gdk_display_get_monitor_at_point(display, x, y);
        }
    }
    if (monitor == nullptr) {
        monitor = gdk_display_get_primary_monitor(display);
    }
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
        monitor = gdk_display_get_monitor(display, 0);
    }
    if (monitor == nullptr) {
        return {};
    }
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return {area.width, area.height};
}

// The entry's size and minimum in logical pixels, fitted to the screen. A window that cannot
// be resized has its configured size as its minimum, since GTK would otherwise shrink it to
// its content.
WindowSizing window_sizing(const WindowEntry& entry) {
    const PixelSize size{pixels(entry.width), pixels(entry.height)};
    const PixelSize minimum = entry.resizable ? PixelSize{entry.min_width ? pixels(*entry.min_width) : 0,
                                                          entry.min_height ? pixels(*entry.min_height) : 0}
                                              : size;
    return fit_to_work_area(WindowSizing{.initial = size, .minimum = minimum}, work_area_for_new_window());
}

int size_request(int minimum) { return minimum > 0 ? minimum : -1; }

// What fills a window that cannot be resized: its content over a frame of the window's size.
// GTK gives such a window the natural size of what it holds, and a web view's natural height is
// that of the document it last laid out, which for a page laid out while its window was hidden
// (at no width at all) is the whole document; the frame alone is measured, and the content gets
// the frame's room whatever it would like.
GtkWidget* fixed_size_frame(GtkWidget* content, PixelSize size) {
    GtkWidget* frame = gtk_overlay_new();
    GtkWidget* room = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_size_request(room, size_request(size.width), size_request(size.height));
    gtk_container_add(GTK_CONTAINER(frame), room);
    gtk_overlay_add_overlay(GTK_OVERLAY(frame), content);
    gtk_widget_show(room);
    return frame;
}

}  // namespace

namespace detail {

base::Result<std::shared_ptr<WindowCore>> build_window(GtkApplication* app, const WindowEntry& entry,
                                                       InitialVisibility visibility, const IconImage* icon) {
    if (!(entry.width > 0 && entry.height > 0)) {
        return base::fail("window `" + entry.label + "` has no usable size");
    }
    auto core = std::make_shared<WindowCore>();
    core->label = entry.label;

    GtkWidget* widget = gtk_application_window_new(app);
    core->window = GTK_WINDOW(widget);
    gtk_window_set_title(core->window, entry.title.c_str());
    const WindowSizing sizing = window_sizing(entry);
    gtk_window_set_default_size(core->window, sizing.initial.width, sizing.initial.height);
    gtk_window_set_resizable(core->window, entry.resizable ? TRUE : FALSE);
    apply_window_attributes(core->window, entry);
    if (icon != nullptr) {
        set_window_icon_on_main(Window(core), *icon);
    }

    core->layout = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    GtkWidget* layout = GTK_WIDGET(core->layout);
    gtk_widget_show(layout);
    if (entry.resizable) {
        // The minimum size is the layout's size request, which GTK turns into the window's minimum.
        gtk_widget_set_size_request(layout, size_request(sizing.minimum.width), size_request(sizing.minimum.height));
        gtk_container_add(GTK_CONTAINER(widget), layout);
    } else {
        GtkWidget* frame = fixed_size_frame(layout, sizing.initial);
        gtk_container_add(GTK_CONTAINER(widget), frame);
        gtk_widget_show(frame);
    }

    glib::connect_sharing(widget, "delete-event", on_delete, core);
    glib::connect_sharing(widget, "destroy", on_destroy, core);
    glib::connect_sharing(widget, "notify::visible", on_visible, core);
    glib::connect_sharing(widget, "notify::is-active", on_active, core);
    glib::connect_sharing(widget, "window-state-event", on_state, core);

    if (visibility == InitialVisibility::shown) {
        gtk_widget_show(widget);
    }
    return core;
}

void destroy_window(WindowCore& core) {
    if (core.window != nullptr) {
        gtk_widget_destroy(GTK_WIDGET(core.window));
    }
}

}  // namespace detail

Window::Window(std::shared_ptr<detail::WindowCore> core) : core_(std::move(core)) {}

const std::string& Window::label() const { return core_->label; }

void Window::show() const {
    on_window(core_, [](WindowCore& core) { gtk_widget_show(GTK_WIDGET(core.window)); });
}

void Window::hide() const {
    on_window(core_, [](WindowCore& core) { gtk_widget_hide(GTK_WIDGET(core.window)); });
}

void Window::unminimize() const {
    on_window(core_, [](WindowCore& core) {
        gtk_window_deiconify(core.window);
        // Without a window manager nothing answers the request; the window is no longer
        // minimised from our side either way.
        core.minimized = false;
    });
}

void Window::minimize() const {
    on_window(core_, [](WindowCore& core) { gtk_window_iconify(core.window); });
}

void Window::focus() const {
    on_window(core_, [](WindowCore& core) { gtk_window_present(core.window); });
}

void Window::request_close() const {
    on_window(core_, [](WindowCore& core) {
        // What gtk_window_close does from an idle callback, done now so that the close keeps
        // its place among the calls sent to this window.
        GtkWidget* widget = GTK_WIDGET(core.window);
        gtk_widget_realize(widget);  // a window never shown has no surface to address yet
        GdkWindow* surface = gtk_widget_get_window(widget);
        const glib::Owned<GdkEvent, gdk_event_free> event(gdk_event_new(GDK_DELETE));
        event->any.window = GDK_WINDOW(g_object_ref(surface));  // the event's own, freed with it
        event->any.send_event = TRUE;
        gtk_main_do_event(event.get());
    });
}

namespace {

void set_icon_on_main(const WindowCore& core, const base::Result<glib::ObjectPtr<GdkPixbuf>>& pixbuf) {
    if (pixbuf) {
        gtk_window_set_icon(core.window, pixbuf->get());
    } else {
        base::log::warn("window", "icon of window `{}` not changed: {}", core.label, pixbuf.error());
    }
}

}  // namespace

void Window::set_icon(std::vector<std::uint8_t> image_bytes) const {
    on_window(core_, [bytes = std::move(image_bytes)](WindowCore& core) {
        set_icon_on_main(core, gtk::decode_pixbuf(bytes));
    });
}

void Window::set_icon_file(std::filesystem::path path) const {
    on_window(core_, [path = std::move(path)](WindowCore& core) {
        set_icon_on_main(core, gtk::load_pixbuf_file(path));
    });
}

void* Window::native_window_on_main() const { return gtk::native_window(*this); }
void* Window::native_page_on_main() const { return gtk::page_widget_on_main(*this); }

bool Window::is_alive() const { return core_->alive; }
bool Window::is_visible() const { return core_->visible; }
bool Window::is_minimized() const { return core_->minimized; }
bool Window::is_focused() const { return core_->focused; }

namespace gtk {

GtkWindow* native_window(const Window& window) { return window.core()->window; }

GtkBox* window_layout(const Window& window) { return window.core()->layout; }

GtkWidget* content(const Window& window) { return window.core()->content; }

void set_content(const Window& window, GtkWidget* widget) {
    auto& core = *window.core();
    if (core.layout == nullptr) {
        return;
    }
    if (core.content != nullptr) {
        gtk_container_remove(GTK_CONTAINER(core.layout), core.content);
    }
    core.content = widget;
    if (widget != nullptr) {
        gtk_box_pack_end(GTK_BOX(core.layout), widget, TRUE, TRUE, 0);
        gtk_widget_show(widget);
    }
}

}  // namespace gtk

}  // namespace shell
