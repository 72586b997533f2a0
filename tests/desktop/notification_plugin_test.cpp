// The notification plug-in's commands: what each answers on this desktop, and, in a fresh
// process against a stand-in notification server, posting, the page's events, closing, tags
// and batches.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/notification_delivery.h"
#include "desktop/notification_plugin.h"
#include "desktop/session_notifications.h"
#include "support/notification_server.h"

namespace desktop {
namespace {

using Json = nlohmann::json;
using support::Checks;

// The page a call came from, keeping the events sent to it.
class RecordingPage final : public shell::CallerPage {
public:
    // The payload is kept as plain Json, whose objects compare equal whatever order their keys
    // were given in, so the tests do not depend on the order the plug-in writes them.
    void emit(std::string event, nlohmann::ordered_json payload) override { events.push_back(Json{{"event", event}, {"payload", payload}}); }
    std::vector<Json> events;
};

// One call's answer as "json:…" or "error:…"; "pending" until it comes, "unknown" when the
// plug-in did not take the call.
class Caller {
public:
    // The webview label is what tells pages apart: two Callers on one plug-in with different
    // labels each see their own notifications. The plug-in is held by reference and must outlive
    // the Caller.
    explicit Caller(NotificationPlugin& plugin, std::string webview = "main") : plugin_(plugin), webview_(std::move(webview)) {}

    // Returns at once with a list that fills when the answer comes, so several calls can be under
    // way together. The list is shared with the reply channel, and an answer that arrives later
    // still has a place to go.
    std::shared_ptr<std::vector<shell::Answer>> send(const std::string& command, Json args = Json::object()) {
        auto answers = std::make_shared<std::vector<shell::Answer>>();
        shell::Call call{"plugin:notification|" + command, std::move(args), "main", webview_,
                         shell::Responder(std::make_shared<Channel>(answers))};
        // A call the plug-in does not take will never be answered through the responder, so
        // "unknown" is entered here. Without it answer() would wait in vain and report "pending".
        if (!plugin_.handle(call, page)) {
            answers->push_back(shell::Answer{shell::Answer::Kind::error, "unknown"});
        }
        return answers;
    }

    // Sends the call and runs the main loop until it is answered.
    std::string answer(const std::string& command, Json args = Json::object()) {
        auto answers = send(command, std::move(args));
        // Answers to posts come through the main loop, which has to run while waiting. False means
        // the wait ended with the list still empty.
        if (!support::pump_until([&answers] { return !answers->empty(); })) {
            return "pending";
        }
        const shell::Answer& first = answers->front();
        return (first.kind == shell::Answer::Kind::error ? "error:" : "json:") + first.body;
    }

    // Shared because the plug-in is handed the page with each call and sends events to it later,
    // after the call has been answered.
    std::shared_ptr<RecordingPage> page = std::make_shared<RecordingPage>();

private:
    struct Channel final : shell::ReplyChannel {
        explicit Channel(std::shared_ptr<std::vector<shell::Answer>> answers) : answers_(std::move(answers)) {}
        void deliver(shell::Answer answer) override { answers_->push_back(std::move(answer)); }
        std::shared_ptr<std::vector<shell::Answer>> answers_;
    };

