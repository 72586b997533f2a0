#pragma once
// A stand-in desktop settings portal for tests: python-dbusmock serving
// org.freedesktop.portal.Settings at org.freedesktop.portal.Desktop on a private message bus,
// answering the appearance setting "contrast" with the value the test chooses and announcing
// changes of it as the real portal does. Both are stopped when the object goes away.

#include <gio/gio.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "base/process.h"
#include "support/bus_name_owner.h"
#include "support/private_bus.h"

namespace support {

class MockSettingsPortal {
  public:
    static constexpr const char* kName = "org.freedesktop.portal.Desktop";
    static constexpr const char* kPath = "/org/freedesktop/portal/desktop";
    static constexpr const char* kInterface = "org.freedesktop.portal.Settings";

    // Makes the private bus this process's session bus: call before anything of the process
    // connects to the session bus.
    explicit MockSettingsPortal(const std::filesystem::path& folder) {
        bus_ = std::make_unique<PrivateBus>(folder);
        const std::string& address = bus_->address();
        if (address.empty()) {
            return;
        }
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        auto server = base::spawn({.argv = {kPython, "-m", "dbusmock", "--session", kName, kPath, kInterface},
                                   .stdout_mode = base::Stdio::null});
        if (!server) {
            return;
        }
        server_pid_ = server->pid();
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }
    ~MockSettingsPortal() {
        if (connection_ != nullptr) {
            g_object_unref(connection_);
        }
        stop_child(server_pid_);
    }
    MockSettingsPortal(const MockSettingsPortal&) = delete;
    MockSettingsPortal& operator=(const MockSettingsPortal&) = delete;

    bool ready() const { return connection_ != nullptr && wait_for_name_owner(connection_, kName); }

    // From now on the portal reads "contrast" as `value`; with `announce`, it also signals the
    // change.
    bool set_contrast(std::uint32_t value, bool announce) const {
        if (!answer_contrast("ret = dbus.UInt32(" + std::to_string(value) + ")")) {
            return false;
        }
        if (!announce) {
            return true;
        }
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
        g_variant_builder_add(&args, "v", g_variant_new_string("org.freedesktop.appearance"));
        g_variant_builder_add(&args, "v", g_variant_new_string("contrast"));
        g_variant_builder_add(&args, "v", g_variant_new_uint32(value));
        return mock_call("EmitSignal", g_variant_new("(sssav)", kInterface, "SettingChanged", "ssv", &args));
    }

    // From now on the portal answers a read of "contrast" only once a file stands at `gate`,
    // then with `value`; it answers nothing else meanwhile, as a stalled portal would.
    bool hold_contrast_until(std::uint32_t value, const std::filesystem::path& gate) const {
        return answer_contrast("while not os.path.exists(" + python_text(gate.string()) + "):\n"
                               "    time.sleep(0.01)\n"
                               "ret = dbus.UInt32(" + std::to_string(value) + ")");
    }

  private:
    bool answer_contrast(const std::string& code) const {
        return mock_call("AddMethod", g_variant_new("(sssss)", kInterface, "ReadOne", "ss", "v", code.c_str()));
    }

    // `text` as a Python string literal.
    static std::string python_text(const std::string& text) {
        std::string literal = "'";
        for (const char c : text) {
            if (c == '\\' || c == '\'') {
                literal += '\\';
            }
            literal += c;
        }
        return literal + "'";
    }

    bool mock_call(const char* method, GVariant* arguments) const {
        GVariant* reply = g_dbus_connection_call_sync(connection_, kName, kPath, "org.freedesktop.DBus.Mock", method,
                                                      arguments, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                                                      nullptr);
        if (reply == nullptr) {
            return false;
        }
        g_variant_unref(reply);
        return true;
    }

    std::unique_ptr<PrivateBus> bus_;
    pid_t server_pid_ = -1;
    GDBusConnection* connection_ = nullptr;
};

}  // namespace support
