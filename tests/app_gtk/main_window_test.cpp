// The main window under a real GTK and WebKitGTK: built from the first entry labelled "main",
// serving the interface through the application scheme, and brought back to the front.

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/main_window.h"
#include "support/application_harness.h"
#include "config/app_config.h"
#include "shell/app_pages.h"
#include "shell/gtk/window_core.h"
#include "support/gtk_harness.h"
#include "support/main_window_pages.h"
#include "support/window_checks.h"

namespace {

using support::mapped;
using support::pump_until;

// Runs create_main_window and show_main_window inside a real application and checks the outcome on
// the native window and, where content matters, by script in its page. The building tests first
// create the application's pages, which serve the page below, then pass them on with a
// configuration. Assertions sit in a lambda called by run_application, so a failed ASSERT leaves
// only that lambda, and the returned status is checked after it. Window changes may need turns of
// the main loop, so tests pump it until the state they expect appears.
constexpr const char* kStandInPage = "<!doctype html><title>stand-in</title><p>Kestrova</p>";

// The label goes in untouched, so a case can pass "Main" or "main " and see how create_main_window
// treats it. Fields not set here keep the defaults of WindowEntry.
config::WindowEntry window_entry(std::string label, std::string title, double width, double height) {
    config::WindowEntry entry;
    entry.label = std::move(label);
    entry.title = std::move(title);
    entry.width = width;
    entry.height = height;
    return entry;
}

// Everything but the window list stays at its default. An empty list is a valid input here and
// stands for a configuration without a main window.
config::AppConfig config_with(std::vector<config::WindowEntry> windows) {
    config::AppConfig config;
    config.windows = std::move(windows);
    return config;
}

// ---- create_main_window: which entry is used ----

struct EntryCase {
    // Also becomes the last part of the test's name, where GoogleTest accepts only letters, digits
    // and underscores and needs each name to be unique.
    const char* name;
    // Order matters, as the first match must win. Titles must differ within a case, because the
    // test finds the entry that was used by its title.
    std::vector<config::WindowEntry> windows;
    // The title of the window that must be built; none when creation must fail.
    std::optional<std::string> built_title;
};

// Test listings name a case by its name rather than its bytes.
void PrintTo(const EntryCase& c, std::ostream* out) { *out << c.name; }

class MainWindowEntry : public ::testing::TestWithParam<EntryCase> {};

// Covers both outcomes from one body: a case without built_title must fail with the exact error
// and leave no window behind, while the others must give a window whose title and size come from
// the same entry.
TEST_P(MainWindowEntry, IsTheFirstEntryLabelledExactlyMain) {
    const EntryCase& c = GetParam();
    const int status = support::run_application("entry", [&](shell::Application& app) {
        auto pages = support::create_app_pages(app, kStandInPage);
        ASSERT_TRUE(pages) << pages.error();
        auto window = app::create_main_window(**pages, config_with(c.windows), {});

        if (!c.built_title) {
            ASSERT_FALSE(window.has_value());
            EXPECT_EQ(window.error(), "main window config missing");
            // Nothing was built under any label.
            for (const auto& entry : c.windows) {
                // Each lookup uses the entry's own label, so a window built by mistake as "Main"
                // or "main " would be found here. With no entries the loop has nothing to check.
                EXPECT_FALSE(app.window(entry.label).has_value()) << entry.label;
            }
            // The checks below dereference the window, which does not exist in this case.
            return;
        }
        ASSERT_TRUE(window.has_value()) << window.error();
        EXPECT_EQ(window->label(), "main");
        // The application must find the same window by label that the creation call returned.
        EXPECT_EQ(app.window("main"), window);
        GtkWindow* native = shell::gtk::native_window(*window);
        ASSERT_NE(native, nullptr);
        EXPECT_EQ(std::string(gtk_window_get_title(native)), *c.built_title);
        // Searching by label would be ambiguous with two "main" entries. In TwoMainEntries the
        // title "First" leads to 700 × 500, so a window with the second entry's 900 × 700 fails.
        // The iterator is used without an end check, so built_title has to be the title of one of
        // the case's entries.
        const auto used = std::ranges::find(c.windows, *c.built_title, &config::WindowEntry::title);
        int width = 0;
        int height = 0;
        // GTK keeps the default size apart from the size a window currently has, so this can be
        // read without waiting for the window to be laid out.
        gtk_window_get_default_size(native, &width, &height);
        EXPECT_EQ(width, static_cast<int>(used->width));
        EXPECT_EQ(height, static_cast<int>(used->height));
    });
    EXPECT_EQ(status, 0);
}

// The first two cases settle which entry wins and that its position does not matter. The next two
// show that the label must match in case and in length, and the last gives no entry at all.
INSTANTIATE_TEST_SUITE_P(
    Configurations, MainWindowEntry,
    ::testing::Values(
        EntryCase{"TwoMainEntries",
                  {window_entry("main", "First", 700, 500), window_entry("main", "Second", 900, 700)},
                  "First"},
        EntryCase{"MainAfterAnotherEntry",
                  {window_entry("settings", "Settings", 400, 300), window_entry("main", "Main", 800, 600)},
                  "Main"},
        EntryCase{"OnlyMainInCapitals", {window_entry("Main", "Capital", 700, 500)}, std::nullopt},
        EntryCase{"MainWithTrailingBlank", {window_entry("main ", "Blank", 700, 500)}, std::nullopt},
        EntryCase{"NoEntries", {}, std::nullopt}),
    [](const ::testing::TestParamInfo<EntryCase>& param_info) { return std::string(param_info.param.name); });

// ---- create_main_window: the real configuration ----

TEST(MainWindowFromTheProgramsConfiguration, HasItsSizeWithinTheScreenAndShowsTheInterfaceThroughTheAppScheme) {
    const config::AppConfig& config = config::app_config();
    const int status = support::run_application("real", [&](shell::Application& app) {
        auto pages = support::create_app_pages(app, kStandInPage);
        ASSERT_TRUE(pages) << pages.error();
        auto window = app::create_main_window(**pages, config, {});
        ASSERT_TRUE(window.has_value()) << window.error();

        GtkWindow* native = shell::gtk::native_window(*window);
        ASSERT_NE(native, nullptr);
        // The geometry is measured only once the window shows.
        ASSERT_TRUE(pump_until([&] { return window->is_visible(); }));
        // 1500 × 980 where the screen holds it; on the tests' 1280 × 800 screen, the work area.
        const GdkRectangle area = support::work_area_of(native);
        // Each side is limited on its own: a work area of 1280 × 770 gives 1280 × 770, one of 1920
        // × 900 gives 1500 × 900, and one larger both ways gives the full 1500 × 980.
        support::expect_window_geometry(native, "Kestrova", std::min(1500, area.width), std::min(980, area.height), 1000,
                                        680);

        auto* view = WEBKIT_WEB_VIEW(shell::gtk::content(*window));
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(support::wait_for_js(view, "document.title === 'stand-in'"));
        EXPECT_STREQ(webkit_web_view_get_uri(view), "casement://localhost/index.html");
    });
    EXPECT_EQ(status, 0);
}

TEST(MainWindowAdditions, TheResponseHookSeesThePageAndTheScriptRunsBeforeIt) {
    // Declared outside the application's run because the hook fills it by reference and it is read
    // after the run has ended.
    std::vector<std::string> served;
    const int status = support::run_application("additions", [&](shell::Application& app) {
        auto pages = support::create_app_pages(app, kStandInPage);
        ASSERT_TRUE(pages) << pages.error();
        app::MainWindowAdditions additions;
        additions.cache_headers = [&](std::string_view path, shell::ResponseHeaders&) {
            // The path arrives as a view, so a string of its own is stored for the check after the
            // run.
            served.emplace_back(path);
        };
        // The script looks for the page's paragraph. Run before the page is parsed it finds none
        // and stores true; run afterwards it would find the paragraph and store false.
        additions.window_material_script = [] {
            return std::optional<std::string>("window.__materialBeforePage = !document.querySelector('p');");
        };
        auto window = app::create_main_window(**pages, config_with({window_entry("main", "Main", 640, 480)}),
                                              additions);
        ASSERT_TRUE(window.has_value()) << window.error();
        auto* view = WEBKIT_WEB_VIEW(shell::gtk::content(*window));
        ASSERT_TRUE(support::wait_for_js(view, "document.title === 'stand-in'"));
        // Read only after the title has appeared, when the page's content is in. The answer comes
        // back as JSON text, hence the comparison with "true" as a string.
        auto ran_first = support::call_js(view, "return window.__materialBeforePage;");
        ASSERT_TRUE(ran_first.has_value()) << ran_first.error();
        EXPECT_EQ(*ran_first, "true");
        // A window that gets a material is made with an alpha channel from the start, so applying
        // the material never has to hide and show it again.
        GtkWidget* native = GTK_WIDGET(shell::gtk::native_window(*window));
        // This is null on a screen that offers no visual with alpha, so the test needs a display
        // that has one.
        GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(native));
        ASSERT_NE(rgba, nullptr);
        EXPECT_EQ(gtk_widget_get_visual(native), rgba);
    });
    EXPECT_EQ(status, 0);
    // Searches the list instead of comparing it whole, since the hook may see other requests
    // besides the page.
    EXPECT_NE(std::ranges::find(served, "/index.html"), served.end());
}

