// The portable half of the bridge: a page's message, the origin the engine reported in it and
// the receiving window's label, to the answer the page gets. No display: the transport is
// stood in by a recording reply channel.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/access_grants.h"
#include "shell/bridge_router.h"
#include "shell/event_plugin_rows.h"
#include "shell/identity.h"
#include "support/recording_reply.h"

namespace shell {
namespace {

using commands::CallScope;
using commands::RunMode;

// Event deliveries, each with the number of answers the page had been sent by then.
class RecordingDelivery final : public PageEventDelivery {
public:
    // Keeps a reference and no copy, because the number of answers has to be read at the moment of
    // each delivery.
    explicit RecordingDelivery(const std::vector<Answer>& answers) : answers_(answers) {}
    void emit_on_main(std::string_view event, const nlohmann::ordered_json& payload) override {
        // The JSON value copies the event name and payload, so an entry stays valid after the call
        // returns. A null "to" marks a delivery without a target window.
        log.push_back({{"to", nullptr}, {"event", event}, {"payload", payload}, {"answered", answers_.size()}});
    }
    void emit_to_on_main(std::string_view window, std::string_view event, const nlohmann::ordered_json& payload) override {
        log.push_back({{"to", window}, {"event", event}, {"payload", payload}, {"answered", answers_.size()}});
    }
    std::vector<nlohmann::json> log;

private:
    const std::vector<Answer>& answers_;
};

// Answers the one command it knows; others are left to the shell.
class NotifyPlugin final : public PagePlugin {
public:
    std::string name() const override { return "notification"; }
    base::Status initialize(const nlohmann::json&) override { return {}; }
    std::optional<std::string> page_script() const override { return std::nullopt; }
    ScriptFrames page_script_frames() const override { return ScriptFrames::all_frames; }
    bool handle(Call& call, std::shared_ptr<CallerPage> caller) override {
        // The full call name is compared, prefix included. Returning false leaves the call
        // unanswered here, so the router can go on with it.
        if (call.name != "plugin:notification|notify") {
            return false;
        }
        // Echoes the payload, so a test can see that the arguments arrived unchanged, and reports
        // whether a caller page was passed along.
        call.responder.json({{"shown", call.payload}, {"caller", caller != nullptr}});
        return true;
    }
};

// A table with the single command "echo". Its answer shows both what was read from the arguments
// and what the router put into the scope.
std::shared_ptr<const commands::CommandTable> program_commands() {
    auto table = std::make_shared<commands::CommandTable>();
    table->add(commands::row(
        "echo", RunMode::main,
        [](const CallScope& scope, std::string text) {
            // The router under test is given no pages, so "pages" is expected to be false in the
            // answers.
            return nlohmann::json{{"text", text}, {"window", scope.window_label}, {"pages", scope.pages != nullptr}};
        },
        commands::arg<std::string>("text")));
    return table;
}

// Holds a router with one plug-in, the event rows and one program command, under the access rules
// that config::make_access_control supplies. Whether a window may make a call therefore depends on
// those rules, and a change to them can alter the expected answers here.
class BridgeRouterTest : public ::testing::Test {
protected:
    BridgeRouterTest()
        : delivery_(answers_),
          router_(BridgeRouterOptions{
              .access = std::make_shared<AccessControl>(config::make_access_control()),
              .plugins = {std::make_shared<NotifyPlugin>()},
              .shell_rows = event_plugin_rows(delivery_),
              .commands = program_commands(),
          }) {}

