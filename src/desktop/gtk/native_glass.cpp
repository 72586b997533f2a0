// The window material on GTK 3 and X11. Translucency is an RGBA visual on the window, a window
// that paints no background of its own and a web view whose background is clear, so that the
// compositor shows what lies behind wherever the page leaves its background clear. Glass adds
// the blur-behind hint KWin reads; where the window manager does not list that hint, the
// plain translucent (sidebar) material stands in for it. The reduce-transparency wish is the
// freedesktop appearance setting "contrast", read and watched through the settings portal.

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/glib/bus_subscription.h"
#include "base/glib/gio_completion.h"
#include "base/glib/gio_worker.h"
#include "base/glib/glib_ptr.h"
#include "desktop/native_glass_system.h"

// Last: Xlib's macros (Status among them) would otherwise rewrite the program's own names.
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#undef Status
#endif

namespace native_glass::platform {
namespace {

namespace glib = base::glib;
using base::glib::Error;
using base::glib::ObjectPtr;
using base::glib::VariantPtr;

constexpr const char* kBlurHint = "_KDE_NET_WM_BLUR_BEHIND_REGION";

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kContrast = "contrast";
// A portal that has not answered by then is stalled; its setting stays unsaid.
constexpr int kPortalTimeoutMs = 25000;

GdkVisual* rgba_visual(GdkScreen* screen) { return screen != nullptr ? gdk_screen_get_rgba_visual(screen) : nullptr; }

bool screen_is_translucent(GdkScreen* screen) {
    return screen != nullptr && gdk_screen_is_composited(screen) != FALSE && rgba_visual(screen) != nullptr;
}

// Whether the window manager lists the blur-behind hint among those it honours (X11 only).
bool blur_offered(GtkWidget* window) {
#ifdef GDK_WINDOWING_X11
    GdkScreen* screen = gtk_widget_get_screen(window);
    return GDK_IS_X11_SCREEN(screen) &&
           gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string(kBlurHint)) != FALSE;
#else
    (void)window;
    return false;
#endif
}

// A window's visual is fixed when it is realized: a realized window is unrealized and shown
// again on the visual with an alpha channel.
void use_rgba_visual(GtkWidget* window, GdkVisual* visual) {
    if (gtk_widget_get_visual(window) == visual) {
        return;
    }
    const bool visible = gtk_widget_get_visible(window) != FALSE;
    if (gtk_widget_get_realized(window) != FALSE) {
        gtk_widget_hide(window);
        gtk_widget_unrealize(window);
    }
    gtk_widget_set_visual(window, visual);
    if (visible) {
        gtk_widget_show(window);
    }
}

class GtkWindowMaterial final : public WindowMaterial {
public:
    explicit GtkWindowMaterial(shell::Window window) : window_(std::move(window)) {}

    void clear_glass() override {
        if (GdkWindow* surface = surface_of(native())) {
            gdk_property_delete(surface, gdk_atom_intern_static_string(kBlurHint));
        }
    }

    void clear_vibrancy() override { set_translucent(false); }

    base::Status apply_sidebar() override {
        GtkWidget* window = native();
        if (window == nullptr) {
            return base::fail("the window is gone");
        }
        GdkScreen* screen = gtk_widget_get_screen(window);
        if (!screen_is_translucent(screen)) {
            return base::fail("the screen has no compositor with translucent windows");
        }
        use_rgba_visual(window, rgba_visual(screen));
        set_translucent(true);
        return {};
    }

    std::expected<void, GlassFailure> apply_glass() override {
        GtkWidget* window = native();
        if (window != nullptr && !blur_offered(window)) {
            return std::unexpected(GlassFailure{.kind = GlassFailure::Kind::unsupported_by_system,
                                                .message = "the window manager offers no blur behind windows"});
        }
        if (auto translucent = apply_sidebar(); !translucent) {
            return std::unexpected(GlassFailure{.kind = GlassFailure::Kind::other, .message = translucent.error()});
        }
        gtk_widget_realize(window);
        // An empty region asks for the blur behind the whole window.
        gdk_property_change(surface_of(window), gdk_atom_intern_static_string(kBlurHint),
                            gdk_atom_intern_static_string("CARDINAL"), 32, GDK_PROP_MODE_REPLACE, nullptr, 0);
        return {};
    }

private:
    GtkWidget* native() const {
        return static_cast<GtkWidget*>(window_.native_window_on_main());
    }

    static GdkWindow* surface_of(GtkWidget* window) {
        return window != nullptr ? gtk_widget_get_window(window) : nullptr;
    }

    // A window that paints no background, over a page whose own background is clear; or the
    // theme's background and the web engine's opaque white again.
    void set_translucent(bool translucent) const {
        GtkWidget* window = native();
        if (window == nullptr) {
            return;
        }
        gtk_widget_set_app_paintable(window, translucent ? TRUE : FALSE);
        if (auto* page = static_cast<GtkWidget*>(window_.native_page_on_main()); page != nullptr && WEBKIT_IS_WEB_VIEW(page)) {
            const GdkRGBA background{1.0, 1.0, 1.0, translucent ? 0.0 : 1.0};
            webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(page), &background);
        }
        gtk_widget_queue_draw(window);
    }