// ---- show_main_window ----

class ShowMainWindow : public ::testing::Test {
protected:
    // Runs `body` with a main window built from a plain entry and mapped on screen.
    void with_main_window(const std::function<void(shell::Application&, const shell::Window&)>& body) {
        const int status = support::run_application("show", [&](shell::Application& app) {
            auto pages = support::create_app_pages(app, kStandInPage);
            ASSERT_TRUE(pages) << pages.error();
            auto window = app::create_main_window(**pages, config_with({window_entry("main", "Main", 640, 480)}), {});
            ASSERT_TRUE(window.has_value()) << window.error();
            // Waiting until the window is mapped gives each body the same start, so a later hide
            // is a real change and not a race with the first showing.
            ASSERT_TRUE(pump_until([&] { return mapped(*window); }));
            body(app, *window);
        });
        EXPECT_EQ(status, 0);
    }
};

TEST_F(ShowMainWindow, ShowsAHiddenWindowAgain) {
    with_main_window([](shell::Application& app, const shell::Window& window) {
        window.hide();
        ASSERT_FALSE(window.is_visible());

        // The handle held by the test is the one from creation, so the checks after this call
        // prove that the same window came back and not a new one.
        app::show_main_window(app);
        ASSERT_TRUE(pump_until([&] { return mapped(window); }));
        EXPECT_TRUE(window.is_visible());
        EXPECT_TRUE(window.is_alive());
    });
}

