// Session notifications: the texts as posted, and, in fresh processes (the notification
// identity and the delivery's connection are set once per process), the round trip through a
// stand-in notification server on a private message bus, a server that never answers, a bus
// that has to be started first, and the release of every handler at the end of the loop.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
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
#include "desktop/notification_delivery.h"
#include "desktop/session_notifications.h"
#include "support/named_pipe.h"
#include "support/notification_server.h"
#include "support/private_bus.h"
#include "support/silent_notification_server.h"
#include "support/stand_in_bus_launcher.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using desktop::ServerMarkup;

// One message covers all three texts, so it doesn't tell which of them was blank.
constexpr const char* kRequired = "notification title, body, and session ID are required";

TEST(SessionNotificationTexts, BlankTitleBodyOrSessionIdIsRefused) {
    struct Case {
        const char* title;
        const char* body;
        const char* session_id;
    };
    // Each row has one blank text and two good ones, so every text is shown to be required by
    // itself.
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
    // An absent, an empty and a whitespace-only sound all come out as no sound; a real name is
    // kept without its surrounding spaces.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {" \t ", std::nullopt},
        {"  Glass ", "Glass"},
    };
    for (const Case& c : cases) {
        // The body starts with a Unicode space, which is trimmed like the ordinary ones. Its
        // <tests> stays as typed, since escaping is left to body_for_server, which knows what the
        // server reads.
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
    // The byte 0xff can't occur in valid UTF-8. It becomes one replacement character while the
    // text around it stays, so a bad byte doesn't cost the user the notification. D-Bus strings
    // have to be valid UTF-8.
    const auto made = desktop::make_session_notification("bad \xff title", "body", "s-1", std::nullopt);
    ASSERT_TRUE(made.has_value()) << made.error();
    EXPECT_EQ(made->title, "bad \uFFFD title");
}

