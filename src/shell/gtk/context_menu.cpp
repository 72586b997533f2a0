// Context menus as GtkMenus popped up at the pointer. A window keeps the menu popped up over it
// last until the next one replaces it or the window goes: the item's "activate" comes after
// the menu has closed, so the menu must outlive its closing.

#include "shell/context_menu.h"

#include <gtk/gtk.h>

#include <string>
#include <utility>

#include "base/glib/glib_ptr.h"
#include "shell/application.h"
#include "shell/gtk/context_menu_widget.h"
#include "shell/gtk/menu_widgets.h"
#include "shell/gtk/window_core.h"
#include "shell/main_thread.h"

namespace glib = base::glib;

namespace shell {
namespace {

constexpr const char* kContextMenuKey = "kestrova-context-menu";

// The menu a window holds; destroying it takes its popup window along.
struct HeldMenu {
    glib::ObjectPtr<GtkWidget> menu;
    glib::ObjectPtr<GtkAccelGroup> accelerators;

    ~HeldMenu() {
        if (menu) {
            gtk_widget_destroy(menu.get());
        }
    }
};

// At the pointer, as the event being handled saw it. Without one (the menu comes from a page's
// signal, handled later) GTK would have no position and no device to grab with: a right-click of
// that pointer over the window stands in, and the menu opens where the pointer is now.
void pop_up_at_pointer(GtkMenu* menu, GdkWindow* surface) {
    glib::Owned<GdkEvent, gdk_event_free> event(gtk_get_current_event());
    if (!event || gdk_event_get_window(event.get()) == nullptr) {
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(surface)));
        event.reset(gdk_event_new(GDK_BUTTON_PRESS));
        event->button.window = GDK_WINDOW(g_object_ref(surface));  // released with the event
        event->button.send_event = TRUE;
        event->button.time = GDK_CURRENT_TIME;
        event->button.button = GDK_BUTTON_SECONDARY;
        if (pointer != nullptr) {
            gdk_event_set_device(event.get(), pointer);
        }
    }
    gtk_menu_popup_at_pointer(menu, event.get());
}

class GtkContextMenu final : public ContextMenu {
public:
    GtkContextMenu(Window window, std::unique_ptr<HeldMenu> held) : window_(std::move(window)), held_(std::move(held)) {}

    base::Status pop_up() override {
        if (!is_main_thread()) {
            return base::fail("a context menu can only be shown on the main thread");
        }
        if (!held_) {
            return base::fail("the context menu was shown already");
        }
        GtkWindow* native = gtk::native_window(window_);
        GdkWindow* surface = native != nullptr ? gtk_widget_get_window(GTK_WIDGET(native)) : nullptr;
        if (surface == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(native))) {
            return base::fail("the window `" + window_.label() + "` is not on screen");
        }
        GtkMenu* shown = GTK_MENU(held_->menu.get());
        // Replaces (and destroys) the menu shown before.
        g_object_set_data_full(G_OBJECT(native), kContextMenuKey, held_.release(),
                               [](gpointer data) { delete static_cast<HeldMenu*>(data); });
        pop_up_at_pointer(shown, surface);
        return {};
    }

private:
    Window window_;
    std::unique_ptr<HeldMenu> held_;
};

}  // namespace

base::Result<std::unique_ptr<ContextMenu>> build_context_menu(Application& app, std::string_view window_label,
                                                              const MenuList& menu) {
    if (!is_main_thread()) {
        return base::fail("a context menu can only be shown on the main thread");
    }
    const auto window = app.window(window_label);
    if (!window || gtk::native_window(*window) == nullptr) {
        return base::fail("no window labelled `" + std::string(window_label) + "` to show the menu over");
    }
    auto held = std::make_unique<HeldMenu>();
    held->menu = glib::ObjectPtr<GtkWidget>::retain(gtk_menu_new());
    held->accelerators = glib::ObjectPtr<GtkAccelGroup>::adopt(gtk_accel_group_new());
    if (auto filled = gtk::fill_menu(app, *window, GTK_MENU_SHELL(held->menu.get()), menu.items(), {},
                                     held->accelerators.get());
        !filled) {
        return base::fail(std::move(filled.error()));
    }
    return std::make_unique<GtkContextMenu>(*window, std::move(held));
}

namespace gtk {

GtkMenu* context_menu(const Window& window) {
    GtkWindow* native = native_window(window);
    const auto* held =
        native != nullptr ? static_cast<const HeldMenu*>(g_object_get_data(G_OBJECT(native), kContextMenuKey)) : nullptr;
    return held != nullptr ? GTK_MENU(held->menu.get()) : nullptr;
}

}  // namespace gtk

}  // namespace shell