TEST_F(ShowMainWindow, BringsBackAMinimisedWindow) {
    with_main_window([](shell::Application& app, const shell::Window& window) {
        // Without a window manager only a window off screen can be minimised (GTK records the
        // state itself); the way back is the same.
        window.hide();
        window.minimize();
        // The minimised state is waited for, so the call below really has something to undo.
        ASSERT_TRUE(pump_until([&] { return window.is_minimized(); }));

        app::show_main_window(app);
        ASSERT_TRUE(pump_until([&] { return mapped(window); }));
        EXPECT_TRUE(window.is_visible());
        // Being mapped is not enough: the minimised state must be cleared too.
        EXPECT_FALSE(window.is_minimized());
    });
}

TEST_F(ShowMainWindow, CalledFromAnotherThreadShowsTheWindowOnTheMainLoop) {
    with_main_window([](shell::Application& app, const shell::Window& window) {
        window.hide();
        // The main thread is held in join() and cannot turn its loop, so a call that waited for
        // the main loop would hang here. The call has to return first, and the pumping below then
        // lets the window appear.
        std::thread([&app] { app::show_main_window(app); }).join();
        ASSERT_TRUE(pump_until([&] { return mapped(window); }));
        EXPECT_TRUE(window.is_visible());
    });
}

TEST(ShowMainWindowWithoutOne, DoesNothing) {
    const int status = support::run_application("none", [](shell::Application& app) {
        // A hidden window under another label is present so that the test would notice if
        // show_main_window fell back to whichever window exists.
        auto other = app.create_window(window_entry("settings", "Settings", 400, 300),
                                       shell::InitialVisibility::hidden);
        ASSERT_TRUE(other.has_value()) << other.error();

        app::show_main_window(app);
        // There is no event to wait for when nothing should happen, so the loop turns briefly to
        // let any queued work take effect before the checks.
        support::pump_a_little();
        EXPECT_FALSE(app.window("main").has_value());
        EXPECT_FALSE(other->is_visible());
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
