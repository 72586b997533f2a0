#pragma once
// A service that takes its name on a bus and never answers a call of its interface: what a
// hung daemon (a notification server, a keyring, a password prompter) looks like to the
// programs that call it. Calls to it are counted and dropped on the connection's own I/O
// thread; nothing else runs.

#include <gio/gio.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

namespace support {

class SilentServer {
public:
    // Drops the calls of every interface whose name begins with `interface_prefix`, a text that
    // outlives the server (a literal).
    SilentServer(const std::string& bus_address, const char* name, const char* interface_prefix) {
        // Read on the connection's thread, which takes it through locks of GLib's own.
        dropped_.prefix.store(interface_prefix);
        connection_ = g_dbus_connection_new_for_address_sync(
            bus_address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (connection_ == nullptr) {
            return;
        }
        g_dbus_connection_set_exit_on_close(connection_, FALSE);
        filter_ = g_dbus_connection_add_filter(connection_, drop_calls, &dropped_, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", name, 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply != nullptr) {
            guint32 outcome = 0;
            g_variant_get(reply, "(u)", &outcome);
            owns_name_ = outcome == 1;  // the primary owner
            g_variant_unref(reply);
        }
    }
    ~SilentServer() {
        if (connection_ != nullptr) {
            g_dbus_connection_remove_filter(connection_, filter_);
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    bool ready() const { return owns_name_; }
    // Calls that reached the server and were left unanswered.
    std::size_t calls() const { return dropped_.calls.load(); }

private:
    struct Dropped {
        std::atomic<const char*> prefix{""};
        std::atomic<std::size_t> calls{0};
    };

    static GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
        auto* dropped = static_cast<Dropped*>(data);
        const char* interface = g_dbus_message_get_interface(message);
        if (incoming == TRUE && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
            interface != nullptr && std::string_view(interface).starts_with(dropped->prefix.load())) {
            ++dropped->calls;
            g_object_unref(message);
            return nullptr;
        }
        return message;
    }

    GDBusConnection* connection_ = nullptr;
    guint filter_ = 0;
    bool owns_name_ = false;
    Dropped dropped_;
};

class SilentNotificationServer : public SilentServer {
public:
    explicit SilentNotificationServer(const std::string& bus_address)
        : SilentServer(bus_address, "org.freedesktop.Notifications", "org.freedesktop.Notifications") {}
};

}  // namespace support
