// Plug-ins of the application's pages in real web views: their script reaches the main frame of
// every view (and no frame inside it), their admitted calls reach them with the calling page,
// and the events they send back reach that page only.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/gtk/app_webview.h"
#include "support/gtk_harness.h"

namespace shell {
namespace {

// Counts the documents its script ran in; answers "echo" and, later, tells the caller's page.
class EchoPlugin final : public PagePlugin {
public:
    std::string name() const override { return "notification"; }
    base::Status initialize(const nlohmann::json&) override {
        ++initialized;
        return {};
    }
    std::optional<std::string> page_script() const override {
        // Adds up instead of setting 1, so a second run in the same document would show as 2; a
        // newly loaded document counts from 0 again.
        return "window.pluginRuns = (window.pluginRuns || 0) + 1;";
    }
    ScriptFrames page_script_frames() const override { return ScriptFrames::main_frame_only; }
    bool handle(Call& call, std::shared_ptr<CallerPage> caller) override {
        // The name arrives whole, with the plug-in prefix. Returning false declines the call
        // before anything is recorded, and the page is then told it is not supported, as with
        // list_channels below.
        if (call.name != "plugin:notification|notify") {
            return false;
        }
        seen.push_back(call.webview_label);
        call.responder.json(call.payload);
        // The payload goes out twice, as the reply and as the event, so it must not be moved into
        // the first.
        caller->emit("echoed", call.payload);
        return true;
    }

    int initialized = 0;
    std::vector<std::string> seen;
};

// What matters here is initialize: its error must come back from creating the context, with this
// plug-in's name put before it.
class FailingPlugin final : public PagePlugin {
public:
    std::string name() const override { return "notification"; }
    base::Status initialize(const nlohmann::json&) override { return base::fail("no server"); }
    std::optional<std::string> page_script() const override { return std::nullopt; }
    ScriptFrames page_script_frames() const override { return ScriptFrames::all_frames; }
    bool handle(Call&, std::shared_ptr<CallerPage>) override { return false; }
};

// The onload handler runs in the outer page, where "this" is the iframe. The fallback to 0 makes
// frameRuns 0 when the script did not run inside, while it stays undefined until the frame has
// loaded, so a test can wait for it.
constexpr const char* kFramed =
    "<!doctype html><iframe src='/index.html' onload='window.frameRuns = this.contentWindow.pluginRuns || 0'>"
    "</iframe>";

class PagePlugins : public ::testing::Test {
protected:
    void SetUp() override {
        plugin_ = std::make_shared<EchoPlugin>();
        context_ = support::make_app_web_context({{"/index.html", "<!doctype html><title>app</title>"}, {"/framed.html", kFramed}},
                                             {}, {plugin_});
        // Stops SetUp before context_ is dereferenced below; GoogleTest then skips the test body.
        ASSERT_TRUE(context_);
        box_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        // The tests pick views by position: views_[0] is main, views_[1] is avatar-overlay.
        for (const char* label : {"main", "avatar-overlay"}) {
            views_.push_back(AppWebView::create_on_main(*context_, AppWebViewOptions{label}));
            gtk_box_pack_start(GTK_BOX(box_), GTK_WIDGET(views_.back()->widget()), TRUE, TRUE, 0);
        }
        window_ = std::make_unique<support::TestWindow>(box_);
        for (const auto& view : views_) {
            ASSERT_TRUE(support::load_and_wait(view->widget(), [&] { view->load_on_main("index.html"); }));
            // The list and the listener live in the loaded document, so they come after the load
            // and are lost with the next one. Awaiting listen lets the registration finish before
            // a test emits anything.
            ASSERT_TRUE(support::call_js(view->widget(), R"(
                window.got = [];
                await window.__CASEMENT__.listen('echoed', e => window.got.push(e.payload));
                return true;)"));
        }
    }

    // A script error becomes a JSON string, so a failed comparison shows its text. Unparsable
    // output gives a discarded value instead of an exception, and that equals nothing expected.
    nlohmann::json run(AppWebView& view, const std::string& body) {
        auto result = support::call_js(view.widget(), body);
        return result ? nlohmann::json::parse(*result, nullptr, false) : nlohmann::json(result.error());
    }

    std::shared_ptr<EchoPlugin> plugin_;
    std::shared_ptr<AppWebContext> context_;
    GtkWidget* box_ = nullptr;
    std::vector<std::unique_ptr<AppWebView>> views_;
    // Declared last and so destroyed first, before the views whose widgets it shows and the
    // context they were made from.
    std::unique_ptr<support::TestWindow> window_;
};

TEST_F(PagePlugins, ScriptRunsOnceInEachViewsMainFrameOnly) {
    EXPECT_EQ(plugin_->initialized, 1);
    AppWebView& main = *views_[0];
    EXPECT_EQ(run(main, "return window.pluginRuns;"), 1);
    EXPECT_EQ(run(*views_[1], "return window.pluginRuns;"), 1);
    // The new document starts its own count, so the main frame shows 1 again rather than 2, and
    // the frame inside shows 0.
    ASSERT_TRUE(support::load_and_wait(main.widget(), [&] { main.load_on_main("framed.html"); }));
    ASSERT_TRUE(support::wait_for_js(main.widget(), "window.frameRuns !== undefined"));
    EXPECT_EQ(run(main, "return [window.pluginRuns, window.frameRuns];"), nlohmann::json({1, 0}));
}

TEST_F(PagePlugins, CallsReachThePluginAndItsEventsOnlyTheCallingPage) {
    AppWebView& overlay = *views_[1];
    EXPECT_EQ(run(overlay, "return await window.__CASEMENT__.invoke('plugin:notification|notify', {title: 't'});"),
              nlohmann::json({{"title", "t"}}));
    EXPECT_EQ(run(overlay, "try { await window.__CASEMENT__.invoke('plugin:notification|list_channels', {}); }"
                           " catch (e) { return e; }"),
              "plugin:notification|list_channels is not supported by this window shell");
    ASSERT_TRUE(support::wait_for_js(overlay.widget(), "window.got.length === 1"));
    EXPECT_EQ(run(overlay, "return window.got;"), nlohmann::json::array({{{"title", "t"}}}));
    // The event plug-in is still the shell's own.
    EXPECT_EQ(run(*views_[0], "await window.__CASEMENT__.emit('other', 1); return window.got;"),
              nlohmann::json::array());
    // One entry for two calls from the overlay: the declined list_channels is not recorded.
    EXPECT_EQ(plugin_->seen, std::vector<std::string>{"avatar-overlay"});
}

TEST(PagePluginsSetup, APluginThatFailsToInitializeFailsTheContext) {
    support::init_gtk_once();
    AppWebContextOptions options;
    // No page is loaded here, so an empty asset map is enough.
    options.resolver = std::make_shared<AssetResolver>(std::make_shared<support::MemoryAssets>(
                                                           std::map<std::string, std::string>{}),
                                                       support::test_page_policy(), [] { return std::string("n"); },
                                                       [](std::string_view) {});
    options.access = std::make_shared<AccessControl>(config::make_access_control());
    options.plugins = {std::make_shared<FailingPlugin>()};
    const auto context = AppWebContext::create_on_main(std::move(options));
    ASSERT_FALSE(context);
    EXPECT_EQ(context.error(), "failed to initialize plugin notification: no server");
}

}  // namespace
}  // namespace shell
