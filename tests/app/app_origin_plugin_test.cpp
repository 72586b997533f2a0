// The wrapper that confines a plug-in's page script to the application's own origins and
// otherwise behaves as the plug-in it wraps.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_origin_plugin.h"
#include "desktop/notification_plugin.h"
#include "support/recording_reply.h"

namespace app {
namespace {

using shell::Answer;
using shell::Call;
using shell::ReplyChannel;
using shell::Responder;

// Kept outside the plug-in because each test gives FakePlugin away as a unique_ptr and cannot
// reach it afterwards. It is declared before the wrapper so that the reference held by the fake
// stays valid.
struct Recorded {
    std::vector<nlohmann::json> configs;
    std::vector<std::string> calls;
    // Raw addresses, compared for identity and never dereferenced.
    std::vector<const shell::CallerPage*> callers;
};

class NoPage final : public shell::CallerPage {
public:
    void emit(std::string, nlohmann::ordered_json) override {}
};

class FakePlugin final : public shell::PagePlugin {
public:
    FakePlugin(Recorded& recorded, std::optional<std::string> script, base::Status init_result = {})
        : recorded_(recorded), script_(std::move(script)), init_result_(std::move(init_result)) {}

    std::string name() const override { return "notification"; }
    base::Status initialize(const nlohmann::json& config) override {
        recorded_.configs.push_back(config);
        return init_result_;
    }
    std::optional<std::string> page_script() const override { return script_; }
    // Differs on purpose from what the wrapper must report, so a wrapper that merely forwarded
    // this value would fail the first test.
    shell::ScriptFrames page_script_frames() const override { return shell::ScriptFrames::all_frames; }
    bool handle(Call& call, std::shared_ptr<shell::CallerPage> caller) override {
        // Recorded before the name is checked, so a declined call is listed too.
        recorded_.calls.push_back(call.name);
        recorded_.callers.push_back(caller.get());
        if (call.name != "plugin:notification|notify") {
            return false;
        }
        // Echoing the payload lets a test see that the arguments arrived intact. On the declining
        // path above, the responder is left untouched for someone else to answer.
        call.responder.json(call.payload);
        return true;
    }

private:
    Recorded& recorded_;
    std::optional<std::string> script_;
    base::Status init_result_;
};

using support::RecordingChannel;

TEST(AppOriginOnly, WrapsTheScriptInAConditionOnTheAppOrigins) {
    Recorded recorded;
    // The script ends in a line comment on purpose: the closing brace must come after a newline,
    // or the comment would swallow it. The quotes show that the script is inserted as it is,
    // without escaping.
    AppOriginOnly plugin(std::make_unique<FakePlugin>(recorded, "window.Notification = bridge;\n// \"quoted\""));
    ASSERT_TRUE(plugin.initialize(nlohmann::json::object()));
    EXPECT_EQ(plugin.page_script(),
              "if ([\"casement://localhost\",\"http://casement.localhost\",\"https://casement.localhost\"]"
              ".includes(location.origin)) {\nwindow.Notification = bridge;\n// \"quoted\"\n}");
    // Frames inside an application page may be any site, whatever the wrapped plug-in asks.
    EXPECT_EQ(plugin.page_script_frames(), shell::ScriptFrames::main_frame_only);
}

TEST(AppOriginOnly, NoScriptWhenTheWrappedPluginHasNone) {
    Recorded recorded;
    AppOriginOnly plugin(std::make_unique<FakePlugin>(recorded, std::nullopt));
    ASSERT_TRUE(plugin.initialize(nullptr));
    // Nothing is returned rather than a condition around an empty body.
    EXPECT_EQ(plugin.page_script(), std::nullopt);
}

TEST(AppOriginOnly, OriginsAreSetAtInitializeAndReplacedNotAppended) {
    Recorded recorded;
    AppOriginOnly plugin(std::make_unique<FakePlugin>(recorded, "x"));
    EXPECT_TRUE(plugin.origins().empty());
    const std::vector<std::string> expected = {"casement://localhost", "http://casement.localhost",
                                               "https://casement.localhost"};
    ASSERT_TRUE(plugin.initialize(nullptr));
    // A second call must leave three origins, not six.
    ASSERT_TRUE(plugin.initialize(nullptr));
    EXPECT_EQ(plugin.origins(), expected);
    EXPECT_EQ(app_origins(), expected);
}

TEST(AppOriginOnly, InitializeForwardsConfigAndResultEvenOnFailure) {
    Recorded recorded;
    AppOriginOnly plugin(
        std::make_unique<FakePlugin>(recorded, "x", base::fail("notification server not reachable")));
    // The nested braces make the JSON object {"sound":true}, not an array. The recorded copy must
    // equal it.
    const nlohmann::json config = {{"sound", true}};
    const auto result = plugin.initialize(config);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "notification server not reachable");
    EXPECT_EQ(recorded.configs, std::vector<nlohmann::json>{config});
    // The list is already in place when the wrapped plug-in fails.
    EXPECT_EQ(plugin.origins().size(), 3u);
}

TEST(AppOriginOnly, NameAndCommandsAreTheWrappedPlugins) {
    Recorded recorded;
    AppOriginOnly plugin(std::make_unique<FakePlugin>(recorded, "x"));
    EXPECT_EQ(plugin.name(), "notification");

    // Both channels below append to this one list, so its size at the end covers the two calls
    // together.
    std::vector<Answer> answers;
    const auto page = std::make_shared<NoPage>();
    Call known{"plugin:notification|notify", {{"title", "t"}}, "main", "main",
               Responder(std::make_shared<RecordingChannel>(answers))};
    EXPECT_TRUE(plugin.handle(known, page));
    Call unknown{"plugin:notification|other", nlohmann::json::object(), "main", "main",
                 Responder(std::make_shared<RecordingChannel>(answers))};
    EXPECT_FALSE(plugin.handle(unknown, page));
    // A declined call must still be answerable, so the wrapper may not consume the responder when
    // the inner plug-in returns false.
    EXPECT_TRUE(unknown.responder.pending());

    EXPECT_EQ(recorded.calls, (std::vector<std::string>{"plugin:notification|notify", "plugin:notification|other"}));
    // The page the calls came from reaches the wrapped plug-in unchanged.
    EXPECT_EQ(recorded.callers, (std::vector<const shell::CallerPage*>{page.get(), page.get()}));
    // The single answer belongs to the known command. Stopping here on a mismatch keeps the index
    // below in range.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].body, R"({"title":"t"})");
}

TEST(AppOriginOnly, ConfinesTheNotificationPlugin) {
    AppOriginOnly plugin(std::make_unique<desktop::NotificationPlugin>(desktop::NotificationPluginOptions{}));
    ASSERT_TRUE(plugin.initialize(nlohmann::json::object()));
    EXPECT_EQ(plugin.name(), "notification");
    // The inner script is taken from the plug-in's own function, so edits to that script do not
    // break this test. Only the condition around it is spelled out.
    EXPECT_EQ(plugin.page_script(), "if ([\"casement://localhost\",\"http://casement.localhost\",\"https://"
                                    "casement.localhost\"].includes(location.origin)) {\n" +
                                        std::string(desktop::notification_page_script()) + "\n}");
}

}  // namespace
}  // namespace app
