// The Linux probe against real services: a private message bus with a stand-in notification
// server, and a stand-in settings application registered for its address scheme.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "desktop/desktop_commands.h"
#include "desktop/os_permission_probe.h"
#include "desktop/os_permissions.h"
#include "support/fresh_process.h"
#include "support/main_loop_pump.h"
#include "support/private_bus.h"
#include "support/recording_reply.h"
#include "support/stand_in_application.h"
#include "support/temp_dir.h"

// Two kinds of test share this code. The fixture tests read permission states through a probe
// bound to a private bus, and the last test opens settings pages inside a separate process whose
// exit code carries the verdict. A notification server takes time to come up and go away, so
// states are polled until they settle instead of being read once. Openings answer through a
// callback on the main loop, so a waiting caller has to pump that loop until the answer is there.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using os_permissions::PermissionStatus;
using os_permissions::SystemProbeOptions;

using support::can_mock_notification_server;
using support::kPython;
using support::PrivateBus;

// The notification server of python-dbusmock, on the given bus.
class NotificationServer {
  public:
    // Starts the server and returns without waiting for it to appear on the bus. Callers therefore
    // poll the probe before relying on a granted state.
    explicit NotificationServer(const std::string& bus_address) {
        std::vector<std::string> environment;
        // The inherited bus address is left out of the copy, since a second entry of the same name
        // could send the server to the session's real bus. The list ends with a null pointer.
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (!std::string_view(*entry).starts_with("DBUS_SESSION_BUS_ADDRESS=")) {
                environment.emplace_back(*entry);
            }
        }
        environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_address);
        auto child = base::spawn(
            {.argv = {kPython, "-m", "dbusmock", "--session", "--template", "notification_daemon"},
             .environment = environment,
             .stdout_mode = base::Stdio::null});
        // A constructor cannot use the ASSERT macros, so a failed start is recorded as a test
        // failure and pid_ keeps its -1.
        if (!child) {
            ADD_FAILURE() << child.error();
            return;
        }
        pid_ = child->pid();
    }
    // Only a child that was started is stopped. The check matters because -1 does not name one
    // process: kill() takes it as every process it may signal.
    ~NotificationServer() {
        if (pid_ > 0) {
            support::stop_child(pid_);
        }
    }
    // The object owns the child process; a copy would stop the same pid a second time.
    NotificationServer(const NotificationServer&) = delete;
    NotificationServer& operator=(const NotificationServer&) = delete;

  private:
    pid_t pid_ = -1;
};

// Probes until the notification row reads `wanted`, for as long as a slow machine may need to
// start the server; answers the last reading.
PermissionStatus notifications_once_settled(os_permissions::OsPermissionProbe& probe,
                                            PermissionStatus wanted) {
    // The steady clock keeps the 60 second limit independent of changes to the system time.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Reading once before the loop lets a state that already holds return without a sleep.
    PermissionStatus status = probe.probe().notifications;
    while (status != wanted && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        status = probe.probe().notifications;
    }
    // After a timeout this is the state that was really seen, so the caller's comparison fails and
    // prints it.
    return status;
}

class SystemPermissionProbe : public ::testing::Test {
  protected:
    // Skipping in SetUp keeps the test body from running, so no test of this fixture has to repeat
    // the check.
    void SetUp() override {
        if (!can_mock_notification_server()) {
            GTEST_SKIP() << "needs dbus-daemon and python3-dbusmock";
        }
    }
};

