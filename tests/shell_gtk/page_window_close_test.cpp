// The application's pages let a window's web view go with the window: once it is closed, events
// for its label are refused, the web view is finalised, and the label serves a new window whose
// page is its own, even when the closed window's page was still waiting to load.

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <string>
#include <utility>

#include "shell/app_pages.h"
#include "shell/gtk/window_core.h"
#include "support/application_harness.h"
#include "support/gtk_harness.h"
#include "support/main_window_pages.h"
#include "support/window_checks.h"

namespace shell {
namespace {

using support::view_of;

std::string uri_of(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    return uri != nullptr ? uri : "";
}

PageWindowOptions showing(std::string page, std::string after = "") {
    PageWindowOptions options;
    options.page = std::move(page);
    options.load_after_first_paint_of = std::move(after);
    return options;
}

TEST(PageWindowClose, AClosedWindowsWebViewGoesWithItAndItsLabelServesANewWindow) {
    const int status = support::run_application("page-window-close", [](Application& app) {
        bool finalised = false;  // outlives the pages, which may be the last to let go of the view
        auto scene = support::open_main_window_pages(app);
        ASSERT_TRUE(scene) << scene.error();
        auto second = scene->pages->create_window_on_main(support::window_entry("second"), {});
        ASSERT_TRUE(second) << second.error();
        // Data kept on the web view goes only when the view itself is finalised (a destroyed
        // widget that someone still holds keeps it).
        g_object_set_data_full(G_OBJECT(view_of(*second)), "finalised", &finalised,
                               [](gpointer flag) { *static_cast<bool*>(flag) = true; });
        EXPECT_TRUE(scene->pages->emit_to("second", "ping", nullptr));

        second->request_close();
        ASSERT_FALSE(second->is_alive());
        // Nothing keeps the web view (and its web process) once its window is gone.
        EXPECT_TRUE(support::pump_until([&] { return finalised; }, std::chrono::seconds(10)));
        const auto refused = scene->pages->emit_to("second", "ping", nullptr);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "no window labelled \"second\" is open");

        auto again = scene->pages->create_window_on_main(support::window_entry("second"), showing("index.html?again"));
        ASSERT_TRUE(again) << again.error();
        EXPECT_TRUE(scene->pages->emit_to("second", "ping", nullptr));
        EXPECT_TRUE(support::pump_until([&] { return uri_of(view_of(*again)).ends_with("/index.html?again"); }));
    });
    EXPECT_EQ(status, 0);
}

TEST(PageWindowClose, APageStillWaitingForTheMainWindowNeverLoadsIntoTheNextWindowOfItsLabel) {
    const int status = support::run_application("page-window-close", [](Application& app) {
        auto scene = support::open_main_window_pages(app);
        ASSERT_TRUE(scene) << scene.error();
        // The main page cannot paint before the loop runs: this page waits for it.
        auto waiting = scene->pages->create_window_on_main(support::window_entry("second"),
                                                           showing("index.html?closed", "main"));
        ASSERT_TRUE(waiting) << waiting.error();
        waiting->request_close();
        ASSERT_FALSE(waiting->is_alive());
        auto next = scene->pages->create_window_on_main(support::window_entry("second"), showing("index.html?next"));
        ASSERT_TRUE(next) << next.error();
        // Loads waiting for the same first paint run in the order they were made: once this one
        // has, the closed window's has had its turn.
        auto later = scene->pages->create_window_on_main(support::window_entry("third"),
                                                         showing("index.html?third", "main"));
        ASSERT_TRUE(later) << later.error();
        ASSERT_TRUE(support::pump_until([&] { return uri_of(view_of(*later)).ends_with("/index.html?third"); }));
        EXPECT_TRUE(uri_of(view_of(*next)).ends_with("/index.html?next")) << uri_of(view_of(*next));
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace shell
