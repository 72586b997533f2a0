// A window whose page waits for another window's first paint: it loads nothing before that
// window's page has painted, then loads by itself; it loads at once when there is nothing to
// wait for (the other window hidden, or absent). A hidden window may also keep its page unloaded
// until it is first shown. A window that cannot be resized keeps its own size whatever its page
// would like.

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <string>

#include "shell/app_pages.h"
#include "shell/gtk/window_core.h"
#include "support/application_harness.h"
#include "support/gtk_harness.h"
#include "support/main_window_pages.h"
#include "support/page_calls.h"
#include "support/window_checks.h"

namespace shell {
namespace {

using support::view_of;

// Whether the view has drawn since its page finished loading, as the program's first paint.
struct PaintWatch {
    explicit PaintWatch(WebKitWebView* view) {
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                             static_cast<PaintWatch*>(data)->finished |= event == WEBKIT_LOAD_FINISHED;
                         }),
                         this);
        g_signal_connect_after(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) {
                                   auto* watch = static_cast<PaintWatch*>(data);
                                   watch->painted |= watch->finished;
                                   return FALSE;
                               }),
                               this);
    }
    bool finished = false;
    bool painted = false;
};

// A page of the tests' own loads within this on a busy machine, once it may load.
constexpr std::chrono::seconds kPageLoad{30};
// Room for the waits below: the main page's first paint, which the waiting window's load may
// be held behind as long as the program allows, and a page's load after it.
const support::RunHooks kLongRun{.before_run = {}, .on_run_event = {}, .watchdog_seconds = 120};

PageWindowOptions after_main() {
    PageWindowOptions options;
    options.load_after_first_paint_of = "main";
    return options;
}

TEST(PageLoadOrder, AWindowWaitingForTheMainWindowsFirstPaintLoadsOnlyAfterIt) {
    const int status = support::run_application("load-order", [](Application& app) {
        auto scene = support::open_main_window_pages(app);
        ASSERT_TRUE(scene) << scene.error();
        WebKitWebView* main = view_of(scene->window);
        PaintWatch watch(main);

        auto second = scene->pages->create_window_on_main(support::window_entry("second"), after_main());
        ASSERT_TRUE(second) << second.error();
        WebKitWebView* view = view_of(*second);
        // Nothing is asked of the second view's web process before the main page has painted.
        bool loaded_before_paint = false;
        ASSERT_TRUE(support::run_until(
            [&] {
                loaded_before_paint |= !watch.painted && webkit_web_view_get_uri(view) != nullptr;
                return watch.painted;
            },
            kLongestFirstPaintWait + kPageLoad));
        EXPECT_FALSE(loaded_before_paint);
        EXPECT_TRUE(support::wait_for_js(view, "document.title === 'app' && !!window.__CASEMENT__", kPageLoad));

        // Once the main page has painted, a later window waits for nothing.
        auto third = scene->pages->create_window_on_main(support::window_entry("third"), after_main());
        ASSERT_TRUE(third) << third.error();
        EXPECT_NE(webkit_web_view_get_uri(view_of(*third)), nullptr);
        scene->pages.reset();
    }, kLongRun);
    EXPECT_EQ(status, 0);
}

TEST(PageLoadOrder, WithNothingToWaitForTheWindowLoadsAtOnce) {
    const int status = support::run_application("load-order-at-once", [](Application& app) {
        auto scene = support::open_main_window_pages(app);
        ASSERT_TRUE(scene) << scene.error();
        // No window of that label.
        PageWindowOptions options;
        options.load_after_first_paint_of = "absent";
        auto lone = scene->pages->create_window_on_main(support::window_entry("lone"), std::move(options));
        ASSERT_TRUE(lone) << lone.error();
        EXPECT_NE(webkit_web_view_get_uri(view_of(*lone)), nullptr);
        // A hidden main window paints nothing until it is shown: nothing waits for it.
        scene->window.hide();
        auto second = scene->pages->create_window_on_main(support::window_entry("second"), after_main());
        ASSERT_TRUE(second) << second.error();
        EXPECT_NE(webkit_web_view_get_uri(view_of(*second)), nullptr);
        EXPECT_TRUE(support::wait_for_js(view_of(*second), "document.title === 'app'", kPageLoad));
        scene->pages.reset();
    }, kLongRun);
    EXPECT_EQ(status, 0);
}

TEST(PageLoadOrder, AHiddenWindowLoadingWhenFirstShownLoadsThenAndKeepsItsPage) {
    const int status = support::run_application("load-on-show", [](Application& app) {
        auto scene = support::open_main_window_pages(app);
        ASSERT_TRUE(scene) << scene.error();
        PageWindowOptions options;
        options.visibility = InitialVisibility::hidden;
        options.hidden_page_load = HiddenPageLoad::when_first_shown;
        auto late = scene->pages->create_window_on_main(support::window_entry("late"), options);
        ASSERT_TRUE(late) << late.error();
        WebKitWebView* view = view_of(*late);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(webkit_web_view_get_uri(view), nullptr);
        EXPECT_FALSE(webkit_web_view_is_loading(view));

        late->show();
        EXPECT_NE(webkit_web_view_get_uri(view), nullptr);
        ASSERT_TRUE(support::wait_for_js(view, "document.title === 'app' && !!window.__CASEMENT__", kPageLoad));
        ASSERT_TRUE(support::call_js(view, "window.__KEPT__ = 7; return 1;"));
        late->hide();
        EXPECT_TRUE(support::pump_until([&] { return !late->is_visible(); }));
        late->show();
        EXPECT_EQ(support::call_js(view, "return window.__KEPT__;").value_or(""), "7") << "the same page, not reloaded";

        // Created shown, it loads at once all the same.
        options.visibility = InitialVisibility::shown;
        auto shown = scene->pages->create_window_on_main(support::window_entry("shown"), options);
        ASSERT_TRUE(shown) << shown.error();
        EXPECT_NE(webkit_web_view_get_uri(view_of(*shown)), nullptr);
        scene->pages.reset();
    }, kLongRun);
    EXPECT_EQ(status, 0);
}

TEST(PageLoadOrder, AFixedSizeWindowMadeHiddenWithItsPageKeepsItsSizeWhateverThePageWouldLike) {
    const int status = support::run_application("load-hidden-fixed", [](Application& app) {
        auto scene = support::open_main_window_pages(app);
        ASSERT_TRUE(scene) << scene.error();
        auto entry = support::window_entry("fixed");
        entry.resizable = false;
        entry.min_width.reset();
        entry.min_height.reset();
        PageWindowOptions options;
        options.visibility = InitialVisibility::hidden;
        auto fixed = scene->pages->create_window_on_main(entry, options);
        ASSERT_TRUE(fixed) << fixed.error();
        WebKitWebView* view = view_of(*fixed);
        ASSERT_TRUE(support::wait_for_js(view, "document.title === 'app' && !!window.__CASEMENT__", kPageLoad));
        // What a page laid out while hidden asks of its view: far more than the window.
        gtk_widget_set_size_request(GTK_WIDGET(view), 900, 2000);
        fixed->show();
        support::expect_size_on_screen(*fixed, PhysicalSize{640, 480});
        scene->pages.reset();
    }, kLongRun);
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace shell
