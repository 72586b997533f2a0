// The probe of a Linux desktop. No permission guards the microphone, the screen or the control
// of other programs here, so those read as not required or held; notifications depend on a
// notification server answering on the message bus; settings pages open through the desktop's
// handler for their address, for the desktops whose settings application takes one.

#include <gio/gio.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <utility>

#include "base/glib/glib_ptr.h"
#include "base/log.h"
#include "base/oneshot.h"
#include "base/thread.h"
#include "desktop/open_with_default_app.h"
#include "desktop/os_permission_probe.h"
#include "desktop/os_permissions_settings_pages.h"

namespace os_permissions {

namespace {

// How long a notification server has to answer before the permission reads "unknown".
constexpr std::chrono::milliseconds kNotificationAnswerTime{3000};

namespace glib = base::glib;
using ConnectionPtr = glib::ObjectPtr<GDBusConnection>;
using AppInfoPtr = glib::ObjectPtr<GAppInfo>;

// A connection of its own rather than the shared session-bus object, so that closing it never
// ends the process and an injected bus is reached the same way as the session bus.
ConnectionPtr connect_to_bus(const std::optional<std::string>& bus_address, glib::Error& error) {
    const glib::OwnedText address(bus_address
                                      ? g_strdup(bus_address->c_str())
                                      : g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!address) {
        return {};
    }
    const auto flags =
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    return ConnectionPtr::adopt(
        g_dbus_connection_new_for_address_sync(address.get(), flags, nullptr, nullptr, error.out()));
}

// "granted" when a notification server answers: nothing else stands between the program and
// the user's notifications here.
PermissionStatus ask_notification_server(const std::optional<std::string>& bus_address) {
    glib::Error error;
    const ConnectionPtr connection = connect_to_bus(bus_address, error);
    if (!connection) {
        base::log::debug("desktop", "no message bus for notifications: {}", error.message());
        return PermissionStatus::unknown;
    }
    const glib::VariantPtr reply(g_dbus_connection_call_sync(
        connection.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)"),
        G_DBUS_CALL_FLAGS_NONE, static_cast<int>(kNotificationAnswerTime.count()), nullptr, error.out()));
    g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    if (!reply) {
        base::log::debug("desktop", "no notification server answered: {}", error.message());
        return PermissionStatus::unknown;
    }
    return PermissionStatus::granted;
}

// Asks on a thread of its own so that the answer is waited for no longer than its time even
// when the bus itself stalls (connecting has no time limit of its own); a late thread finishes
// by itself and its answer is dropped.
PermissionStatus probe_notification_server(const std::optional<std::string>& bus_address) {
    auto [sender, receiver] = base::make_one_shot<PermissionStatus>();
    auto asked =
        base::start_thread("notification-probe", [sender = std::move(sender), bus_address] {
            sender.send(ask_notification_server(bus_address));
        });
    if (!asked) {
        base::log::warn("desktop", "could not ask the notification server: {}", asked.error());
        return PermissionStatus::unknown;
    }
    asked->detach();
    return receiver.wait_for(kNotificationAnswerTime).value_or(PermissionStatus::unknown);
}

// Whether some application here opens addresses of the scheme `uri` starts with.
bool has_handler(const std::string& uri) {
    const glib::OwnedText scheme(g_uri_parse_scheme(uri.c_str()));
    if (!scheme) {
        return false;
    }
    return static_cast<bool>(AppInfoPtr::adopt(g_app_info_get_default_for_uri_scheme(scheme.get())));
}

class GioPermissionProbe final : public OsPermissionProbe {
  public:
    explicit GioPermissionProbe(SystemProbeOptions options) : options_(std::move(options)) {}

    ProbeResults probe() override {
        ProbeResults results;
        results.microphone = PermissionStatus::not_required;
        results.speech_recognition = PermissionStatus::not_required;
        results.notifications = probe_notification_server(options_.bus_address);
        results.accessibility_trusted = true;
        results.screen_capture_preflighted = true;
        results.full_disk_access = probe_full_disk(options_.full_disk);
        return results;
    }

    // The desktop shows no prompt for any of these: there is nothing to wait for.
    base::Status request(RequestablePermission) override { return {}; }

    std::optional<std::string> settings_page(std::string_view id) override {
        std::optional<std::string> page = desktop_settings_page(options_.desktops, id);
        if (!page || !has_handler(*page)) {
            return std::nullopt;
        }
        return page;
    }

    void open_uri(const std::string& uri, std::move_only_function<void(base::Status)> done) override {
        desktop::open_uri_with_default_app(uri, std::move(done));
    }

  private:
    const SystemProbeOptions options_;
};

std::optional<std::string_view> environment_value(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string_view>(value) : std::nullopt;
}

}  // namespace

SystemProbeOptions SystemProbeOptions::from_environment() {
    return SystemProbeOptions{
        .full_disk = full_disk_probe_paths(environment_value("HOME")),
        .desktops = desktop_names(environment_value("XDG_CURRENT_DESKTOP")),
        .bus_address = std::nullopt,
    };
}

std::unique_ptr<OsPermissionProbe> make_system_probe(SystemProbeOptions options) {
    return std::make_unique<GioPermissionProbe>(std::move(options));
}

}  // namespace os_permissions
