// Session notifications: the texts as posted, and, in fresh processes (the notification
// identity and the library's connection are set once per process), the round trip through a
// stand-in notification server on a private message bus.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "desktop/session_notifications.h"
#include "support/private_bus.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using desktop::ServerMarkup;

constexpr const char* kRequired = "notification title, body, and session ID are required";

TEST(SessionNotificationTexts, BlankTitleBodyOrSessionIdIsRefused) {
    struct Case {
        const char* title;
        const char* body;
        const char* session_id;
    };
    const Case cases[] = {
        {"   ", "body", "s-1"},
        {"title", "", "s-1"},
        {"title", "body", "\t\n"},
        {"\u00a0\u2003", "body", "s-1"},  // Unicode spaces are blank too
    };
    for (const Case& c : cases) {
        const auto made = desktop::make_session_notification(c.title, c.body, c.session_id, "bell");
        ASSERT_FALSE(made.has_value()) << c.title << "|" << c.body << "|" << c.session_id;
        EXPECT_EQ(made.error(), kRequired);
    }
}

TEST(SessionNotificationTexts, TextsAreTrimmedAndABlankSoundIsNone) {
    struct Case {
        std::optional<std::string_view> sound;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {" \t ", std::nullopt},
        {"  Glass ", "Glass"},
    };
    for (const Case& c : cases) {
        const auto made =
            desktop::make_session_notification("  Done \n", "\u2003All <tests> passed ", " s-7 ", c.sound);
        ASSERT_TRUE(made.has_value()) << made.error();
        EXPECT_EQ(made->title, "Done");
        EXPECT_EQ(made->body, "All <tests> passed");
        EXPECT_EQ(made->session_id, "s-7");
        EXPECT_EQ(made->sound, c.expected);
    }
}

TEST(SessionNotificationTexts, InvalidUtf8IsReplacedNotPassedOn) {
    const auto made = desktop::make_session_notification("bad \xff title", "body", "s-1", std::nullopt);
    ASSERT_TRUE(made.has_value()) << made.error();
    EXPECT_EQ(made->title, "bad \uFFFD title");
}

TEST(SessionNotificationTexts, BodyIsEscapedOnlyForServersThatReadMarkup) {
    const std::string body = "<b>x</b> & 'y' \"z\" é";
    EXPECT_EQ(desktop::body_for_server(body, ServerMarkup::plain), body);
    EXPECT_EQ(desktop::body_for_server(body, ServerMarkup::markup),
              "&lt;b&gt;x&lt;/b&gt; &amp; &apos;y&apos; &quot;z&quot; é");
    EXPECT_EQ(desktop::body_for_server("", ServerMarkup::markup), "");
}

// ---- In a fresh process, against the notification library. -----------------------------------

using support::can_mock_notification_server;
using support::kPython;

// The identity the notifications of these tests are posted under.
constexpr const char* kAppId = "com.kestrova.tests.notifications";

// Collects what went wrong in a child process, which reports through its exit code.
struct Checks {
    int failures = 0;
    void operator()(bool ok, const std::string& what) {
        if (!ok) {
            std::fprintf(stderr, "%s\n", what.c_str());
            ++failures;
        }
    }
};

