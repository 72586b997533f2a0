#pragma once
// A notification server that takes the server's name on a bus and never answers a call: what
// a hung notification daemon looks like to the programs that post to it. Calls to it are
// counted and dropped on the connection's own I/O thread; nothing else runs.

#include <gio/gio.h>

#include <atomic>
#include <cstddef>
#include <string>

namespace support {

class SilentNotificationServer {
public:
    explicit SilentNotificationServer(const std::string& bus_address) {
        connection_ = g_dbus_connection_new_for_address_sync(
            bus_address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (connection_ == nullptr) {
            return;
        }
        g_dbus_connection_set_exit_on_close(connection_, FALSE);
        filter_ = g_dbus_connection_add_filter(connection_, drop_calls, &calls_, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply != nullptr) {
            guint32 outcome = 0;
            g_variant_get(reply, "(u)", &outcome);
            owns_name_ = outcome == 1;  // the primary owner
            g_variant_unref(reply);
        }
    }
    ~SilentNotificationServer() {
        if (connection_ != nullptr) {
            g_dbus_connection_remove_filter(connection_, filter_);
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
    }
    SilentNotificationServer(const SilentNotificationServer&) = delete;
    SilentNotificationServer& operator=(const SilentNotificationServer&) = delete;

    bool ready() const { return owns_name_; }
    // Calls that reached the server and were left unanswered.
    std::size_t calls() const { return calls_.load(); }

private:
    static GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer count) {
        if (incoming == TRUE && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
            g_strcmp0(g_dbus_message_get_interface(message), "org.freedesktop.Notifications") == 0) {
            ++*static_cast<std::atomic<std::size_t>*>(count);
            g_object_unref(message);
            return nullptr;
        }
        return message;
    }

    GDBusConnection* connection_ = nullptr;
    guint filter_ = 0;
    bool owns_name_ = false;
    std::atomic<std::size_t> calls_{0};
};

}  // namespace support