    // The answer to `detail` sent from a document of `origin` in the window `window`, as
    // {"ok": value}, {"bytes": size} or {"err": message}; {"refused": reason} for a message
    // the router does not take as a call, and null when the call was not answered.
    nlohmann::json answer(const std::string& detail, const std::string& origin, const std::string& window) {
        // Starts each call from zero answers. This is also why a delivery made after its answer
        // records exactly 1, however many calls came before it.
        answers_.clear();
        // One label serves as window and web view. The caller function gives a null page, which is
        // why the plug-in reports "caller" as false.
        const CallSource source{
            .window_label = window,
            .webview_label = window,
            .listeners = &listeners_,
            .caller = [] { return std::shared_ptr<CallerPage>(); },
        };
        std::string id;
        // The router hands the call id to this function as JSON text and gets back the channel to
        // answer on. Keeping the id lets the check below compare it with the one in the message.
        const auto routed = router_.route_on_main(origin, detail, source, [&](std::string id_json) {
            id = std::move(id_json);
            return std::make_shared<support::RecordingChannel>(answers_);
        });
        if (!routed) {
            return {{"refused", routed.error()}};
        }
        // A bare null means that no answer came. It cannot be confused with a command that
        // answered null, since that one gives {"ok": null}.
        if (answers_.empty()) {
            return nullptr;
        }
        // A call may be answered once only; a second answer would fail here even if the first was
        // right.
        EXPECT_EQ(answers_.size(), 1u) << detail;
        // Every message that reaches this point must use the id 7, so new cases have to keep it.
        EXPECT_EQ(id, "7") << detail;
        const Answer& first = answers_.front();
        switch (first.kind) {
        case Answer::Kind::json:
            return {{"ok", nlohmann::json::parse(first.body)}};
        case Answer::Kind::bytes:
            return {{"bytes", first.body.size()}};
        case Answer::Kind::error:
            return {{"err", first.body}};
        }
        // Reached only if the kind is none of the three above.
        return nullptr;
    }