// Runs `scenario` in a fresh copy of this program and expects it to answer 0.
void expect_in_fresh_process(const std::function<int()>& scenario) {
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(scenario()), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

// A message bus of the test's own, which starts no services on demand, and on it the
// notification server of python-dbusmock. Both are stopped when the object goes away.
class MockNotificationServer {
  public:
    explicit MockNotificationServer(const fs::path& folder) {
        bus_ = std::make_unique<support::PrivateBus>(folder);
        const std::string& address = bus_->address();
        if (address.empty()) {
            return;
        }
        // Everything after this, the library included, reaches the private bus.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        auto server = base::spawn(
            {.argv = {kPython, "-m", "dbusmock", "--session", "--template", "notification_daemon"},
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
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < give_up) {
            GVariant* reply = g_dbus_connection_call_sync(
                connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "NameHasOwner", g_variant_new("(s)", "org.freedesktop.Notifications"),
                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            gboolean owned = FALSE;
            if (reply != nullptr) {
                g_variant_get(reply, "(b)", &owned);
                g_variant_unref(reply);
            }
            if (owned == TRUE) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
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

// Runs the main loop (the one responses arrive on) until `done` or a generous deadline.
bool pump_until(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < give_up) {
        if (g_main_context_iteration(nullptr, FALSE) == FALSE) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    return done();
}

std::string string_at(GVariant* call, gsize index) {
    GVariant* child = g_variant_get_child_value(call, index);
    std::string text = g_variant_get_string(child, nullptr);
    g_variant_unref(child);
    return text;
}

std::vector<std::string> actions_of(GVariant* call) {
    const gchar** strings = nullptr;
    GVariant* child = g_variant_get_child_value(call, 5);
    strings = g_variant_get_strv(child, nullptr);
    std::vector<std::string> actions(strings, strings + g_strv_length(const_cast<gchar**>(strings)));
    g_free(strings);
    g_variant_unref(child);
    return actions;
}

std::optional<std::string> sound_of(GVariant* call) {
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
int with_notification_server(const std::function<void(const MockNotificationServer&, Checks&)>& scenario) {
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

void post_and_answer_through_the_server(const MockNotificationServer& server, Checks& check) {
    std::vector<std::string> opened;
    const auto record = [&opened](const std::string& session_id) { opened.push_back(session_id); };

    const base::Status blank = desktop::show_session_notification(kAppId, " ", "body", "s-1", std::nullopt, record);
    check(!blank && blank.error() == kRequired, "a blank title is refused");
    const base::Status first = desktop::show_session_notification(
        kAppId, " Build <done> ", " 3 < 4 & <b>ok</b> ", " s-1 ", " bell ", record);
    check(first.has_value(), "the first notification is shown: " + (first ? "" : first.error()));
    const base::Status second =
        desktop::show_session_notification(kAppId, "Second", "Quiet", "s-2", std::nullopt, record);
    check(second.has_value(), "the second notification is shown: " + (second ? "" : second.error()));
    check(desktop::open_notification_count() == 2, "both notifications are kept open");

    std::vector<GVariant*> calls = server.notify_calls();
    check(calls.size() == 2, "the server got two notifications, got " + std::to_string(calls.size()));
    if (calls.size() == 2) {
        check(string_at(calls[0], 0) == kAppId, "posted as the application: " + string_at(calls[0], 0));
        check(string_at(calls[0], 3) == "Build <done>", "the title is trimmed plain text: " + string_at(calls[0], 3));
        check(string_at(calls[0], 4) == "3 &lt; 4 &amp; &lt;b&gt;ok&lt;/b&gt;",
              "the body is trimmed and escaped for a markup server: " + string_at(calls[0], 4));
        for (GVariant* call : calls) {
            const std::vector<std::string> actions = actions_of(call);
            const std::vector<std::string> pairs[] = {{"open-session", "Open"}, {"default", "Open"}};
            for (const auto& pair : pairs) {
                bool found = false;
                for (std::size_t i = 0; i + 1 < actions.size(); i += 2) {
                    found = found || (actions[i] == pair[0] && actions[i + 1] == pair[1]);
                }
                check(found, "the notification offers the action " + pair[0]);
            }
        }
        check(sound_of(calls[0]) == "bell", "the sound name is given, trimmed");
        check(!sound_of(calls[1]).has_value(), "no sound name without a sound");
    }
    for (GVariant* call : calls) {
        g_variant_unref(call);
    }

    // The server numbers notifications from 1. A click reported twice opens the session once;
    // the second notification is only closed.
    server.action_invoked(1, "default");
    server.action_invoked(1, "open-session");
    server.closed(2);
    server.closed(1);
    check(pump_until([] { return desktop::open_notification_count() == 0; }),
          "closed notifications are let go");
    check(opened == std::vector<std::string>{"s-1"},
          "one click opens its session once, a close opens nothing (opened " +
              std::to_string(opened.size()) + ")");
}

TEST(SessionNotificationsOnBus, PostsTrimmedEscapedTextsAndOpensTheSessionOnceOnClick) {
    if (!can_mock_notification_server()) {
        GTEST_SKIP() << "needs dbus-daemon and python3-dbusmock";
    }
    expect_in_fresh_process([] { return with_notification_server(post_and_answer_through_the_server); });
}

void announce_updates_through_the_server(const MockNotificationServer& server, Checks& check) {
    check(desktop::macos_notification::configure(kAppId).has_value(), "the identity is registered");
    std::vector<std::string> responses;
    const auto record = [&responses](const char* name) {
        return [&responses, name](desktop::NotificationResponse response) {
            responses.push_back(std::string(name) +
                                (response == desktop::NotificationResponse::clicked ? " clicked" : " dismissed"));
        };
    };
    const char* names[] = {"clicked", "dismissed", "expired"};
    for (const char* name : names) {
        const base::Status shown = desktop::show_update_ready_notification(
            desktop::update_ready_title("Kestrova", "0.4.0"), std::nullopt, record(name));
        check(shown.has_value(), std::string("shown: ") + (shown ? "" : shown.error()));
    }
    std::vector<GVariant*> calls = server.notify_calls();
    check(calls.size() == 3, "three notifications posted");
    if (!calls.empty()) {
        check(string_at(calls[0], 3) == "Kestrova 0.4.0 is ready", "the title names the version: " + string_at(calls[0], 3));
        check(string_at(calls[0], 4) ==
                  "The update is installed in the background. Restart to pick it up \u2014 your chats reopen where they were.",
              "the fixed body: " + string_at(calls[0], 4));
        const std::vector<std::string> actions = actions_of(calls[0]);
        check(actions.size() >= 2 && actions[0] == "open-window" && actions[1] == "Open", "the Open button");
        check(!sound_of(calls[0]).has_value(), "no sound");
    }
    for (GVariant* call : calls) {
        g_variant_unref(call);
    }
    // A click, then the close that follows it, answers once; a dismissal answers; an expiry
    // does not.
    server.action_invoked(1, "open-window");
    server.closed(1);
    server.closed(2);
    server.closed(3, 1);
    check(pump_until([] { return desktop::open_notification_count() == 0; }), "closed notifications are let go");
    check(responses == std::vector<std::string>{"clicked clicked", "dismissed dismissed"},
          "one response each for the click and the dismissal (got " + std::to_string(responses.size()) + ")");
}

TEST(UpdateNotificationOnBus, AClickOrADismissalAnswersOnceAndAnExpiryNot) {
    if (!can_mock_notification_server()) {
        GTEST_SKIP() << "needs dbus-daemon and python3-dbusmock";
    }
    expect_in_fresh_process([] { return with_notification_server(announce_updates_through_the_server); });
}

TEST(SessionNotificationsOnBus, WithoutAServerShowingFailsWithTheReason) {
    expect_in_fresh_process([] {
        Checks check;
        const support::TempDir folder;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (folder / "no-bus").string()).c_str(), 1);
        const base::Status shown =
            desktop::show_session_notification(kAppId, "Title", "Body", "s-1", std::nullopt, nullptr);
        check(!shown && shown.error().starts_with("failed showing notification: ") &&
                  shown.error().size() > std::string("failed showing notification: ").size(),
              "no server: " + (shown ? std::string("shown") : shown.error()));
        check(desktop::open_notification_count() == 0, "a refused notification is not kept");
        return check.failures == 0 ? 0 : 1;
    });
}

TEST(SessionNotificationsOnBus, AFailedRegistrationIsReportedToEveryLaterCaller) {
    expect_in_fresh_process([] {
        Checks check;
        const std::string expected =
            "failed configuring macOS notification application : the application identifier is empty";
        const base::Status first = desktop::macos_notification::configure("");
        check(!first && first.error() == expected, "a blank identifier cannot be registered");
        const base::Status again = desktop::macos_notification::configure(kAppId);
        check(!again && again.error() == expected, "registration is not retried");
        const base::Status shown =
            desktop::show_session_notification(kAppId, "Title", "Body", "s-1", std::nullopt, nullptr);
        check(!shown && shown.error() == expected,
              "showing fails with the registration message: " + (shown ? std::string("shown") : shown.error()));
        check(desktop::open_notification_count() == 0, "nothing is posted");
        return check.failures == 0 ? 0 : 1;
    });
}

}  // namespace
