// Pages of other origins in an application web view: a remote page in the top frame is refused
// by admission, and a remote frame inside an application page has no bridge at all.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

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
        context_ = support::make_app_context(
            {{"/index.html", "<!doctype html><title>app</title>"},
             {"/framed.html", "<!doctype html><script>window.addEventListener('message', e => window.report = e.data);"
                              "</script><iframe src='" + server_.url("/frame.html") + "'></iframe>"}},
            [this](Call&& call) {
                calls_.push_back(call.name);
                call.responder.json(nullptr);
                return true;
            });
        ASSERT_TRUE(context_);
        view_ = AppWebView::create_on_main(*context_, AppWebViewOptions{"main"});
        window_ = std::make_unique<support::TestWindow>(GTK_WIDGET(view_->widget()));
    }

    nlohmann::json invoke(const std::string& cmd) {
        auto result = support::call_js(view_->widget(), "try { return { ok: await window.__CASEMENT__.invoke(" +
                                                            nlohmann::json(cmd).dump() +
                                                            ") }; } catch (e) { return { err: e }; }");
        return result ? nlohmann::json::parse(*result, nullptr, false) : nlohmann::json(result.error());
    }

    support::LoopbackHttpServer server_{{{"/remote.html", "<!doctype html><title>remote</title>"}, {"/frame.html", kFrame}}};
    std::vector<std::string> calls_;
    std::shared_ptr<AppContext> context_;
    std::unique_ptr<AppWebView> view_;
    std::unique_ptr<support::TestWindow> window_;
};

TEST_F(WebviewOrigin, RemotePageInTheTopFrameIsRefused) {
    ASSERT_TRUE(support::load_and_wait(view_->widget(), [&] { view_->load_on_main(server_.url("/remote.html")); }));
    EXPECT_EQ(invoke("quit_app"), nlohmann::json({{"err", "Command quit_app not allowed by ACL"}}));
    EXPECT_EQ(invoke("plugin:event|emit"), nlohmann::json({{"err", "Command plugin:event|emit not allowed by ACL"}}));
    EXPECT_TRUE(calls_.empty());

    // Back on an application page in the same view, the same call goes through.
    ASSERT_TRUE(support::load_and_wait(view_->widget(), [&] { view_->load_on_main("index.html"); }));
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
