// The interface cache against a real WebKitGTK: clearing the main view's caches reloads its
// page and runs the follow-up once, a launch with a new build writes the stamp only after the
// clearing ran, and the page's reset command needs the main window.

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/access_grants.h"
#include "config/app_config.h"
#include "live/ui_cache.h"
#include "shell/app_pages.h"
#include "shell/gtk/window_core.h"
#include "support/application_harness.h"
#include "support/gtk_harness.h"
#include "support/temp_dir.h"

namespace {

using support::pump_until;

// The title is what the waits below look for, so it must stay in step with the text 'cached' in
// their scripts.
constexpr const char* kIndexPage = "<!doctype html><title>cached</title><p>Kestrova</p>";

// An application's pages over one index page, keeping their website data under `data`.
class UiCacheWindow {
public:
    // The members' initialisers have run before this body, so `assets_` is ready to be passed on.
    // A failure is recorded with EXPECT, since ASSERT cannot return from a constructor, and leaves
    // `pages_` null. pages() and open_main() need it set.
    UiCacheWindow(shell::Application& app, const support::TempDir& data) {
        auto pages = shell::AppPages::create_on_main(
            app, shell::AppPagesOptions{
                     .assets = assets_,
                     .policy = support::test_page_policy(),
                     .access = std::make_shared<const shell::AccessControl>(config::make_access_control()),
                     .commands = {},
                     .data_directory = data.path(),
                 });
        EXPECT_TRUE(pages.has_value()) << pages.error();
        if (pages) {
            pages_ = *pages;
        }
    }

    shell::AppPages& pages() { return *pages_; }
    const shell::AssetProvider& assets() const { return *assets_; }
    // Counts the index page's entries in the list that the response hook fills. Requests for other
    // paths are in the list too but do not count.
    int index_loads() const { return static_cast<int>(std::ranges::count(*served_, "/index.html")); }

    // Opens the main window and waits for its page; the view, or nullptr.
    WebKitWebView* open_main() {
        config::WindowEntry entry;
        // The label by which the tests, and the reset command, find this window again.
        entry.label = "main";
        entry.title = "Main";
        entry.width = 640;
        entry.height = 480;
        shell::PageWindowOptions options;
        // The hook owns a share of the list, so it can still be called safely by a request that
        // outlasts this object. It also sets the program's own cache headers, so the page is
        // cached under the rules used in the real program.
        options.response_hook = [served = served_](std::string_view path, shell::ResponseHeaders& headers) {
            served->emplace_back(path);
            ui_cache::apply_cache_headers(path, headers);
        };
        auto window = pages_->create_window_on_main(entry, std::move(options));
        EXPECT_TRUE(window.has_value()) << window.error();
        if (!window) {
            return nullptr;
        }
        auto* view = WEBKIT_WEB_VIEW(shell::gtk::content(*window));
        EXPECT_TRUE(support::wait_for_js(view, "document.title === 'cached' && document.readyState === 'complete'"));
        return view;
    }