TEST_F(SystemPermissionProbe, NotificationsAreGrantedOnlyWhileAServerAnswers) {
    const support::TempDir folder;
    const PrivateBus bus(folder.path());
    ASSERT_FALSE(bus.address().empty());
    const auto probe =
        os_permissions::make_system_probe(SystemProbeOptions{.bus_address = bus.address()});

    // A bus without a notification server reads unknown, not denied.
    EXPECT_EQ(probe->probe().notifications, PermissionStatus::unknown);
    {
        // The inner scope decides how long the server lives: its destructor stops it at the
        // closing brace. The same probe is used before, during and after, so an answer remembered
        // from an earlier reading would fail the test.
        const NotificationServer server(bus.address());
        EXPECT_EQ(notifications_once_settled(*probe, PermissionStatus::granted),
                  PermissionStatus::granted);
    }
    EXPECT_EQ(notifications_once_settled(*probe, PermissionStatus::unknown),
              PermissionStatus::unknown);
}

TEST_F(SystemPermissionProbe, NoBusAtAllReadsUnknown) {
    const support::TempDir folder;
    // The address names a socket inside the fresh folder that nobody creates, so connecting fails.
    // The probe has to turn that into unknown.
    const auto probe = os_permissions::make_system_probe(
        SystemProbeOptions{.bus_address = "unix:path=" + (folder / "no-bus-here").string()});
    EXPECT_EQ(probe->probe().notifications, PermissionStatus::unknown);
}

TEST_F(SystemPermissionProbe, TheTableShowsWhatThisDesktopGuards) {
    const support::TempDir folder;
    const PrivateBus bus(folder.path());
    const NotificationServer server(bus.address());
    // An empty but readable file is enough for full_disk_access to read granted below.
    folder.write("home/Library/Application Support/com.apple.TCC/TCC.db", "");
    const auto probe = os_permissions::make_system_probe(SystemProbeOptions{
        .full_disk = os_permissions::full_disk_probe_paths((folder / "home").string()),
        .bus_address = bus.address(),
    });
    // The table expects notifications to be granted, so the server must be answering before any
    // table is read.
    ASSERT_EQ(notifications_once_settled(*probe, PermissionStatus::granted),
              PermissionStatus::granted);

    struct Row {
        const char* id;
        const char* status;
    };
    // Rows are compared by position, so the order here is part of what is checked.
    const Row expected[] = {
        {"microphone", "not_required"},  {"speech_recognition", "not_required"},
        {"notifications", "granted"},    {"accessibility", "granted"},
        {"screen_recording", "granted"}, {"full_disk_access", "granted"},
        {"automation", "unknown"},       {"clipboard", "not_required"},
    };
    // Asking for any permission shows no prompt here and answers the same table.
    const auto asked = os_permissions::os_permission_request(*probe, "microphone");
    ASSERT_TRUE(asked.has_value()) << asked.error();
    for (const nlohmann::ordered_json& table :
         {os_permissions::os_permissions_check(*probe), *asked}) {
        // Fatal on a mismatch, because the loop below indexes the table up to the expected size.
        ASSERT_EQ(table.size(), std::size(expected));
        for (std::size_t i = 0; i < std::size(expected); ++i) {
            EXPECT_EQ(table[i].at("id"), expected[i].id);
            EXPECT_EQ(table[i].at("status"), expected[i].status) << expected[i].id;
            EXPECT_EQ(table[i].at("canRequest"), false) << expected[i].id;
        }
        // Counting from 0, index 4 is the screen_recording row of the list above.
        EXPECT_TRUE(table[4].at("note").is_null())
            << "screen recording is held, so no advice to restart";
    }
}

// The answer of os_permission_open_settings (or of the probe's own opening), once the main loop
// has delivered it.
base::Status answer_of(const std::function<void(std::move_only_function<void(base::Status)>)>& start) {
    // Empty means not answered yet. A failed status also fills it, so a failure ends the wait as a
    // success does.
    std::optional<base::Status> answer;
    start([&answer](base::Status opened) { answer = std::move(opened); });
    if (!support::pump_until([&answer] { return answer.has_value(); })) {
        // This text marks a timeout. Checks that expect a failure compare against it, so that
        // silence does not pass for a refusal.
        return base::fail("no answer");
    }
    return *answer;
}

