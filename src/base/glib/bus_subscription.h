#pragma once
// One signal subscription on a D-Bus connection, ended when its handle goes. The handle keeps a
// reference to the connection, so the unsubscribe always has the connection to go to. Main
// thread (the thread whose main context the subscription's callbacks run on).

#include <gio/gio.h>

#include "base/glib/glib_ptr.h"

namespace base::glib {

struct Unsubscribe {
    ObjectPtr<GDBusConnection> connection;
    void operator()(guint id) const { g_dbus_connection_signal_unsubscribe(connection.get(), id); }
};
using BusSubscription = IdHandle<Unsubscribe>;

// Owns the subscription `id` that g_dbus_connection_signal_subscribe returned for `connection`.
[[nodiscard]] inline BusSubscription own_subscription(GDBusConnection* connection, guint id) {
    return BusSubscription(id, Unsubscribe{ObjectPtr<GDBusConnection>::retain(connection)});
}

}  // namespace base::glib