    // The order of these members matters. The delivery refers to the answers, and the router's
    // event rows are built from the delivery, so each must be constructed before what uses it and
    // destroyed after it.
    std::vector<Answer> answers_;
    RecordingDelivery delivery_;
    PageListeners listeners_;
    BridgeRouter router_;
};

TEST_F(BridgeRouterTest, EachMessageOriginAndWindowGetsItsAnswer) {
    const std::string app(kAppOrigin);
    const std::string site = "https://example.com";
    // The origins are held by reference and bind to the two strings above, which outlive the
    // table. The details are raw strings, so the JSON stands as a page would send it.
    const struct {
        const char* detail;
        const std::string& origin;
        const char* window;
        nlohmann::json expected;
    } cases[] = {
        // The program's commands: from the application's pages only, in any window.
        {R"({"id":7,"cmd":"echo","args":{"text":"hi"}})", app, "main",
         {{"ok", {{"text", "hi"}, {"window", "main"}, {"pages", false}}}}},
        {R"({"id":7,"cmd":"echo","args":{"text":"hi"}})", app, "settings",
         {{"ok", {{"text", "hi"}, {"window", "settings"}, {"pages", false}}}}},
        {R"({"id":7,"cmd":"echo","args":{"text":"hi"}})", site, "main", {{"err", "Command echo not allowed by ACL"}}},
        {R"({"id":7,"cmd":"echo","args":{"text":3}})", app, "main",
         {{"err", "invalid args `text` for command `echo`: invalid type: integer `3`, expected a string"}}},
        {R"({"id":7,"cmd":"echo"})", app, "main",
         {{"err", "invalid args `text` for command `echo`: command echo missing required key text"}}},
        {R"({"id":7,"cmd":"no_such_command","args":{}})", app, "main", {{"err", "command no_such_command not found"}}},
        {R"({"id":7,"cmd":"Echo","args":{}})", app, "main", {{"err", "command Echo not found"}}},
        // Plug-in calls: granted per window and origin, then to the plug-in, the shell's rows
        // or the shell's refusal.
        {R"({"id":7,"cmd":"plugin:notification|notify","args":{"title":"t"}})", app, "main",
         {{"ok", {{"shown", {{"title", "t"}}}, {"caller", false}}}}},
        {R"({"id":7,"cmd":"plugin:notification|notify","args":{"title":"t"}})", site, "main",
         {{"err", "Command plugin:notification|notify not allowed by ACL"}}},
        {R"({"id":7,"cmd":"plugin:window|set_title","args":{"title":"x"}})", app, "main",
         {{"err", "plugin:window|set_title is not supported by this window shell"}}},
        {R"({"id":7,"cmd":"plugin:window|close","args":{}})", app, "main",
         {{"err", "Command plugin:window|close not allowed by ACL"}}},
        {R"({"id":7,"cmd":"plugin:event|emit","args":{"event":"x"}})", app, "settings",
         {{"err", "Command plugin:event|emit not allowed by ACL"}}},
        {R"({"id":7,"cmd":"plugin:event|listen","args":{}})", app, "main",
         {{"err", "invalid args `event` for command `plugin:event|listen`: command plugin:event|listen missing "
                  "required key event"}}},
        {R"({"id":7,"cmd":"plugin:event|listen","args":{"event":"x","handler":-1}})", app, "main",
         {{"err", "invalid args `handler` for command `plugin:event|listen`: invalid value: integer `-1`, expected "
                  "u32"}}},
        {R"({"id":7,"cmd":"plugin:event|emit_to","args":{"event":"x","target":3}})", app, "main",
         {{"err", "invalid args `target` for command `plugin:event|emit_to`: invalid type: integer `3`, expected a "
                  "window label"}}},
        // Messages that are no call are refused whole: there is no call id to answer.
        {R"({"cmd":"echo"})", app, "main", {{"refused", "bridge message without a call id"}}},
        {R"({"id":7,"cmd":"echo"} tail)", app, "main", {{"refused", "bridge message is not a JSON object"}}},
    };
    // The cases separate the stages a call passes. "Echo" from an application page gets past the
    // access check and fails at lookup, while "echo" from the other site is stopped by the check.
    // Likewise "plugin:window|set_title" is granted but nothing handles it, whereas
    // "plugin:window|close" is not granted in the first place. The error texts are compared in
    // full.
    for (const auto& c : cases) {
        EXPECT_EQ(answer(c.detail, c.origin, c.window), c.expected) << c.detail << " from " << c.origin;
    }
}

TEST_F(BridgeRouterTest, EventCallsActOnTheCallingPageAndAnswerBeforeDelivering) {
    const std::string app(kAppOrigin);
    // Listening answers with the handler number the page sent, here 4, and the page passes that
    // number back as eventId to stop.
    EXPECT_EQ(answer(R"({"id":7,"cmd":"plugin:event|listen","args":{"event":"ready","handler":4}})", app, "main"),
              nlohmann::json({{"ok", 4}}));
    // The listener is recorded in the calling page's own set, which the router reached through the
    // call source.
    EXPECT_TRUE(listeners_.listens_to("ready"));
    EXPECT_EQ(answer(R"({"id":7,"cmd":"plugin:event|unlisten","args":{"event":"ready","eventId":4}})", app, "main"),
              nlohmann::json({{"ok", nullptr}}));
    EXPECT_FALSE(listeners_.listens_to("ready"));

    // No payload is sent, and the delivery is expected to carry null in its place. The same
    // command from the window "settings" is refused in the test above.
    EXPECT_EQ(answer(R"({"id":7,"cmd":"plugin:event|emit","args":{"event":"a"}})", app, "main"),
              nlohmann::json({{"ok", nullptr}}));
    // The target may be an object with a label or a plain string. This one gives "x", and the
    // string in the next call gives "y".
    EXPECT_EQ(answer(R"({"id":7,"cmd":"plugin:event|emit_to","args":{"event":"b","target":{"kind":"Window","label":"x"},"payload":[1]}})",
                     app, "main"),
              nlohmann::json({{"ok", nullptr}}));
    EXPECT_EQ(answer(R"({"id":7,"cmd":"plugin:event|emit_to","args":{"event":"c","target":"y","payload":null}})", app,
                     "main"),
              nlohmann::json({{"ok", nullptr}}));
    // Each "answered" is 1 and not 0, which proves that the page had its answer before the event
    // went out. The braces in {1} build the array [1], matching the payload that was sent.
    const std::vector<nlohmann::json> expected = {
        {{"to", nullptr}, {"event", "a"}, {"payload", nullptr}, {"answered", 1}},
        {{"to", "x"}, {"event", "b"}, {"payload", {1}}, {"answered", 1}},
        {{"to", "y"}, {"event", "c"}, {"payload", nullptr}, {"answered", 1}},
    };
    // Compares the whole log, so an extra delivery, a missing one or a changed order fails as
    // well. The listen and unlisten calls must leave no entry.
    EXPECT_EQ(delivery_.log, expected);
}

}  // namespace
}  // namespace shell