base::Status open_settings(os_permissions::OsPermissionProbe& probe, std::string_view id) {
    return answer_of([&](auto done) { os_permissions::os_permission_open_settings(probe, id, std::move(done)); });
}

// Runs in a fresh process (the desktop's handlers are read once per process): registers a
// stand-in settings application for "systemsettings:" addresses, opens pages through the probe
// and answers 0, or prints what went wrong and answers 1.
int open_pages_with_a_stand_in_handler() {
    const support::TempDir folder;
    // The type makes this application the handler of the scheme, and "%u" hands it one address as
    // its argument. It has to be registered before the first opening in this process.
    const support::StandInApplication settings(folder, "settings", {"x-scheme-handler/systemsettings"}, "%u");
    ::setenv("XDG_DATA_DIRS", (folder / "no-system-data").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (folder / "no-system-config").c_str(), 1);

    support::Checks check;
    // Neither of the two desktop names has a page, so the request fails with the program's own
    // message.
    const auto gnome =
        os_permissions::make_system_probe(SystemProbeOptions{.desktops = {"ubuntu", "GNOME"}});
    const base::Status on_gnome = open_settings(*gnome, "notifications");
    check(!on_gnome && on_gnome.error() == "no settings page for notifications",
          "GNOME has no page to open: " + (on_gnome ? std::string("opened") : on_gnome.error()));

    // Shared, because the command services further down take the same probe.
    const std::shared_ptr<os_permissions::OsPermissionProbe> plasma =
        os_permissions::make_system_probe(SystemProbeOptions{.desktops = {"KDE"}});
    const base::Status no_page = open_settings(*plasma, "automation");
    check(!no_page && no_page.error() == "no settings page for automation",
          "Plasma has no automation page: " + (no_page ? std::string("opened") : no_page.error()));
    // Calls the probe directly and so skips the page lookup; the failure then comes from the
    // attempt to open the address.
    const base::Status unhandled =
        answer_of([&](auto done) { plasma->open_uri("kestrova-no-such-scheme://page", std::move(done)); });
    check(!unhandled && !unhandled.error().empty() && unhandled.error() != "no answer",
          "an address nothing handles fails with the system's reason");
    const std::optional<std::string> elementary =
        os_permissions::make_system_probe(SystemProbeOptions{.desktops = {"Pantheon"}})
            ->settings_page("notifications");
    check(!elementary, "elementary's page is not offered while nothing here opens its addresses");

    // Through the command's row, as the page calls it: answered once the handler was started.
    shell::commands::CommandTable table;
    table.add(desktop::desktop_command_rows(desktop::DesktopCommandServices{.permission_probe = plasma}));
    // Held by both the responder and this function, so the answers can be read after the dispatch.
    auto box = std::make_shared<support::AnswerBox>();
    table.dispatch(shell::Call{"os_permission_open_settings", {{"id", "notifications"}}, "main", "main",
                               shell::Responder(box)},
                   shell::commands::CallScope{});
    check(support::pump_until([&] { return !box->answers().empty(); }), "the call was never answered");
    const auto answers = box->answers();
    // Exactly one answer is accepted, and success is the JSON value null.
    check(answers.size() == 1 && answers.front().kind == shell::Answer::Kind::json && answers.front().body == "null",
          "Plasma's page opens: " + (answers.empty() ? std::string("no answer") : answers.front().body));
    // The answer and the handler's own run are separate events, so the argument may arrive later
    // and needs its own wait.
    check(support::pump_until([&] { return settings.argument().has_value(); }), "the handler never ran");
    check(settings.argument() == "systemsettings://kcm_notifications",
          "the handler was given \"" + settings.argument().value_or("") + "\"");
    return check.failures == 0 ? 0 : 1;
}

TEST(SystemPermissionProbeDeathTest, OpensThisDesktopsPageWithItsHandler) {
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(open_pages_with_a_stand_in_handler()), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