TEST(SessionNotificationTexts, BodyIsEscapedOnlyForServersThatReadMarkup) {
    const std::string body = "<b>x</b> & 'y' \"z\" é";
    EXPECT_EQ(desktop::body_for_server(body, ServerMarkup::plain), body);
    // The five characters with a meaning in markup become entities, and é passes through. An
    // ampersand that escaping itself adds is not escaped again: "<" gives "&lt;", not "&amp;lt;".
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

// Posts a session notification and runs the main loop until its outcome arrives.
base::Status show_and_wait(std::string_view title, std::string_view body, std::string_view session_id,
                           std::optional<std::string_view> sound, desktop::OpenSession on_open) {
    std::optional<base::Status> outcome;
    desktop::show_session_notification(kAppId, title, body, session_id, sound, std::move(on_open),
                                       [&outcome](base::Status shown) { outcome = std::move(shown); });
    // The completion arrives through the main loop. The made-up failure "no outcome" keeps a post
    // that never completes apart from one that failed with a reason.
    if (!pump_until([&outcome] { return outcome.has_value(); })) {
        return base::fail("no outcome");
    }
    return *outcome;
}

// Posts the update notification and waits like show_and_wait. It passes no application identifier,
// so the identity has to be registered earlier: one caller does so through configure, the other
// through a session notification posted before.
base::Status show_update_and_wait(desktop::ResponseHandler on_response) {
    std::optional<base::Status> outcome;
    desktop::show_update_ready_notification(desktop::update_ready_title("Kestrova", "0.4.0"), std::nullopt,
                                            std::move(on_response),
                                            [&outcome](base::Status shown) { outcome = std::move(shown); });
    if (!pump_until([&outcome] { return outcome.has_value(); })) {
        return base::fail("no outcome");
    }
    return *outcome;
}

void post_and_answer_through_the_server(const MockNotificationServer& server, Checks& check) {
    std::vector<std::string> opened;
    const auto record = [&opened](const std::string& session_id) { opened.push_back(session_id); };

    // Refused before it gets to the server. The counts of two below depend on that, as does the
    // numbering, in which the first good notification is number 1.
    const base::Status blank = show_and_wait(" ", "body", "s-1", std::nullopt, record);
    check(!blank && blank.error() == kRequired, "a blank title is refused");
    const base::Status first = show_and_wait(" Build <done> ", " 3 < 4 & <b>ok</b> ", " s-1 ", " bell ", record);
    check(first.has_value(), "the first notification is shown: " + (first ? "" : first.error()));
    const base::Status second = show_and_wait("Second", "Quiet", "s-2", std::nullopt, record);
    check(second.has_value(), "the second notification is shown: " + (second ? "" : second.error()));
    // A shown notification stays counted after its outcome, because a click on it may still come
    // and needs its handler.
    check(desktop::open_notification_count() == 2, "both notifications are kept open");

    // The caller owns a reference to each of these variants and gives it back in the loop below.
    std::vector<GVariant*> calls = server.notify_calls();
    check(calls.size() == 2, "the server got two notifications, got " + std::to_string(calls.size()));
    if (calls.size() == 2) {
        // The indexes follow the arguments of the Notify call: 0 is the application name, 3 the
        // title and 4 the body.
        check(string_at(calls[0], 0) == kAppId, "posted as the application: " + string_at(calls[0], 0));
        check(string_at(calls[0], 3) == "Build <done>", "the title is trimmed plain text: " + string_at(calls[0], 3));
        check(string_at(calls[0], 4) == "3 &lt; 4 &amp; &lt;b&gt;ok&lt;/b&gt;",
              "the body is trimmed and escaped for a markup server: " + string_at(calls[0], 4));
        for (GVariant* call : calls) {
            const std::vector<std::string> actions = actions_of(call);
            // "open-session" is the button, and "default" is the action a server reports for a
            // click on the notification itself; both must lead to the session.
            const std::vector<std::string> pairs[] = {{"open-session", "Open"}, {"default", "Open"}};
            for (const auto& pair : pairs) {
                bool found = false;
                // The list is flat, key then label, so it is read in steps of two:
                // {"open-session", "Open", "default", "Open"} gives the pairs at 0 and 2. The
                // bound i + 1 keeps a list of odd length from being read past its end.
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
    // The same click under its other action name. The session must already count as opened, so
    // this adds nothing to the list.
    server.action_invoked(1, "open-session");
    server.closed(2);
    server.closed(1);
    // The signals arrive through the main loop, so it runs until both notifications are released;
    // checking the list earlier could miss a late second call.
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
    // The server is started inside the fresh process, so the delivery's one connection goes to
    // this private bus.
    expect_in_fresh_process([] { return with_notification_server(post_and_answer_through_the_server); });
}

void announce_updates_through_the_server(const MockNotificationServer& server, Checks& check) {
    // Comes first because the update notification is posted without naming an application.
    check(desktop::notification_identity::configure(kAppId).has_value(), "the identity is registered");
    std::vector<std::string> responses;
    // Makes a handler that tags its response with the notification's name. In "clicked clicked"
    // the first word is the notification and the second the response, so a response sent to the
    // wrong handler would be noticed.
    const auto record = [&responses](const char* name) {
        return [&responses, name](desktop::NotificationResponse response) {
            responses.push_back(std::string(name) +
                                (response == desktop::NotificationResponse::clicked ? " clicked" : " dismissed"));
        };
    };
    const char* names[] = {"clicked", "dismissed", "expired"};
    // Each post is waited for before the next, so the server numbers them in this order: 1 is
    // "clicked", 2 "dismissed" and 3 "expired".
    for (const char* name : names) {
        const base::Status shown = show_update_and_wait(record(name));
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
        // The button comes first in the flat list of keys and labels, so its key is at 0 and its
        // label at 1.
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
    // The second argument is the reason for closing, and 1 means that the notification expired.
    // The calls above leave it at the default, which has to count as a dismissal.
    server.closed(3, 1);
    check(pump_until([] { return desktop::open_notification_count() == 0; }), "closed notifications are let go");
    // Four signals give two responses: the close after the click and the expiry add none, although
    // the expired notification is released as well.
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
        // The address names a socket in an empty temporary folder, so connecting fails at once and
        // the desktop's real bus is not touched.
        const base::Status shown = show_and_wait("Title", "Body", "s-1", std::nullopt, nullptr);
        // The length is compared too, so the bare prefix without any reason behind it would not
        // pass.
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
        const base::Status first = desktop::notification_identity::configure("");
        check(!first && first.error() == expected, "a blank identifier cannot be registered");
        // The identifier is good this time and still gets the first failure. The first outcome
        // holds for the whole process, so this scenario can't share one with the tests that need a
        // working identity.
        const base::Status again = desktop::notification_identity::configure(kAppId);
        check(!again && again.error() == expected, "registration is not retried");
        // The registration message comes back as it is, without the "failed showing notification:
        // " that goes in front of a delivery failure.
        const base::Status shown = show_and_wait("Title", "Body", "s-1", std::nullopt, nullptr);
        check(!shown && shown.error() == expected,
              "showing fails with the registration message: " + (shown ? std::string("shown") : shown.error()));
        check(desktop::open_notification_count() == 0, "nothing is posted");
        return check.failures == 0 ? 0 : 1;
    });
}

// A server that takes the name and never answers costs the caller a failure after the
// delivery's bound, and the main loop serves everything else meanwhile.
TEST(SessionNotificationsOnBus, AServerThatNeverAnswersFailsThePostAndLeavesTheLoopRunning) {
    // The silent server is part of the test support, so the bus daemon is the only program needed.
    if (::access(support::kBusDaemon, X_OK) != 0) {
        GTEST_SKIP() << "needs dbus-daemon";
    }
    expect_in_fresh_process([] {
        Checks check;
        const support::TempDir folder;
        const support::PrivateBus bus(folder.path());
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        const support::SilentNotificationServer server(bus.address());
        check(server.ready(), "the silent server owns the name");

        // A timer of the loop, as a window's redraws and other calls would be.
        using Clock = std::chrono::steady_clock;
        // The last tick starts out as the time of construction, so a stall before the first tick
        // counts as a gap too.
        struct Ticks {
            int count = 0;
            Clock::time_point last = Clock::now();
            Clock::duration longest_gap{};
        } ticks;
        const guint timer = g_timeout_add(
            20,
            [](gpointer data) -> gboolean {
                auto& seen = *static_cast<Ticks*>(data);
                const auto now = Clock::now();
                // Keeps the longest time between two ticks. A blocking wait anywhere in the loop
                // would show up here, even if the timer ran normally before and after it.
                seen.longest_gap = std::max(seen.longest_gap, now - seen.last);
                seen.last = now;
                ++seen.count;
                return G_SOURCE_CONTINUE;
            },
            &ticks);

        const auto started = Clock::now();
        const base::Status session = show_and_wait("Title", "Body", "s-1", std::nullopt, nullptr);
        // Measured before the update notification is posted, so it covers one wait and not two.
        const auto waited = Clock::now() - started;
        const base::Status update = show_update_and_wait(nullptr);
        // The timer holds a pointer to ticks on this stack frame, so it has to go before the scope
        // ends.
        g_source_remove(timer);

        const std::string expected = "the notification server did not answer within 4 seconds";
        check(!session && session.error() == "failed showing notification: " + expected,
              "the session notification fails: " + (session ? std::string("shown") : session.error()));
        // The same reason as for the session notification but without the prefix, which only that
        // one adds.
        check(!update && update.error() == expected,
              "the update notification fails: " + (update ? std::string("shown") : update.error()));
        // With the bound of 4 seconds this accepts from 4 up to 14: never sooner than the bound,
        // with room for a slow machine above it.
        check(waited >= desktop::kServerAnswerTimeout && waited < desktop::kServerAnswerTimeout + std::chrono::seconds(10),
              "the caller waited for the bound, then no longer");
        check(server.calls() >= 1, "the server was asked");
        // Twenty ticks of 20 ms take about 0.4 seconds, while the 4 seconds of one wait have room
        // for about 200, so a busy machine still passes.
        check(ticks.count >= 20, "the loop kept running: " + std::to_string(ticks.count) + " ticks");
        // Half the bound: a wait that blocked the loop would leave a gap of about 4 seconds.
        check(ticks.longest_gap < std::chrono::seconds(2), "the loop never stalled for the wait");
        check(desktop::open_notification_count() == 0 && desktop::posts_in_flight() == 0, "nothing is kept");
        return check.failures == 0 ? 0 : 1;
    });
}

// With no bus address in the environment, GIO finds the session bus by starting one through
// `dbus-launch --autolaunch` and waiting for it. A stand-in launcher that waits to be let go
// shows that the post returns at once and the loop runs meanwhile; its failure then fails the
// post with its reason.
TEST(SessionNotificationsOnBus, StartingABusHoldsNothingUpAndItsFailureFailsThePost) {
    expect_in_fresh_process([] {
        Checks check;
        const support::TempDir folder;
        support::StandInBusLauncher launcher(folder);
        // The launcher must be held before the post; otherwise it could finish before the checks
        // on the waiting state.
        launcher.hold();

        const support::PipeRelease release(launcher.gate());
        std::optional<base::Status> outcome;
        // Called directly and not through show_and_wait, which would run the loop until an outcome
        // that can't come while the launcher is held.
        desktop::show_session_notification(kAppId, "Title", "Body", "s-1", std::nullopt, nullptr,
                                           [&outcome](base::Status shown) { outcome = std::move(shown); });
        // Checked before the loop runs: the call has returned with the gate still closed and
        // without an outcome. The texts of this check and the next describe what went wrong if
        // they fail.
        check(!release.released() && !outcome.has_value(), "the post waited for the bus");
        check(pump_until([&] { return launcher.started(); }), "the launcher never started");
        // Having started the launcher, the post is still counted as in flight and has reported
        // nothing, neither success nor failure.
        check(!outcome.has_value() && desktop::posts_in_flight() == 1, "the post waits for the bus");

        launcher.let_go();
        check(pump_until([&] { return outcome.has_value(); }), "the post never ended");
        // The first two conditions guard the reads of the error: there must be an outcome, and it
        // must be a failure.
        check(outcome && !*outcome && outcome->error().starts_with("failed showing notification: ") &&
                  outcome->error().size() > std::string("failed showing notification: ").size(),
              "no bus: " + (!outcome ? std::string("no outcome") : *outcome ? std::string("shown") : outcome->error()));
        check(desktop::open_notification_count() == 0 && desktop::posts_in_flight() == 0, "nothing is kept");
        return check.failures == 0 ? 0 : 1;
    });
}

void release_everything_at_the_end_of_the_loop(const MockNotificationServer& server, Checks& check) {
    // What a handler holds stands for the application's pages.
    auto pages = std::make_shared<int>(0);
    // Watches the pages without keeping them alive, so it expires exactly when the last handler or
    // completion lets go of its copy.
    const std::weak_ptr<int> watched = pages;
    int opened = 0;
    // The handler keeps its own copy of the shared pointer for as long as the notification could
    // still be clicked.
    const base::Status shown = show_and_wait("Title", "Body", "s-1", std::nullopt,
                                             [pages, &opened](const std::string&) { ++opened; });
    check(shown.has_value(), "shown: " + (shown ? std::string() : shown.error()));
    // One more still on its way to the server when the loop ends: its completion holds the
    // page's answer.
    bool answered = false;
    // Not waited for, so it is still in flight below. Its handler and its completion hold a copy
    // each, and both have to be released.
    desktop::show_session_notification(kAppId, "Late", "Body", "s-2", std::nullopt,
                                       [pages](const std::string&) {},
                                       [pages, &answered](base::Status) { answered = true; });
    // Drops the test's own copy; from here on only the notifications keep the pages alive.
    pages.reset();
    check(desktop::open_notification_count() == 1 && desktop::posts_in_flight() == 1, "one shown, one on its way");

    desktop::close_notifications();
    // Checked right after the call, without running the loop, so the release must be complete when
    // close_notifications returns.
    check(watched.expired(), "no handler or completion holds the pages any longer");
    check(desktop::open_notification_count() == 0 && desktop::posts_in_flight() == 0, "nothing is kept");

    // A click on the old notification reaches no one; the delivery starts afresh for a new post.
    server.action_invoked(1, "default");
    // Waiting for this post also runs the loop, which gives the old click and the late completion
    // a chance to arrive before the last check.
    const base::Status again = show_and_wait("Again", "Body", "s-3", std::nullopt, nullptr);
    check(again.has_value(), "a later post is shown: " + (again ? std::string() : again.error()));
    // The completion of the late post was dropped and not called with a failure, so a caller gets
    // no outcome for a post still in flight when notifications are closed.
    check(opened == 0 && !answered, "nothing ran after the release");
}

TEST(SessionNotificationsOnBus, ClosingNotificationsReleasesEveryHandlerAndCompletion) {
    if (!can_mock_notification_server()) {
        GTEST_SKIP() << "needs dbus-daemon and python3-dbusmock";
    }
    expect_in_fresh_process([] { return with_notification_server(release_everything_at_the_end_of_the_loop); });
}

}  // namespace