    shell::Window window_;
};

// "contrast" is 1 for the user's wish for higher contrast (and less transparency), 0 for none.
std::optional<bool> contrast_wish(GVariant* value) {
    VariantPtr held(g_variant_ref(value));
    // The portal's older Read answers with the value boxed once more.
    while (g_variant_is_of_type(held.get(), G_VARIANT_TYPE_VARIANT) != FALSE) {
        held.reset(g_variant_get_variant(held.get()));
    }
    if (g_variant_is_of_type(held.get(), G_VARIANT_TYPE_UINT32) == FALSE) {
        return std::nullopt;
    }
    return g_variant_get_uint32(held.get()) == 1;
}

// The desktop's setting, looked up and then followed. Every step answers later on the main
// loop: finding the session bus may start a bus first, and the portal may be slow or stalled.
// Each step holds the watch weakly and stops once it is gone.
struct SettingWatch {
    std::function<void(bool)> seen;
    ObjectPtr<GCancellable> cancellable = ObjectPtr<GCancellable>::adopt(g_cancellable_new());
    ObjectPtr<GDBusConnection> bus;
    glib::BusSubscription subscription;

    ~SettingWatch() { g_cancellable_cancel(cancellable.get()); }
};

using WeakWatch = std::weak_ptr<SettingWatch>;

void report(const WeakWatch& weak, GVariant* value) {
    const auto watch = weak.lock();
    if (!watch) {
        return;
    }
    if (const auto wish = contrast_wish(value)) {
        watch->seen(*wish);
    }
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer data) {
    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)")) == FALSE) {
        return;
    }
    const gchar* name_space = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
    const VariantPtr held(value);
    if (g_strcmp0(name_space, kAppearance) != 0 || g_strcmp0(key, kContrast) != 0) {
        return;
    }
    report(*static_cast<WeakWatch*>(data), held.get());
}

// Asks the portal for the setting with `method`; a portal older than ReadOne is asked with Read.
// A portal that is missing or fails leaves the setting unsaid.
void read_setting(const std::shared_ptr<SettingWatch>& watch, const char* method) {
    g_dbus_connection_call(
        watch->bus.get(), kPortalName, kPortalPath, kSettingsInterface, method,
        g_variant_new("(ss)", kAppearance, kContrast), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
        kPortalTimeoutMs, watch->cancellable.get(), glib::run_completion,
        glib::completion([weak = WeakWatch(watch), method](GObject* source, GAsyncResult* result) {
            Error error;
            const VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
            if (reply) {
                GVariant* value = nullptr;
                g_variant_get(reply.get(), "(v)", &value);
                const VariantPtr held(value);
                report(weak, held.get());
                return;
            }
            const auto held = weak.lock();
            if (held && g_strcmp0(method, "ReadOne") == 0 &&
                g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) != FALSE) {
                read_setting(held, "Read");
            }
        }));
}

// Subscribed before the first read, so that no change after the read's answer goes unseen.
void follow_setting(const std::shared_ptr<SettingWatch>& watch, ObjectPtr<GDBusConnection> bus) {
    watch->bus = std::move(bus);
    watch->subscription = glib::own_subscription(
        watch->bus.get(),
        g_dbus_connection_signal_subscribe(watch->bus.get(), kPortalName, kSettingsInterface, "SettingChanged",
                                           kPortalPath, kAppearance, G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed,
                                           new WeakWatch(watch),
                                           [](gpointer data) { delete static_cast<WeakWatch*>(data); }));
    read_setting(watch, "ReadOne");
}

}  // namespace

bool supported() { return screen_is_translucent(gdk_screen_get_default()); }

std::unique_ptr<WindowMaterial> window_material(const shell::Window& window) {
    return std::make_unique<GtkWindowMaterial>(window);
}

std::shared_ptr<void> watch_reduce_transparency(std::function<void(bool)> seen) {
    auto watch = std::make_shared<SettingWatch>();
    watch->seen = std::move(seen);
    glib::session_bus(watch->cancellable.get(), [weak = WeakWatch(watch)](auto bus) {
        const auto held = weak.lock();
        if (bus && held) {
            follow_setting(held, std::move(*bus));
        }
    });
    return watch;
}

void apply_theme(const shell::Window& window, Theme theme) {
    (void)window;
    // GTK 3 keeps one dark preference for the whole program; the web engine's pages follow it.
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) {
        return;
    }
    if (theme == Theme::system) {
        gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
    } else {
        g_object_set(settings, "gtk-application-prefer-dark-theme", theme == Theme::dark ? TRUE : FALSE, nullptr);
    }
}

}  // namespace native_glass::platform
