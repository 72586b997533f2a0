/*
 * Shows a tray icon through an application indicator with a GTK menu and carries menu choices back
 * to the program. Creation checks the whole request first, then writes the image to a file, fills
 * the menu in the order of the entries, and at the end makes the indicator active and registers
 * the icon. The two view classes turn text, state and title into GTK and indicator calls. A choice
 * travels the other way: the item's signal finds its id and the shared handler, which calls the
 * icon's own handler and then the application's.
 */
#include "shell/gtk/tray_indicator.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/glib/glib_ptr.h"
#include "base/log.h"
#include "shell/gtk/pixbuf_decode.h"
#include "shell/gtk/private_image_file.h"
#include "shell/main_thread.h"
#include "shell/menu_events.h"
#include "shell/tray_core.h"

namespace glib = base::glib;

namespace shell {

namespace {

constexpr std::string_view kLogTarget = "tray";

class MenuItemView final : public detail::TrayItemView {
public:
    // A new GTK widget carries a floating reference; sinking it makes the view an owner beside the
    // menu, so the widget's memory outlasts its removal from the menu.
    explicit MenuItemView(GtkWidget* widget) : widget_(glib::ObjectPtr<GtkWidget>::sink(widget)) {}

    void show(const std::string& text, bool enabled) override {
        gtk_menu_item_set_label(GTK_MENU_ITEM(widget_.get()), text.c_str());
        gtk_widget_set_sensitive(widget_.get(), enabled ? TRUE : FALSE);
    }

    GtkWidget* widget() const { return widget_.get(); }

private:
    glib::ObjectPtr<GtkWidget> widget_;
};

// What an item's "activate" signal needs: its id and the icon's handler.
struct ActivationTarget {
    std::string item_id;
    // One handler serves the whole menu. Each connected item shares ownership of it, so it lives
    // at least until the last connection is gone.
    std::shared_ptr<const TrayMenuEventHandler> handler;
};

void on_item_activated(GtkMenuItem*, gpointer data) {
    const auto& target = *static_cast<const ActivationTarget*>(data);
    if (!*target.handler) {
        return;
    }
    // An exception must not cross GTK's C frames: the menu choice is lost, the program goes on.
    try {
        (*target.handler)(target.item_id);
    } catch (const std::exception& error) {
        base::log::error(kLogTarget, "tray menu item `{}` failed: {}", target.item_id, error.what());
    } catch (...) {
        base::log::error(kLogTarget, "tray menu item `{}` failed", target.item_id);
    }
}

class IndicatorView final : public detail::TrayIconView {
public:
    IndicatorView(std::string icon_id, gtk::PrivateImageFile image)
        : icon_id_(std::move(icon_id)), image_(std::move(image)) {
        // Without a tray host the indicator falls back to a status icon and looks for the
        // image's folder in the default icon theme's search path; when the folder is not there
        // it reads on past the end of that list (libayatana-appindicator 0.5.92). Putting it
        // there first ends the search inside the list.
        gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), image_.folder().c_str());
        // The indicator gets the image as an icon name and a folder, not as pixels. It comes back
        // as a full reference and is adopted, while the new menu below is floating and must be
        // sunk.
        indicator_ = glib::ObjectPtr<AppIndicator>::adopt(
            app_indicator_new_with_path(icon_id_.c_str(), image_.name().c_str(),
                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS, image_.folder().c_str()));
        menu_ = glib::ObjectPtr<GtkWidget>::sink(gtk_menu_new());
        connection_changed_ = glib::connect(indicator_.get(), "connection-changed", &on_connection_changed, this);
    }

    // The signal goes first because its handler holds a bare `this`. The indicator then lets go of
    // the menu before the menu is destroyed, which takes its items down with it even if someone
    // else still holds a reference to them.
    ~IndicatorView() override {
        connection_changed_.disconnect();
        indicator_.reset();
        items_.clear();
        gtk_widget_destroy(menu_.get());
    }

    IndicatorView(const IndicatorView&) = delete;
    IndicatorView& operator=(const IndicatorView&) = delete;

    void add_item(const std::shared_ptr<detail::TrayItemCore>& item,
                  const std::shared_ptr<const TrayMenuEventHandler>& handler) {
        auto view = std::make_shared<MenuItemView>(gtk_menu_item_new_with_label(""));
        {
            // Held across both reads so that label and sensitivity come from the same state of the
            // item; released before the item is placed.
            std::lock_guard lock(item->mutex);
            view->show(item->text, item->enabled);
        }
        // Each connection owns its target: GLib calls the deleter when the handler is disconnected
        // or the widget goes, so nothing else may free it.
        g_signal_connect_data(view->widget(), "activate", G_CALLBACK(on_item_activated),
                              new ActivationTarget{item->id, handler},
                              [](gpointer data, GClosure*) { delete static_cast<ActivationTarget*>(data); },
                              GConnectFlags{});
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), view->widget());
        detail::place_item(*item, view);
        items_.push_back(std::move(view));
    }

    void add_separator() { gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), gtk_separator_menu_item_new()); }

    // Hands the finished menu to the indicator and shows the icon.
    void activate(const std::string& tooltip, const std::optional<std::string>& title) {
        // GTK widgets start hidden, and this shows just the entries already added, so the menu
        // must be complete by now. The status is set last, so that the host first sees the icon
        // with its menu and texts in place.
        gtk_widget_show_all(menu_.get());
        app_indicator_set_menu(indicator_.get(), GTK_MENU(menu_.get()));
        show_tooltip(tooltip);
        show_title(title);
        app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
    }

    // The tooltip travels as the indicator's title; the icon's own title is the label beside it.
    void show_tooltip(const std::string& tooltip) override { app_indicator_set_title(indicator_.get(), tooltip.c_str()); }

    void show_title(const std::optional<std::string>& title) override {
        // The guide (the widest label to make room for) is the label itself.
        const char* text = title ? title->c_str() : nullptr;
        app_indicator_set_label(indicator_.get(), text, text);
    }

    AppIndicator* indicator() const { return indicator_.get(); }

