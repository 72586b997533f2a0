#pragma once
// A keyring of the test's own: gnome-keyring-daemon's Secret Service on a private message bus,
// its keyrings in the test's folder, the login keyring unlocked with a test password. The
// daemon is ended when the object goes, and also leaves by itself when its bus goes away, so
// it never outlives the test. Without `Daemon::running`, the bus has no keyring on it. The
// keyring asks for passwords through the prompter that owns `prompter_name` on the bus (by
// default none, so any prompt fails at once).
//
// libsecret and GIO keep one session connection per process: use it in a fresh process
// (expect_in_fresh_process), which this points at the private bus.

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/process.h"
#include "base/write_all.h"
#include "support/bus_name_owner.h"
#include "support/private_bus.h"

namespace support {

inline constexpr const char* kKeyringDaemon = "/usr/bin/gnome-keyring-daemon";
inline constexpr const char* kSecretServiceName = "org.freedesktop.secrets";

class TestKeyring {
  public:
    enum class Daemon { running, absent };

    TestKeyring(const std::filesystem::path& folder, Daemon daemon,
                std::string prompter_name = "org.kestrova.test.NoPrompter")
        : bus_(folder), prompter_name_(std::move(prompter_name)) {
        if (bus_.address().empty()) {
            return;
        }
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
        GError* error = nullptr;
        connection_ = g_dbus_connection_new_for_address_sync(
            bus_.address().c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_clear_error(&error);
        if (daemon == Daemon::running) {
            start_daemon(folder);
        }
    }
    ~TestKeyring() {
        stop_child(daemon_pid_);
        if (connection_ != nullptr) {
            g_object_unref(connection_);
        }
    }
    TestKeyring(const TestKeyring&) = delete;
    TestKeyring& operator=(const TestKeyring&) = delete;

    const std::string& bus_address() const { return bus_.address(); }

    static bool available() {
        return ::access(kBusDaemon, X_OK) == 0 && ::access(kKeyringDaemon, X_OK) == 0;
    }

    // Waits for the keyring to take its name on the bus, for as long as a slow machine may need.
    bool ready() const {
        if (connection_ == nullptr || daemon_pid_ <= 0) {
            return false;
        }
        return wait_for_name_owner(connection_, kSecretServiceName);
    }

    // The object paths of the unlocked and the locked items with these attributes.
    struct Found {
        std::vector<std::string> unlocked;
        std::vector<std::string> locked;
    };
    Found search(const std::string& service, const std::string& account) const {
        GVariantBuilder attributes;
        g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
        g_variant_builder_add(&attributes, "{ss}", "service", service.c_str());
        g_variant_builder_add(&attributes, "{ss}", "account", account.c_str());
        Found found;
        GVariant* reply =
            call(kSecretServiceName, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                 "SearchItems", g_variant_new("(a{ss})", &attributes));
        if (reply == nullptr) {
            return found;
        }
        GVariantIter* unlocked = nullptr;
        GVariantIter* locked = nullptr;
        g_variant_get(reply, "(aoao)", &unlocked, &locked);
        const char* path = nullptr;
        while (g_variant_iter_loop(unlocked, "&o", &path)) {
            found.unlocked.emplace_back(path);
        }
        while (g_variant_iter_loop(locked, "&o", &path)) {
            found.locked.emplace_back(path);
        }
        g_variant_iter_free(unlocked);
        g_variant_iter_free(locked);
        g_variant_unref(reply);
        return found;
    }

    // Locks the default collection, as a screen lock does; unlocking it again would take the
    // user's password.
    bool lock_default_collection() const {
        const char* paths[] = {"/org/freedesktop/secrets/aliases/default", nullptr};
        GVariant* reply =
            call(kSecretServiceName, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                 "Lock", g_variant_new("(^ao)", paths));
        if (reply == nullptr) {
            return false;
        }
        g_variant_unref(reply);
        return true;
    }

  private:
    void start_daemon(const std::filesystem::path& folder) {
        // Its keyrings and sockets in the test's folder, never the user's.
        const auto home = folder / "home";
        const auto runtime = folder / "runtime";
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(runtime);
        ::chmod(runtime.c_str(), 0700);
        const char* path = std::getenv("PATH");
        auto daemon = base::spawn({
            .argv = ended_with_starter({kKeyringDaemon, "--foreground", "--unlock", "--components=secrets"}),
            .environment =
                std::vector<std::string>{
                    "HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
                    "XDG_CONFIG_HOME=" + (home / "config").string(),
                    "XDG_RUNTIME_DIR=" + runtime.string(),
                    "DBUS_SESSION_BUS_ADDRESS=" + bus_.address(),
                    "GNOME_KEYRING_TEST_PROMPTER=" + prompter_name_,
                    std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin")},
            .stdin_mode = base::Stdio::pipe,
            .stdout_mode = base::Stdio::null,
            .stderr_mode = base::Stdio::null,
        });
        if (!daemon) {
            return;
        }
        daemon_pid_ = daemon->pid();
        // The login keyring's password, read until the end of its input.
        (void)base::write_all(daemon->stdin_pipe.get(), "test-keyring-password");
        daemon->stdin_pipe.reset();
    }

    GVariant* call(const char* name, const char* path, const char* interface, const char* method,
                   GVariant* arguments) const {
        return g_dbus_connection_call_sync(connection_, name, path, interface, method, arguments,
                                           nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr,
                                           nullptr);
    }

    PrivateBus bus_;
    std::string prompter_name_;
    GDBusConnection* connection_ = nullptr;
    pid_t daemon_pid_ = -1;
};

}  // namespace support
