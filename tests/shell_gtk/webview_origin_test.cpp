// Pages of other origins in an application web view: a remote page in the top frame gets none
// of the view's scripts (neither the bridge nor the private ones), and a remote frame inside an
// application page has no bridge at all.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "shell/command_table.h"
#include "shell/gtk/app_webview.h"
#include "support/gtk_harness.h"

namespace shell {
namespace {

constexpr const char* kFrame = R"(<!doctype html><script>
  document.dispatchEvent(new CustomEvent('casement:invoke',
      { detail: JSON.stringify({ id: 1, cmd: 'from_frame', args: {} }) }));
  parent.postMessage('frame:' + typeof window.__CASEMENT__ + ':' +
      typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.casement), '*');
</script>)";

class WebviewOrigin : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = support::make_app_web_context(
            {{"/index.html", "<!doctype html><title>app</title>"},
             {"/framed.html", "<!doctype html><script>window.addEventListener('message', e => window.report = e.data);"
                              "</script><iframe src='" + server_.url("/frame.html") + "'></iframe>"}},
            recording_commands());
        ASSERT_TRUE(context_);
        view_ = AppWebView::create_on_main(
            *context_, AppWebViewOptions{.window_label = "main",
                                         .top_frame_scripts = {"window.__TOP_FRAME__ = 'top';"},
                                         .named_scripts = {{"secret", "window.__SECRET__ = 'hidden';"}}});
        window_ = std::make_unique<support::TestWindow>(GTK_WIDGET(view_->widget()));
    }

    // Every name a call in these tests may carry, each recorded when it reaches the program.
    std::shared_ptr<const commands::CommandTable> recording_commands() {
        auto table = std::make_shared<commands::CommandTable>();
        for (const char* name : {"quit_app", "after_frame", "from_frame", "from_remote"}) {
            table->add(commands::row(name, commands::RunMode::main,
                                     [this](const commands::CallScope& scope) { calls_.push_back(scope.command); }));
        }
        return table;
    }

    nlohmann::json invoke(const std::string& cmd) {
        auto result = support::call_js(view_->widget(), "try { return { ok: await window.__CASEMENT__.invoke(" +
                                                            nlohmann::json(cmd).dump() +
                                                            ") }; } catch (e) { return { err: e }; }");
        return result ? nlohmann::json::parse(*result, nullptr, false) : nlohmann::json(result.error());
    }

    support::LoopbackHttpServer server_{{{"/remote.html", "<!doctype html><title>remote</title>"}, {"/frame.html", kFrame}}};
    std::vector<std::string> calls_;
    std::shared_ptr<AppWebContext> context_;
    std::unique_ptr<AppWebView> view_;
    std::unique_ptr<support::TestWindow> window_;
};

// What the view's scripts left in the current document.
constexpr const char* kScriptTraces =
    "return [typeof window.__CASEMENT__, String(window.__TOP_FRAME__), String(window.__SECRET__)];";

TEST_F(WebviewOrigin, RemotePagesInTheTopFrameGetNoneOfTheViewsScripts) {
    // The second address has the shell's loopback name, which the engine resolves to this
    // server; only its port tells it from an application origin.
    const std::string port = server_.origin().substr(server_.origin().rfind(':'));
    for (const std::string& remote : {server_.url("/remote.html"), "http://casement.localhost" + port + "/remote.html"}) {
        SCOPED_TRACE(remote);
        ASSERT_TRUE(support::load_and_wait(view_->widget(), [&] { view_->load_on_main(remote); }));
        ASSERT_EQ(support::call_js(view_->widget(), "return document.title;").value_or(""), "\"remote\"");
        EXPECT_EQ(support::call_js(view_->widget(), kScriptTraces).value_or(""), R"(["undefined","undefined","undefined"])");
        // A forged call finds no bridge to carry it.
        ASSERT_TRUE(support::call_js(view_->widget(),
                                     "document.dispatchEvent(new CustomEvent('casement:invoke', { detail: "
                                     "JSON.stringify({ id: 1, cmd: 'from_remote', args: {} }) })); return true;")
                        .has_value());
    }

    // Back on an application page in the same view, everything is there and a call goes through.
    ASSERT_TRUE(support::load_and_wait(view_->widget(), [&] { view_->load_on_main("index.html"); }));
    EXPECT_EQ(support::call_js(view_->widget(), kScriptTraces).value_or(""), R"(["object","top","hidden"])");
    EXPECT_EQ(invoke("quit_app"), nlohmann::json({{"ok", nullptr}}));
    EXPECT_EQ(calls_, std::vector<std::string>{"quit_app"});
}

TEST_F(WebviewOrigin, RemoteFrameHasNoBridge) {
    ASSERT_TRUE(support::load_and_wait(view_->widget(), [&] { view_->load_on_main("framed.html"); }));
    ASSERT_TRUE(support::wait_for_js(view_->widget(), "window.report"));
    EXPECT_EQ(support::call_js(view_->widget(), "return window.report;").value_or(""), "\"frame:undefined:undefined\"");
    // A call of the top page passes through afterwards; the frame's attempt never arrived.
    EXPECT_EQ(invoke("after_frame"), nlohmann::json({{"ok", nullptr}}));
    EXPECT_EQ(calls_, std::vector<std::string>{"after_frame"});
}

}  // namespace
}  // namespace shell
