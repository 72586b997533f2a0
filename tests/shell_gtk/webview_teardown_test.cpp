// A web view belongs to the main thread and to the application it was made under: destroyed
// on another thread, or after that application has gone (as during static destruction), it
// ends the process with a message saying so, in every build, instead of corrupting the window
// system and crashing somewhere else later.

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "shell/application.h"
#include "shell/gtk/app_webview.h"
#include "support/application_harness.h"
#include "support/gtk_harness.h"

namespace shell {
namespace {

class WebviewTeardownDeathTest : public ::testing::Test {
protected:
    // The web engine runs threads of its own: the dying process is started afresh.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(WebviewTeardownDeathTest, OffTheMainThreadIsFatal) {
    EXPECT_DEATH(
        {
            auto context = support::make_app_web_context({{"/index.html", "<!doctype html>"}}, {});
            auto view = AppWebView::create_on_main(*context, AppWebViewOptions{"main"});
            std::thread([&] { view.reset(); }).join();
        },
        "the web view `main` was destroyed off the main thread");
}

TEST_F(WebviewTeardownDeathTest, AfterItsApplicationIsFatal) {
    EXPECT_DEATH(
        {
            auto app = Application::create({support::unique_identifier("teardown"), {"kestrova"}});
            auto context = support::make_app_web_context({{"/index.html", "<!doctype html>"}}, {});
            auto view = AppWebView::create_on_main(*context, AppWebViewOptions{"main"});
            app->reset();
            view.reset();
        },
        "the web view `main` was destroyed after its application had ended");
}

TEST(WebviewTeardown, OnTheMainThreadWhileItsApplicationExistsIsFine) {
    auto app = Application::create({support::unique_identifier("teardown"), {"kestrova"}});
    ASSERT_TRUE(app) << app.error();
    auto context = support::make_app_web_context({{"/index.html", "<!doctype html>"}}, {});
    auto view = AppWebView::create_on_main(*context, AppWebViewOptions{"main"});
    view.reset();
    context.reset();
    app->reset();
    // A view made outside any application answers to the main thread alone.
    auto standalone_context = support::make_app_web_context({{"/index.html", "<!doctype html>"}}, {});
    auto standalone = AppWebView::create_on_main(*standalone_context, AppWebViewOptions{"main"});
    standalone.reset();
}

}  // namespace
}  // namespace shell
