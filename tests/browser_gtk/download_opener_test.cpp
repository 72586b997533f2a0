// The desktop's file manager as the download opener reaches it: python-dbusmock standing in
// for the FileManager1 service on a private message bus, or no bus at all and a stand-in
// application for folders.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "browser/downloads.h"
#include "support/notification_server.h"
#include "support/named_pipe.h"
#include "support/private_bus.h"
#include "support/stand_in_application.h"
#include "support/stand_in_bus_launcher.h"
#include "support/temp_dir.h"

namespace browser_profile {
namespace {

constexpr const char* kName = "org.freedesktop.FileManager1";
constexpr const char* kPath = "/org/freedesktop/FileManager1";

// Blocks until the reply arrives and returns null on any failure, since the error is not asked
// for. A floating `arguments` is consumed by the call; the caller owns the reply and must unref
// it. No reply type is requested, so each caller's format string has to match what the method
// really returns.
GVariant* call(GDBusConnection* bus, const char* name, const char* path, const char* interface, const char* method,
               GVariant* arguments) {
    return g_dbus_connection_call_sync(bus, name, path, interface, method, arguments, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                       -1, nullptr, nullptr);
}

bool name_owned(GDBusConnection* bus) {
    GVariant* reply = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", g_variant_new("(s)", kName));
    gboolean owned = FALSE;
    if (reply != nullptr) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    return owned == TRUE;
}

// The first argument (the list of addresses) of every ShowItems call the stand-in received.
std::vector<std::vector<std::string>> shown_items(GDBusConnection* bus) {
    std::vector<std::vector<std::string>> calls;
    GVariant* reply = call(bus, kName, kPath, "org.freedesktop.DBus.Mock", "GetMethodCalls",
                           g_variant_new("(s)", "ShowItems"));
    if (reply == nullptr) {
        return calls;
    }
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(a(tav))", &iter);
    guint64 stamp = 0;
    GVariantIter* args = nullptr;
    // The loop form frees `args` before each new round and at the end, so it must not be freed
    // here, and leaving the loop early would leak it.
    while (g_variant_iter_loop(iter, "(tav)", &stamp, &args)) {
        GVariant* first = nullptr;
        // A call recorded without arguments adds no entry. The "v" format unwraps the variant and
        // hands over a reference, which is released below.
        if (g_variant_iter_next(args, "v", &first)) {
            gsize count = 0;
            // Only the array is newly allocated; the strings still belong to `first`. They are
            // therefore copied into `calls` before `first` is released, and the array is freed
            // with g_free, not g_strfreev.
            const gchar** uris = g_variant_get_strv(first, &count);
            calls.emplace_back(uris, uris + count);
            g_free(uris);
            g_variant_unref(first);
        }
    }
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return calls;
}

// Runs as the body of a fresh process and returns its exit status: 0 when every check held, 1
// otherwise. The address must be in the environment before the opener first uses the session bus,
// because GIO keeps that connection for the life of the process.
int reveal_through_the_file_manager() {
    support::Checks check;
    const support::TempDir folder;
    const support::PrivateBus bus(folder.path());
    if (bus.address().empty()) {
        return 1;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    auto server = base::spawn({.argv = {support::kPython, "-m", "dbusmock", "--session", kName, kPath, kName},
                               .stdout_mode = base::Stdio::null});
    if (!server) {
        std::fprintf(stderr, "%s\n", server.error().c_str());
        return 1;
    }
    // A connection of the test's own, apart from the shared one GIO hands out for the session bus.
    // The message bus flag makes it register with the daemon, without which it could not call
    // services by name.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        bus.address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    check(connection != nullptr, "no connection to the private bus");
    const bool ready = connection != nullptr && support::pump_until([&] { return name_owned(connection); });
    check(ready, "the stand-in file manager did not start");
    if (ready) {
        // An empty interface means the one given at start-up. "ass" is an array of strings
        // followed by one string; the empty output signature and body make the method return
        // nothing, so a call is merely recorded.
        GVariant* added = call(connection, kName, kPath, "org.freedesktop.DBus.Mock", "AddMethod",
                               g_variant_new("(sssss)", "", "ShowItems", "ass", "", ""));
        check(added != nullptr, "the stand-in took no ShowItems method");
        if (added != nullptr) {
            g_variant_unref(added);
        }
        // The space in the name makes the test cover escaping: "my report.pdf" has to arrive as
        // "my%20report.pdf".
        const std::filesystem::path file = folder / "my report.pdf";
        std::ofstream(file) << "pdf";

        const auto revealed = system_download_opener()->reveal(file);
        check(revealed.has_value(), revealed ? "" : revealed.error());
        std::vector<std::vector<std::string>> calls;
        // A successful reveal does not prove that the call has arrived, so the loop runs until one
        // is recorded. The wait's own result is not needed: if nothing came, `calls` is empty and
        // the size check below fails.
        support::pump_until([&] {
            calls = shown_items(connection);
            return !calls.empty();
        });
        // The folder's path goes in unescaped, so this matches only while that path has no
        // characters that need escaping.
        const std::string expected = "file://" + folder.path().string() + "/my%20report.pdf";
        check(calls.size() == 1 && calls.front() == std::vector<std::string>{expected},
              "ShowItems was not called once with " + expected);
    }
    if (connection != nullptr) {
        g_object_unref(connection);
    }
    // Comes before the return, while the private bus and the folder still exist; both are
    // destroyed on leaving the function.
    support::stop_child(server->pid());
    return check.failures == 0 ? 0 : 1;
}

TEST(DownloadOpener, RevealAsksTheFileManagerToShowTheFile) {
    if (!support::can_mock_notification_server()) {
        GTEST_SKIP() << "needs dbus-daemon and python3-dbusmock";
    }
    // The session bus GIO connects to is the process's for good: a fresh copy of the program
    // gets the private one.
    support::expect_in_fresh_process(reveal_through_the_file_manager);
}

// With no session bus named in the environment GIO starts one first, here through a stand-in
// launcher that waits to be let go: the reveal returns at once and the loop runs meanwhile; once
// there turns out to be no bus, the file's folder is opened instead.
int reveal_while_a_bus_is_started() {
    support::Checks check;
    const support::TempDir folder;
    const support::StandInApplication files(folder, "files", {"inode/directory"}, "%f");
    support::StandInBusLauncher launcher(folder);
    const std::filesystem::path file = folder / "downloads/report.pdf";
    folder.write("downloads/report.pdf", "pdf");

    // Has to come before the reveal, so that the launcher cannot finish until let_go() and the
    // checks in between see the search for a bus still pending.
    launcher.hold();
    const support::PipeRelease release(launcher.gate());
    const auto revealed = system_download_opener()->reveal(file);
    check(revealed.has_value(), revealed ? "" : revealed.error());
    // The gate being unreleased once reveal() is back shows that it returned while the launcher
    // was still held.
    check(!release.released(), "the reveal waited for the session bus");
    check(support::pump_until([&] { return launcher.started(); }), "the session bus was never looked for");
    // Means something only before let_go(): the fallback may start only after the search for a bus
    // has ended.
    check(!files.argument(), "the folder was opened before the session bus was found");
    launcher.let_go();
    // The argument is empty until the folder is opened, and an empty optional never equals a
    // string, so the wait goes on until the path ending in "/downloads" arrives.
    check(support::pump_until([&] { return files.argument() == file.parent_path().string(); }),
          "the file manager was given \"" + files.argument().value_or("") + "\"");
    return check.failures == 0 ? 0 : 1;
}

TEST(DownloadOpener, RevealingWhileABusIsStartedHoldsNothingUpAndFallsBackToTheFolder) {
    support::expect_in_fresh_process(reveal_while_a_bus_is_started);
}

TEST(DownloadOpener, AFileWithoutAbsolutePathHasNoAddress) {
    const auto opener = system_download_opener();
    EXPECT_FALSE(opener->open("relative/file.txt").has_value());
    EXPECT_FALSE(opener->reveal("relative/file.txt").has_value());
}

}  // namespace
}  // namespace browser_profile
