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
#include "support/notification_server.h"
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

// The identity the notifications of these tests are posted under.
constexpr const char* kAppId = "com.kestrova.tests.notifications";

using support::actions_of;
using support::Checks;
using support::with_notification_server;
using support::expect_in_fresh_process;
using support::MockNotificationServer;
using support::pump_until;
using support::sound_of;
using support::string_at;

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
