// Desktop actions signalled to the application's real pages.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "app/desktop_action_queue.h"
#include "shell/gtk/app_webview.h"
#include "support/gtk_harness.h"
#include "support/log_capture.h"

namespace app {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// Passes actions to a route made of a shared queue and a web context that serves one page, then
// checks storage and signalling apart. With no view open the signal fails with a warning, yet the
// action can still be drained from the queue. Once a view labelled "main" exists, the next action
// raises no warning.
TEST(DesktopActionsOnPages, ASignalThatFindsNoMainWindowIsLoggedAndTheActionKept) {
    support::LogCapture log;
    auto context = support::make_app_web_context({{"/index.html", "<!doctype html><title>app</title>"}}, {});
    ASSERT_TRUE(context);
    auto queue = std::make_shared<DesktopActionState>();
    const DesktopActionRoute route{.queue = queue, .show_main_window = {}, .events = context};

    queue_desktop_action(route, desktop_action::Doctor{});
    EXPECT_THAT(log.lines(), Contains(HasSubstr("[desktop][WARN] failed to signal pending action: no window labelled "
                                                "\"main\" is open")));
    // Draining also empties the queue, which is why the second drain below lists zoom-in alone,
    // without doctor.
    EXPECT_EQ(drain_desktop_actions_json(*queue).dump(), R"([{"type":"doctor"}])");

    // With the main window's view there, the signal goes out and nothing more is logged.
    const auto main_view = shell::AppWebView::create_on_main(*context, shell::AppWebViewOptions{"main"});
    // The earlier warning is still captured, so the check compares line counts instead of
    // expecting an empty log.
    const auto logged = log.lines().size();
    queue_desktop_action(route, desktop_action::ZoomIn{});
    EXPECT_EQ(log.lines().size(), logged);
    EXPECT_EQ(drain_desktop_actions_json(*queue).dump(), R"([{"type":"zoom-in"}])");
}

}  // namespace
}  // namespace app
