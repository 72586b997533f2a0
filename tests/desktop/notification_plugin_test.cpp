// The notification plug-in's commands: what each answers on this desktop, and, in a fresh
// process against a stand-in notification server, posting, the page's events, closing, tags
// and batches.

#include <gio/gio.h>
#include <gtest/gtest.h>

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
    void emit(std::string event, nlohmann::ordered_json payload) override { events.push_back(Json{{"event", event}, {"payload", payload}}); }
    std::vector<Json> events;
};

// One call's answer as "json:…" or "error:…"; "pending" until it comes, "unknown" when the
// plug-in did not take the call.
class Caller {
public:
    explicit Caller(NotificationPlugin& plugin, std::string webview = "main") : plugin_(plugin), webview_(std::move(webview)) {}

    std::shared_ptr<std::vector<shell::Answer>> send(const std::string& command, Json args = Json::object()) {
        auto answers = std::make_shared<std::vector<shell::Answer>>();
        shell::Call call{"plugin:notification|" + command, std::move(args), "main", webview_,
                         shell::Responder(std::make_shared<Channel>(answers))};
        if (!plugin_.handle(call, page)) {
            answers->push_back(shell::Answer{shell::Answer::Kind::error, "unknown"});
        }
        return answers;
    }

    // Sends the call and runs the main loop until it is answered.
    std::string answer(const std::string& command, Json args = Json::object()) {
        auto answers = send(command, std::move(args));
        if (!support::pump_until([&answers] { return !answers->empty(); })) {
            return "pending";
        }
        const shell::Answer& first = answers->front();
        return (first.kind == shell::Answer::Kind::error ? "error:" : "json:") + first.body;
    }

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
        {"Notify", Json::object(), "error:unknown"},
        {"notify_all", Json::object(), "error:unknown"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(page.answer(c.command, c.args), c.expected) << c.command;
    }
    EXPECT_EQ(open_notification_count(), 0u);
    EXPECT_EQ(posts_in_flight(), 0u);
}

TEST(NotificationPlugin, ItsScriptIsForTheMainFrameAndItTakesAnyConfiguration) {
    NotificationPlugin plugin({});
    EXPECT_EQ(plugin.name(), "notification");
    EXPECT_TRUE(plugin.initialize(nullptr));
    EXPECT_EQ(plugin.page_script_frames(), shell::ScriptFrames::main_frame_only);
    EXPECT_EQ(plugin.page_script(), std::string(notification_page_script()));
}

// ---- In a fresh process, against the stand-in server. ---------------------------------------

Json hints_of(GVariant* call) {
    GVariant* hints = g_variant_get_child_value(call, 6);
    Json seen = Json::object();
    gboolean suppressed = FALSE;
    if (g_variant_lookup(hints, "suppress-sound", "b", &suppressed)) {
        seen["suppress-sound"] = suppressed == TRUE;
    }
    g_variant_unref(hints);
    return seen;
}

guint32 replaces_of(GVariant* call) {
    GVariant* child = g_variant_get_child_value(call, 1);
    const guint32 id = g_variant_get_uint32(child);
    g_variant_unref(child);
    return id;
}

void post_answer_and_close_for_pages(const support::MockNotificationServer& server, Checks& check) {
    check(notification_identity::configure("com.kestrova.tests.plugin").has_value(), "the identity is registered");
    int clicks = 0;
    NotificationPlugin plugin({.on_click = [&clicks] { ++clicks; }, .default_icon = "kestrova"});
    Caller main(plugin);
    Caller other(plugin, "avatar-overlay");

    // The page's numbers start at 1; the server's, which the page never sees, too.
    check(main.answer("notify", {{"title", "t"}, {"body", "b"}, {"silent", true}, {"icon", "/etc/passwd"}}) == "json:1",
          "the first notification gets the number 1");
    check(main.answer("notify", {{"options", {{"title", "t2"}, {"icon", "mail-unread"}, {"tag", "build"}}}}) ==
              "json:2",
          "the arguments may come as options");
    check(other.answer("show", {{"title", "other"}}) == "json:3", "show posts as notify does");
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
    server.closed(3);
    check(support::pump_until([&] { return !other.page->events.empty(); }), "the other page's close arrives");
    check(main.page->events.size() == 2, "and the main page's notification 4 stays open");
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
