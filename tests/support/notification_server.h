#pragma once
// A stand-in desktop notification server for tests: python-dbusmock's notification daemon on a
// private message bus, with what it takes to read what was posted and to answer as a user
// would. The notification library connects once per process, so scenarios run in a fresh
// copy of the test program and report through its exit code.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "support/bus_name_owner.h"
#include "support/fresh_process.h"
#include "support/main_loop_pump.h"
#include "support/private_bus.h"
#include "support/temp_dir.h"

namespace support {

// A message bus of the test's own, which starts no services on demand, and on it the
// notification server of python-dbusmock. Both are stopped when the object goes away.
class MockNotificationServer {
  public:
    explicit MockNotificationServer(const std::filesystem::path& folder) {
        bus_ = std::make_unique<support::PrivateBus>(folder);
        const std::string& address = bus_->address();
        if (address.empty()) {
            return;
        }
        // Everything after this, the library included, reaches the private bus.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        auto server = base::spawn(
            {.argv = {support::kPython, "-m", "dbusmock", "--session", "--template", "notification_daemon"},
             .stdout_mode = base::Stdio::null});
        if (!server) {
            return;
        }
        server_pid_ = server->pid();
        GError* error = nullptr;
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_clear_error(&error);
    }
    ~MockNotificationServer() {
        if (connection_ != nullptr) {
            g_object_unref(connection_);
        }
        support::stop_child(server_pid_);
    }
    MockNotificationServer(const MockNotificationServer&) = delete;
    MockNotificationServer& operator=(const MockNotificationServer&) = delete;

    // Waits for the server to own its name, for as long as a slow machine may need.
    bool ready() const {
        if (connection_ == nullptr) {
            return false;
        }
        return wait_for_name_owner(connection_, "org.freedesktop.Notifications");
    }

    // The arguments of every Notify call the server received, in order.
    std::vector<GVariant*> notify_calls() const {
        std::vector<GVariant*> calls;
        GVariant* reply = mock_call("GetCalls", g_variant_new("()"));
        if (reply == nullptr) {
            return calls;
        }
        GVariantIter* iter = nullptr;
        g_variant_get(reply, "(a(tsav))", &iter);
        guint64 stamp = 0;
        const char* method = nullptr;
        GVariantIter* args = nullptr;
        while (g_variant_iter_loop(iter, "(t&sav)", &stamp, &method, &args)) {
            if (g_strcmp0(method, "Notify") != 0) {
                continue;
            }
            GVariantBuilder unpacked;
            g_variant_builder_init(&unpacked, G_VARIANT_TYPE_TUPLE);
            GVariant* boxed = nullptr;
            while (g_variant_iter_next(args, "v", &boxed)) {
                g_variant_builder_add_value(&unpacked, boxed);
                g_variant_unref(boxed);
            }
            calls.push_back(g_variant_ref_sink(g_variant_builder_end(&unpacked)));
        }
        g_variant_iter_free(iter);
        g_variant_unref(reply);
        return calls;
    }

    // Makes the server report a response to notification `id`, as a real one does.
    void action_invoked(guint32 id, const char* action) const {
        emit("ActionInvoked", "us", {g_variant_new_uint32(id), g_variant_new_string(action)});
    }
    // Reason 2: the user dismissed it; 1: it expired.
    void closed(guint32 id, guint32 reason = 2) const {
        emit("NotificationClosed", "uu", {g_variant_new_uint32(id), g_variant_new_uint32(reason)});
    }

  private:
    GVariant* mock_call(const char* method, GVariant* arguments) const {
        return g_dbus_connection_call_sync(connection_, "org.freedesktop.Notifications",
                                           "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock",
                                           method, arguments, nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                                           nullptr, nullptr);
    }
    void emit(const char* signal, const char* signature, std::vector<GVariant*> values) const {
        GVariantBuilder boxed;
        g_variant_builder_init(&boxed, G_VARIANT_TYPE("av"));
        for (GVariant* value : values) {
            g_variant_builder_add(&boxed, "v", value);
        }
        GVariant* reply = mock_call(
            "EmitSignal", g_variant_new("(sssav)", "org.freedesktop.Notifications", signal, signature, &boxed));
        if (reply != nullptr) {
            g_variant_unref(reply);
        }
    }

    std::unique_ptr<support::PrivateBus> bus_;
    pid_t server_pid_ = -1;
    GDBusConnection* connection_ = nullptr;
};

// Pieces of a recorded Notify call: a string argument, the actions, the sound hint.
inline std::string string_at(GVariant* call, gsize index) {
    GVariant* child = g_variant_get_child_value(call, index);
    std::string text = g_variant_get_string(child, nullptr);
    g_variant_unref(child);
    return text;
}

inline std::vector<std::string> actions_of(GVariant* call) {
    const gchar** strings = nullptr;
    GVariant* child = g_variant_get_child_value(call, 5);
    strings = g_variant_get_strv(child, nullptr);
    std::vector<std::string> actions(strings, strings + g_strv_length(const_cast<gchar**>(strings)));
    g_free(strings);
    g_variant_unref(child);
    return actions;
}

inline std::optional<std::string> sound_of(GVariant* call) {
    GVariant* hints = g_variant_get_child_value(call, 6);
    const gchar* sound = nullptr;
    std::optional<std::string> result;
    if (g_variant_lookup(hints, "sound-name", "&s", &sound)) {
        result = sound;
    }
    g_variant_unref(hints);
    return result;
}

// Runs `scenario` against a stand-in server of its own; 0 when every check held.
inline int with_notification_server(const std::function<void(const MockNotificationServer&, Checks&)>& scenario) {
    Checks check;
    const support::TempDir folder;
    const MockNotificationServer server(folder.path());
    if (!server.ready()) {
        std::fprintf(stderr, "the stand-in notification server did not start\n");
        return 1;
    }
    scenario(server, check);
    return check.failures == 0 ? 0 : 1;
}

}  // namespace support