    // Marks the current document, so that a reload shows as the mark being gone.
    static bool mark(WebKitWebView* view) {
        // The mark is a property of the page's window object, which a new document does not
        // inherit. The answer comes back as JSON text, hence the comparison with "1".
        const auto set = support::call_js(view, "window.marker = 1; return window.marker;");
        return set && *set == "1";
    }
    // Waits until the mark is gone and the new page has loaded completely. A page that was never
    // marked passes as well, so mark() has to come first.
    static bool reloaded(WebKitWebView* view) {
        return support::wait_for_js(
            view, "window.marker === undefined && document.title === 'cached' && document.readyState === 'complete'");
    }

private:
    std::shared_ptr<support::MemoryAssets> assets_ =
        std::make_shared<support::MemoryAssets>(std::map<std::string, std::string>{{"/index.html", kIndexPage}});
    std::shared_ptr<std::vector<std::string>> served_ = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<shell::AppPages> pages_;
};

TEST(UiCacheClearing, ReloadsThePageFromTheOriginAndRunsTheFollowUpOnce) {
    support::TempDir data;
    const int status = support::run_application("uicache-clear", [&](shell::Application& app) {
        UiCacheWindow window(app, data);
        WebKitWebView* view = window.open_main();
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(UiCacheWindow::mark(view));
        // Compared with a later count instead of a fixed number, so the test does not depend on
        // how often the first opening asked for the page.
        const int loads_before = window.index_loads();

        int followed = 0;
        ASSERT_TRUE(window.pages().clear_caches_and_reload("main", [&] { ++followed; }));
        EXPECT_EQ(followed, 0);  // posted, never run inline
        // Clearing is asynchronous work in WebKit, so this wait has a longer limit than the
        // default. It ends as soon as the follow-up has run.
        ASSERT_TRUE(pump_until([&] { return followed > 0; }, std::chrono::seconds(15)));
        ASSERT_TRUE(UiCacheWindow::reloaded(view));
        // Gives a second run of the follow-up time to show before the exact count is checked.
        support::pump_a_little();
        EXPECT_EQ(followed, 1);
        // The page came again through the application scheme.
        EXPECT_GT(window.index_loads(), loads_before);
    });
    EXPECT_EQ(status, 0);
}

// With no window there is nothing to clear or reload, yet the follow-up must still run, or a
// caller that relies on it would wait forever.
TEST(UiCacheClearing, RunsTheFollowUpAtOnceWhenThereIsNoSuchWindow) {
    support::TempDir data;
    const int status = support::run_application("uicache-missing", [&](shell::Application& app) {
        UiCacheWindow window(app, data);
        int followed = 0;
        ASSERT_TRUE(window.pages().clear_caches_and_reload("nowhere", [&] { ++followed; }));
        ASSERT_TRUE(pump_until([&] { return followed > 0; }));
        support::pump_a_little();
        EXPECT_EQ(followed, 1);
        // An empty follow-up is allowed too.
        ASSERT_TRUE(window.pages().clear_caches_and_reload("nowhere", {}));
        // Runs the loop so that anything posted for the empty follow-up is carried out while the
        // test is still watching.
        support::pump_a_little();
    });
    EXPECT_EQ(status, 0);
}

TEST(UiCacheNewBuildLaunch, WritesTheStampOnlyOnceTheClearingHasRun) {
    support::TempDir data;
    // The stamp has a folder of its own, apart from the website data that the clearing works on.
    support::TempDir home;
    const int status = support::run_application("uicache-launch", [&](shell::Application& app) {
        UiCacheWindow window(app, data);
        WebKitWebView* view = window.open_main();
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(UiCacheWindow::mark(view));

        // The home folder is new and holds no stamp, so this launch counts as a new build and
        // starts the clearing.
        ui_cache::reset_if_new_build(window.pages(), "main", home.path(), "0.3.10", window.assets());
        EXPECT_FALSE(ui_cache::read_stamp(home.path()).has_value());  // not before the clearing ran
        // The id is made from the version and the text of the index page, the same two inputs the
        // call above gets through its arguments. A change to either gives another build.
        const auto id = ui_cache::ui_build_id("0.3.10", std::string(kIndexPage));
        // While the stamp is missing, the comparison is simply false and the wait goes on. A stamp
        // with a different id would not end it either.
        ASSERT_TRUE(pump_until([&] { return ui_cache::read_stamp(home.path()) == id; }, std::chrono::seconds(15)));
        ASSERT_TRUE(UiCacheWindow::reloaded(view));
    });
    EXPECT_EQ(status, 0);
}

TEST(UiCacheResetCommand, NeedsTheMainWindowAndThenReloadsIt) {
    support::TempDir data;
    const int status = support::run_application("uicache-command", [&](shell::Application& app) {
        UiCacheWindow window(app, data);
        // The pages exist here but the window has not been opened, so the refusal is about the
        // window alone.
        const auto missing = ui_cache::reset_ui_cache(app, &window.pages());
        ASSERT_FALSE(missing.has_value());
        EXPECT_EQ(missing.error(), "main window not found");

        WebKitWebView* view = window.open_main();
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(UiCacheWindow::mark(view));
        // Pages not set up yet: the same answer, even with the window there.
        EXPECT_EQ(ui_cache::reset_ui_cache(app, nullptr).error(), "main window not found");
        ASSERT_TRUE(ui_cache::reset_ui_cache(app, &window.pages()));
        // Success from the command means only that the reset was started, so the reload itself is
        // waited for.
        ASSERT_TRUE(UiCacheWindow::reloaded(view));
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