private:
    // Without a tray host (no StatusNotifierWatcher on the session bus) the indicator reports
    // itself disconnected: the program runs on with an icon nobody shows.
    static void on_connection_changed(AppIndicator*, gboolean connected, gpointer data) {
        auto* self = static_cast<IndicatorView*>(data);
        // Warns once per icon, however often the host comes and goes: lost, found and lost again
        // gives one line in the log.
        if (connected == FALSE && !self->host_missing_logged_) {
            self->host_missing_logged_ = true;
            base::log::warn(kLogTarget, "no tray host is running; the tray icon `{}` is not shown", self->icon_id_);
        }
    }

    std::string icon_id_;
    // Kept as long as the view because the indicator refers to the image by folder and name.
    gtk::PrivateImageFile image_;
    glib::ObjectPtr<AppIndicator> indicator_;
    glib::ObjectPtr<GtkWidget> menu_;
    glib::SignalConnection connection_changed_;
    std::vector<std::shared_ptr<MenuItemView>> items_;
    bool host_missing_logged_ = false;
};

base::Status check_image_decodes(const std::vector<std::uint8_t>& bytes) {
    // Just the outcome counts: the decoded picture is dropped, and the original bytes are what
    // gets written to the file.
    if (auto decoded = gtk::decode_pixbuf(bytes); !decoded) {
        return base::fail("the tray icon image could not be decoded: " + decoded.error());
    }
    return {};
}

// Nothing is placed while this runs, so the same item listed twice is caught by its repeated id,
// not by the placed check. With ids `open`, `quit`, `open`, the third insert reports no new
// element and the menu is refused. Separators have no id and are skipped.
base::Status check_menu(const std::vector<TrayMenuEntry>& menu) {
    std::set<std::string, std::less<>> ids;
    for (const auto& entry : menu) {
        const auto* item = std::get_if<TrayMenuItem>(&entry);
        if (item == nullptr) {
            continue;
        }
        if (!ids.insert(item->id()).second) {
            return base::fail("the tray menu holds two items with id `" + item->id() + "`");
        }
        if (detail::is_placed(*item->core())) {
            return base::fail("tray menu item `" + item->id() + "` is already in a menu");
        }
    }
    return {};
}

}  // namespace

base::Result<TrayIcon> create_tray_icon_on_main(Application& app, TrayIconOptions options) {
    if (!is_main_thread()) {
        return base::fail("tray icon `" + options.id + "` must be created on the main thread");
    }
    if (options.id.empty()) {
        return base::fail("a tray icon needs a non-empty id");
    }
    if (find_tray_icon(app, options.id)) {
        return base::fail("a tray icon with id `" + options.id + "` already exists");
    }
    if (auto valid = detail::check_tray_text(options.tooltip, "the tooltip of tray icon `" + options.id + "`");
        !valid) {
        return base::fail(std::move(valid.error()));
    }
    if (options.title) {
        if (auto valid = detail::check_tray_text(*options.title, "the title of tray icon `" + options.id + "`");
            !valid) {
            return base::fail(std::move(valid.error()));
        }
    }
    if (auto valid = check_menu(options.menu); !valid) {
        return base::fail(std::move(valid.error()));
    }
    if (auto decoded = check_image_decodes(options.image_png); !decoded) {
        return base::fail(std::move(decoded.error()));
    }
    // The last step that reports a failure, ahead of the view: a refused request leaves its menu
    // items unplaced, free for another menu.
    auto image = gtk::PrivateImageFile::write(options.image_png, "tray-icon");
    if (!image) {
        return base::fail(std::move(image.error()));
    }

    auto view = std::make_shared<IndicatorView>(options.id, std::move(*image));
    // The icon's own handler first, then the application's (the icons go with the application).
    auto handler = std::make_shared<const TrayMenuEventHandler>(
        [&app, own = std::move(options.on_menu_event)](std::string_view item_id) {
            // If this handler throws, the application's is not reached; the exception ends in
            // on_item_activated, which logs it.
            if (own) {
                own(item_id);
            }
            deliver_menu_event(app, item_id);
        });
    for (const auto& entry : options.menu) {
        if (const auto* item = std::get_if<TrayMenuItem>(&entry)) {
            view->add_item(item->core(), handler);
        } else {
            view->add_separator();
        }
    }
    // Must come before the moves below, which empty the tooltip and title in `options`.
    view->activate(options.tooltip, options.title);

    auto core = std::make_shared<detail::TrayIconCore>();
    core->id = std::move(options.id);
    core->image_is_template = options.image_is_template;
    core->tooltip = std::move(options.tooltip);
    core->title = std::move(options.title);
    core->view = std::move(view);
    TrayIcon icon(std::move(core));
    // Registered last, so a lookup by id finds a finished icon with its view.
    detail::register_tray_icon(app, icon);
    return icon;
}

namespace gtk {

AppIndicator* tray_indicator(const TrayIcon& icon) {
    // A missing view and a view of another kind both give null here. The pointer returned is
    // borrowed and lasts as long as the view.
    const auto* view = dynamic_cast<const IndicatorView*>(icon.core()->view.get());
    return view != nullptr ? view->indicator() : nullptr;
}

}  // namespace gtk

}  // namespace shell