    NotificationPlugin& plugin_;
    std::string webview_;
};

TEST(NotificationPlugin, AnswersEveryCallOfItsManifestAsThisDesktopCan) {
    NotificationPlugin plugin({});
    Caller page(plugin);
    // One character past the limit, the shortest text that must be refused; texts of exactly the
    // limit are tried against the server further down.
    const std::string over_limit(kMaxNotificationText + 1, 'x');
    struct Case {
        const char* command;
        Json args;
        const char* expected;
    };
    const Case cases[] = {
        {"is_permission_granted", Json::object(), "json:true"},
        {"request_permission", Json::object(), "json:\"granted\""},
        {"permission_state", Json::object(), "json:\"granted\""},
        {"check_permissions", Json::object(), R"(json:{"display":"granted"})"},
        {"get_pending", Json::object(), "json:[]"},
        {"cancel", Json{{"notifications", {1, 2}}}, "json:null"},
        {"get_active", Json::object(), "json:[]"},
        {"remove_active", Json::object(), "json:null"},
        {"create_channel", Json{{"id", "c"}}, "error:create_channel is not supported on this platform"},
        {"delete_channel", Json::object(), "error:delete_channel is not supported on this platform"},
        {"list_channels", Json::object(), "error:list_channels is not supported on this platform"},
        {"register_action_types", Json::object(), "error:register_action_types is not supported on this platform"},
        {"register_listener", Json::object(), "error:register_listener is not supported on this platform"},
        {"remove_listener", Json::object(), "error:remove_listener is not supported on this platform"},
        {"notify", Json{{"body", "no title"}}, "error:a notification needs a title"},
        {"notify", Json{{"title", 5}}, "error:a notification needs a title"},
        {"show", Json::array(), "error:a notification needs a title"},
        {"batch", Json{{"notifications", "x"}}, "error:a batch needs a list of notifications"},
        {"batch", Json{{"notifications", Json::array()}}, "json:[]"},
        // What a page may send is bounded, and what is refused is refused before anything is
        // posted: a batch with one bad notification shows none of the others.
        {"notify", Json{{"title", over_limit}}, "error:a notification's title is longer than 64 KiB"},
        {"notify", Json{{"title", "t"}, {"body", over_limit}}, "error:a notification's body is longer than 64 KiB"},
        {"show", Json{{"options", {{"title", "t"}, {"tag", over_limit}}}},
         "error:a notification's tag is longer than 64 KiB"},
        {"batch", Json{{"notifications", Json::array({{{"title", "fine"}}, {{"title", "t"}, {"body", over_limit}}})}},
         "error:a notification's body is longer than 64 KiB"},
        {"batch", Json{{"notifications", Json::array({{{"title", "fine"}}, {{"body", "no title"}}})}},
         "error:a notification needs a title"},
        {"batch", Json{{"notifications", Json(101, Json{{"title", "t"}})}},
         "error:a batch holds at most 100 notifications"},
        {"Notify", Json::object(), "error:unknown"},
        {"notify_all", Json::object(), "error:unknown"},
    };
    for (const Case& c : cases) {
        // Only the first 80 characters of the arguments are shown, since some rows carry texts of
        // more than 64 KiB.
        EXPECT_EQ(page.answer(c.command, c.args), c.expected) << c.command << " " << c.args.dump().substr(0, 80);
        // Checked after each row, so that a command which wrongly starts a post is named. This
        // matters most for the batches with one good entry: that entry must not be on its way when
        // the batch is refused.
        EXPECT_EQ(posts_in_flight(), 0u) << c.command;
    }
    EXPECT_EQ(open_notification_count(), 0u);
    EXPECT_EQ(posts_in_flight(), 0u);
}

TEST(NotificationPlugin, ItsScriptIsForTheMainFrameAndItTakesAnyConfiguration) {
    NotificationPlugin plugin({});
    EXPECT_EQ(plugin.name(), "notification");
    // No configuration at all, a null value, is accepted too.
    EXPECT_TRUE(plugin.initialize(nullptr));
    EXPECT_EQ(plugin.page_script_frames(), shell::ScriptFrames::main_frame_only);
    EXPECT_EQ(plugin.page_script(), std::string(notification_page_script()));
}

// ---- In a fresh process, against the stand-in server. ---------------------------------------

Json hints_of(GVariant* call) {
    // Notify's arguments are, from 0: application name, replaced id, icon, summary, body, actions,
    // hints and timeout. The child comes back as a new reference, which is why it is released
    // below.
    GVariant* hints = g_variant_get_child_value(call, 6);
    Json seen = Json::object();
    // GLib writes a "b" value as a gboolean, which is an int, so a C++ bool would be too small
    // here. If the hint is absent or of another type the lookup returns false and the result stays
    // an empty object.
    gboolean suppressed = FALSE;
    if (g_variant_lookup(hints, "suppress-sound", "b", &suppressed)) {
        // The comparison yields a real bool; the bare gboolean would be stored as the number 1 and
        // not equal true.
        seen["suppress-sound"] = suppressed == TRUE;
    }
    g_variant_unref(hints);
    return seen;
}

// The id of the notification to replace, in the server's numbering; 0 asks for a new one.
guint32 replaces_of(GVariant* call) {
    GVariant* child = g_variant_get_child_value(call, 1);
    const guint32 id = g_variant_get_uint32(child);
    g_variant_unref(child);
    return id;
}

void post_answer_and_close_for_pages(const support::MockNotificationServer& server, Checks& check) {
    // The name set here is the one the server must see as the first argument of each post, which
    // is checked further down.
    check(notification_identity::configure("com.kestrova.tests.plugin").has_value(), "the identity is registered");
    int clicks = 0;
    NotificationPlugin plugin({.on_click = [&clicks] { ++clicks; }, .default_icon = "kestrova"});
    // Two pages on one plug-in: they share one run of numbers, so the other page's first
    // notification is 3, while listing, events and closing are kept apart.
    Caller main(plugin);
    Caller other(plugin, "avatar-overlay");

    // The page's numbers start at 1; the server's, which the page never sees, too.
    check(main.answer("notify", {{"title", "t"}, {"body", "b"}, {"silent", true}, {"icon", "/etc/passwd"}}) == "json:1",
          "the first notification gets the number 1");
    check(main.answer("notify", {{"options", {{"title", "t2"}, {"icon", "mail-unread"}, {"tag", "build"}}}}) ==
              "json:2",
          "the arguments may come as options");
    check(other.answer("show", {{"title", "other"}}) == "json:3", "show posts as notify does");
    // The whole text is compared: a body that was not sent is listed as empty, a tag appears only
    // when one was given, and neither silent nor icon is listed.
    check(main.answer("get_active") ==
              R"(json:[{"body":"b","id":1,"title":"t"},{"body":"","id":2,"tag":"build","title":"t2"}])",
          "a page sees its own notifications: " + main.answer("get_active"));
    check(other.answer("get_active") == R"(json:[{"body":"","id":3,"title":"other"}])", "and only those");
    // The same tag replaces the page's earlier notification in place.
    check(main.answer("notify", {{"title", "t4"}, {"tag", "build"}}) == "json:4", "a tagged notification is posted");
    check(main.answer("batch", {{"notifications", {{{"title", "b1"}}, {{"title", "b2"}}}}}) == "json:[5,6]",
          "a batch answers the numbers in order");

    std::vector<GVariant*> calls = server.notify_calls();
    check(calls.size() == 6, "six posts reached the server, got " + std::to_string(calls.size()));
    // A failed check does not stop the function, so the indexing below needs its own guard. The
    // calls are in posting order: t, t2, other, t4, b1, b2.
    if (calls.size() == 6) {
        check(support::string_at(calls[0], 0) == "com.kestrova.tests.plugin", "posted as the application");
        check(support::string_at(calls[0], 3) == "t" && support::string_at(calls[0], 4) == "b", "summary and body");
        check(support::string_at(calls[0], 2) == "kestrova", "a path from the page is not handed on");
        check(hints_of(calls[0]) == Json{{"suppress-sound", true}}, "silent: no sound");
        check(support::string_at(calls[1], 2) == "mail-unread", "an icon name is");
        check(hints_of(calls[1]) == Json::object(), "sound allowed");
        check(support::actions_of(calls[0]) == std::vector<std::string>{"default", "Open"}, "a click is reported");
        check(replaces_of(calls[3]) == 2, "the tagged one replaced the server's notification 2");
    }
    // The calls came with references of their own, and they are released here whether or not the
    // count was right.
    for (GVariant* call : calls) {
        g_variant_unref(call);
    }
    check(main.answer("get_active").find("\"t2\"") == std::string::npos, "the replaced one is gone");

    // A click goes to the page that made the notification, and brings the program forward.
    server.action_invoked(1, "default");
    check(support::pump_until([&] { return !main.page->events.empty(); }), "the click reached the page");
    check(main.page->events == std::vector<Json>{{{"event", "notification-event"}, {"payload", {{"id", 1}, {"type", "click"}}}}},
          "one click event for notification 1");
    check(clicks == 1, "the program came forward");
    check(other.page->events.empty(), "the other page heard nothing");

    // Closing by the page: the server reports the close, which the page hears.
    check(main.answer("remove_active", {{"notifications", {{{"id", 1}}}}}) == "json:null", "closing is answered");
    check(support::pump_until([&] { return main.page->events.size() == 2; }), "the close reached the page");
    if (main.page->events.size() == 2) {
        check(main.page->events[1]["payload"] == Json{{"id", 1}, {"type", "close"}}, "a close event for 1");
    }
    // A page cannot close another page's notification.
    check(other.answer("remove_active", {{"notifications", {4}}}) == "json:null", "answered all the same");
    // Closing 3 also serves as a marker: once its event has arrived, a close of 4 set off by the
    // request before it would have had its turn too, so the count of 2 below means something.
    server.closed(3);
    check(support::pump_until([&] { return !other.page->events.empty(); }), "the other page's close arrives");
    check(main.page->events.size() == 2, "and the main page's notification 4 stays open");
}

// The numbers of the notifications get_active lists.
std::vector<std::uint64_t> active_ids(Caller& page) {
    const std::string answer = page.answer("get_active");
    std::vector<std::uint64_t> ids;
    // An error or "pending" gives an empty list, which fails the comparisons with a list of
    // expected numbers instead of throwing in the parser.
    if (!answer.starts_with("json:")) {
        return ids;
    }
    // Skips the five characters of "json:". The parsed value is itself the range of the loop, so
    // it lives until the loop ends.
    for (const Json& entry : Json::parse(answer.substr(5))) {
        ids.push_back(entry.at("id").get<std::uint64_t>());
    }
    return ids;
}

// Both ends are included: numbers(3, 1002) holds 1,000 entries.
std::vector<std::uint64_t> numbers(std::uint64_t first, std::uint64_t last) {
    std::vector<std::uint64_t> ids;
    for (std::uint64_t id = first; id <= last; ++id) {
        ids.push_back(id);
    }
    return ids;
}

void keep_within_the_bounds(const support::MockNotificationServer& server, Checks& check) {
    check(notification_identity::configure("com.kestrova.tests.bounds").has_value(), "the identity is registered");
    NotificationPlugin plugin({});
    Caller page(plugin);

    // Texts of exactly the limit go through whole.
    const std::string at_limit(kMaxNotificationText, 'y');
    check(page.answer("notify", {{"title", at_limit}, {"body", at_limit}, {"tag", at_limit}}) == "json:1",
          "texts of 64 KiB are posted");
    std::vector<GVariant*> calls = server.notify_calls();
    check(calls.size() == 1 && support::string_at(calls[0], 3) == at_limit &&
              support::string_at(calls[0], 4) == at_limit,
          "and reach the server whole");
    for (GVariant* call : calls) {
        g_variant_unref(call);
    }
    // Without a list, remove_active closes everything the page has open.
    check(page.answer("remove_active") == "json:null", "closed again");
    // Two records have to empty: the count of notifications followed on the server and the
    // plug-in's own list for the page. The second is asked for only once the first is zero,
    // because asking runs the main loop again.
    check(support::pump_until([&] { return open_notification_count() == 0 && active_ids(page).empty(); }),
          "and forgotten once the server reports it closed");
    // Drops the close event of notification 1, so that the exact comparison of events further down
    // starts from nothing.
    page.page->events.clear();

    // The newest 1,000 are followed: the 1,001st pushes out the oldest, which stays on the screen.
    for (std::uint64_t first = 2; first < 2 + kMaxRememberedNotifications; first += kMaxBatchNotifications) {
        // Json(count, value) in round brackets makes an array of that many copies; inside braces
        // the two would become the elements of a list.
        check(page.answer("batch", {{"notifications", Json(kMaxBatchNotifications, Json{{"title", "b"}})}}) ==
                  "json:" + Json(numbers(first, first + kMaxBatchNotifications - 1)).dump(),
              "a batch of 100 is posted from " + std::to_string(first));
    }
    // This is the 1,001st still remembered, so number 2 drops out and 3 to 1002 remain.
    check(page.answer("notify", {{"title", "one more"}}) == "json:1002", "one more is posted");
    check(active_ids(page) == numbers(3, 1002), "the newest 1,000 are remembered");
    check(open_notification_count() == kMaxRememberedNotifications, "and followed on the server, no more");

    // What the server reports of a forgotten notification reaches no one; of a remembered one,
    // the page.
    server.action_invoked(2, "default");
    server.closed(2);
    server.closed(3);
    check(support::pump_until([&] { return !page.page->events.empty(); }), "the remembered one's close arrives");
    const Json close_of_3{{"event", "notification-event"}, {"payload", {{"id", 3}, {"type", "close"}}}};
    check(page.page->events == std::vector<Json>{close_of_3}, "and only that: " + Json(page.page->events).dump());

    // The oldest may be forgotten while its post is still under way: it is still answered with
    // its number, and what the server reports of it reaches no one either.
    NotificationPlugin small({.on_click = {}, .default_icon = {}, .remembered = 2});
    Caller other(small);
    // The count covers the whole process and still includes those of the first plug-in, so the
    // check below is against this starting value.
    const std::size_t followed = open_notification_count();
    std::vector<std::shared_ptr<std::vector<shell::Answer>>> answers;
    for (const char* title : {"x", "y", "z"}) {
        // Sent without waiting, unlike answer(), so that all three posts are under way together
        // and z pushes out x before the server has replied for x.
        answers.push_back(other.send("notify", {{"title", title}}));
    }
    check(support::pump_until([&] { return posts_in_flight() == 0; }), "every post is answered");
    std::vector<std::string> numbered;
    for (const auto& answer : answers) {
        // Keeps an unanswered call from being read through an empty list; it shows up as "none" in
        // the comparison instead.
        numbered.push_back(answer->empty() ? "none" : answer->front().body);
    }
    check(numbered == std::vector<std::string>{"1", "2", "3"}, "each with its number");
    check(active_ids(other) == numbers(2, 3), "the newest two are remembered");
    check(open_notification_count() == followed + 2, "and only they are followed");
    // The server numbers them on from the first plug-in's: 1003 to 1005.
    server.closed(1003);
    server.closed(1004);
    check(support::pump_until([&] { return !other.page->events.empty(); }), "the remembered one's close arrives");
    check(other.page->events.size() == 1 && other.page->events[0]["payload"]["id"] == 2,
          "and only that: " + Json(other.page->events).dump());
}

TEST(NotificationPluginOnBus, RemembersTheNewestThousandAndTakesTextsUpToTheLimit) {
    // The server runs on a bus of its own and needs outside programs, so the test is skipped where
    // they are not installed.
    if (!support::can_mock_notification_server()) {
        GTEST_SKIP() << "needs dbus-daemon and python3-dbusmock";
    }
    // The identity and the counts of open and pending notifications belong to the process. A fresh
    // one lets this test register a different identity from the other bus test and start from zero
    // open notifications.
    support::expect_in_fresh_process([] { return support::with_notification_server(keep_within_the_bounds); });
}

TEST(NotificationPluginOnBus, PostsForThePageAndTellsOnlyThatPageWhatTheUserDid) {
    if (!support::can_mock_notification_server()) {
        GTEST_SKIP() << "needs dbus-daemon and python3-dbusmock";
    }
    support::expect_in_fresh_process(
        [] { return support::with_notification_server(post_answer_and_close_for_pages); });
}

}  // namespace
}  // namespace desktop
