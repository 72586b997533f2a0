// Child web views of other sites inside an application window, under a real GTK and WebKitGTK:
// placement above the window's page, isolation from the application (no bridge, no scheme,
// private storage apart from the shared profile), hooks, scripts and closing.

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "config/access_grants.h"
#include "shell/app_pages.h"
#include "shell/application.h"
#include "shell/child_webview.h"
#include "shell/gtk/child_webview_widget.h"
#include "shell/gtk/child_webview_overlay.h"
#include "shell/gtk/window_core.h"
#include "support/application_harness.h"
#include "support/gtk_harness.h"
#include "support/temp_dir.h"
#include "shell_gtk/child_views_scene.h"

namespace shell {
namespace {

// A whole-pixel rectangle in the overlay's coordinates. The tests compare it with what GTK really
// allocated, while the bounds they ask for are fractional `ViewBounds`. Equality covers all four
// fields, so a widget at the right place with the wrong size does not match.
struct Placement {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Placement&, const Placement&) = default;
};

// Prints `100,51 320x240` for a view at 100,51 that is 320 wide and 240 high. It has to stay in
// the namespace of `Placement`, where argument-dependent lookup finds it for the failure messages.
std::ostream& operator<<(std::ostream& out, const Placement& p) {
    return out << p.x << "," << p.y << " " << p.width << "x" << p.height;
}

// Where a child widget sits inside the window's overlay, as GTK allocated it.
Placement placement_of(GtkWidget* child) {
    GtkAllocation allocation{};
    gtk_widget_get_allocation(child, &allocation);
    // Only the size is taken from the allocation. Its x and y are relative to a GdkWindow, not to
    // the parent widget, so the position has to be worked out separately below.
    Placement p{0, 0, allocation.width, allocation.height};
    GtkWidget* overlay = gtk_widget_get_parent(child);
    if (overlay != nullptr) {
        // The child's own corner (0,0), translated into the overlay, is its position there. GTK
        // stores nothing when it cannot translate, for example before the widgets are realized, so
        // x and y then stay 0. A widget without a parent also reports 0,0.
        gtk_widget_translate_coordinates(child, overlay, 0, 0, &p.x, &p.y);
    }
    return p;
}

using test_scene::ChildViewsTest;
using test_scene::store_named;

// Moves one view through a table of bounds and compares each request with the allocation GTK
// settles on, then checks hiding, showing and a refused size on the same view.
TEST_F(ChildViewsTest, AViewSitsAtItsBoundsAboveThePageAndMovesWithThem) {
    run([&](Scene& s) {
        WebKitWebView* child = open(s.views, {.label = "browser-a", .bounds = {20, 30, 200, 100}});
        ASSERT_NE(child, nullptr);
        GtkWidget* widget = GTK_WIDGET(child);
        // The window's content is an overlay, yet the page widget is still the original page:
        // adding a view puts a sibling above the page and does not replace it.
        EXPECT_TRUE(GTK_IS_OVERLAY(gtk::content(s.window)));
        EXPECT_EQ(gtk::page_widget_on_main(s.window), GTK_WIDGET(s.page));

        // Positions land on the nearest pixel: 100.4 becomes 100 and 50.6 becomes 51. The last
        // case asks for a width of 0.2 and a height of 0, and both come out as 1.
        const struct {
            ViewBounds bounds;
            Placement expected;
        } moves[] = {
            {{20, 30, 200, 100}, {20, 30, 200, 100}},
            {{100.4, 50.6, 320, 240}, {100, 51, 320, 240}},
            {{0, 0, 0.2, 0}, {0, 0, 1, 1}},  // never collapses to nothing
        };
        for (const auto& move : moves) {
            ASSERT_TRUE(s.views.set_bounds_on_main("browser-a", move.bounds).has_value());
            // Setting bounds does not move the widget by itself; GTK allocates in a later layout
            // pass. The main loop therefore has to run until the placement matches, and reading it
            // straight after the call could show the previous case.
            EXPECT_TRUE(support::run_until([&] { return placement_of(widget) == move.expected; },
                                           std::chrono::seconds(5)))
                << "got " << placement_of(widget) << ", expected " << move.expected;
        }
        // The page still fills the window beneath.
        GtkAllocation page{};
        gtk_widget_get_allocation(GTK_WIDGET(s.page), &page);
        // Lower limits are enough here: they exceed the largest bounds used above, 320x240, so a
        // page shrunk to the size of its child view would fail.
        EXPECT_GE(page.width, 700);
        EXPECT_GE(page.height, 500);

        ASSERT_TRUE(s.views.hide_on_main("browser-a").has_value());
        // The visible flag changes within the call, unlike the allocation, so neither check has to
        // run the loop first.
        EXPECT_FALSE(gtk_widget_get_visible(widget));
        ASSERT_TRUE(s.views.show_on_main("browser-a").has_value());
        EXPECT_TRUE(gtk_widget_get_visible(widget));

        // Only the width is not a number, so one bad field among four must be enough to refuse the
        // whole request.
        const auto bad = s.views.set_bounds_on_main("browser-a", {0, 0, std::nan(""), 10});
        ASSERT_FALSE(bad.has_value());
        EXPECT_EQ(bad.error(), "the bounds of a web view must be finite numbers");
    });
}

// Checks that misuse comes back as an error value with an exact message, and that the failed calls
// leave the set of views as it was.
TEST_F(ChildViewsTest, OperationsOnUnknownLabelsOrWindowsFailWithAMessage) {
    run([&](Scene& s) {
        ASSERT_NE(open(s.views, {.label = "browser-a", .bounds = {0, 0, 10, 10}}), nullptr);
        // Calls `create_on_main` directly to get at its error. The window `main` exists, so the
        // label already in use is the only reason to refuse.
        const auto twice = s.views.create_on_main({.label = "browser-a", .window_label = "main"});
        ASSERT_FALSE(twice.has_value());
        EXPECT_EQ(twice.error(), "a web view labelled `browser-a` already exists");
        // Here the label is free and the window is what is missing, so the two refusals cannot be
        // mistaken for each other.
        const auto no_window = s.views.create_on_main({.label = "browser-b", .window_label = "settings"});
        ASSERT_FALSE(no_window.has_value());
        EXPECT_EQ(no_window.error(), "no window labelled `settings`");

        // The calls all run while this table is being built, and the loop below only inspects
        // their results. The callbacks fail the test if they are ever invoked: for an unknown
        // label the returned status is the whole answer, and a caller must not be told twice.
        const std::vector<std::pair<const char*, base::Status>> calls = {
            {"load", s.views.load_on_main("nope", "http://127.0.0.1/")},
            {"bounds", s.views.set_bounds_on_main("nope", {0, 0, 1, 1})},
            {"show", s.views.show_on_main("nope")},
            {"hide", s.views.hide_on_main("nope")},
            {"focus", s.views.focus_on_main("nope")},
            {"evaluate", s.views.evaluate_on_main("nope", "1")},
            {"evaluate json", s.views.evaluate_json_on_main("nope", "1", [](auto) { ADD_FAILURE(); })},
            {"evaluate value", s.views.evaluate_value_on_main("nope", "1", [](auto) { ADD_FAILURE(); })},
            {"snapshot", s.views.snapshot_on_main("nope", shell::SnapshotRegion::visible, shell::ImageFormat::jpeg,
                                                  [](auto) { ADD_FAILURE(); })},
            {"bounded snapshot",
             s.views.bounded_snapshot_on_main("nope", shell::SnapshotRegion::full_document, shell::ImageFormat::png,
                                              {.side = 100, .area = 10000}, [](auto) { ADD_FAILURE(); })},
            {"zoom", s.views.set_zoom_on_main("nope", 1.5)},
            {"print", s.views.print_on_main("nope")},
            {"reload from origin", s.views.reload_from_origin_on_main("nope")},
            {"close", s.views.close_on_main("nope")},
        };
        for (const auto& [name, status] : calls) {
            ASSERT_FALSE(status.has_value()) << name;
            EXPECT_EQ(status.error(), "no web view labelled `nope`") << name;
        }
        EXPECT_EQ(s.views.only_secure_content_on_main("nope").error(), "no web view labelled `nope`");
        // Neither refused creation left anything behind: `browser-b` is absent and `browser-a` is
        // listed once.
        EXPECT_EQ(s.views.labels_on_main(), std::vector<std::string>{"browser-a"});
    });
}

// Closes two views, one with a hook and one whose widget is watched from outside, then checks that
// the overlay, the page and the freed label are all usable.
TEST_F(ChildViewsTest, ClosingAViewRemovesItAndThePageKeepsWorking) {
    run([&](Scene& s) {
        WebKitWebView* child = open(s.views, {.label = "browser-a", .bounds = {10, 10, 100, 100}});
        ASSERT_NE(child, nullptr);
        int titles = 0;
        // This view never loads anything, so its hook has no title to report. The counter is
        // checked at the very end, after the close, and must still be 0.
        ASSERT_NE(open(s.views, {.label = "browser-b",
                                 .bounds = {200, 10, 100, 100},
                                 .hooks = {.title_changed = [&](const std::string&) { ++titles; }}}),
                  nullptr);
        GtkWidget* overlay = gtk::content(s.window);
        // Without this extra reference, closing the view could drop the last one, and the parent
        // check below would read a freed widget. The matching unref follows that check.
        g_object_ref(child);  // watch the widget after the view lets it go

        ASSERT_TRUE(s.views.close_on_main("browser-b").has_value());
        EXPECT_FALSE(s.views.exists_on_main("browser-b"));
        ASSERT_TRUE(s.views.close_on_main("browser-a").has_value());
        EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(child)), nullptr);
        g_object_unref(child);
        EXPECT_TRUE(s.views.labels_on_main().empty());
        // A second close finds no such label and returns an error, so closing twice is harmless to
        // the caller.
        const auto again = s.views.close_on_main("browser-a");
        ASSERT_FALSE(again.has_value());

        GList* children = gtk_container_get_children(GTK_CONTAINER(overlay));
        // The overlay's children include the page as well as the views above it, so a count of 1
        // means both views are gone.
        EXPECT_EQ(g_list_length(children), 1u);
        EXPECT_EQ(children->data, s.page);
        // GTK hands over the list but not the widgets in it, so only the list cells are freed.
        g_list_free(children);

        // The page still runs scripts, and a new view can take the closed one's label.
        const auto sum = support::call_js(s.page, "return 40 + 2;");
        ASSERT_TRUE(sum.has_value()) << sum.error();
        EXPECT_EQ(*sum, "42");
        // Creation refuses a label in use, so success here shows that closing released
        // `browser-a`.
        ASSERT_NE(open(s.views, {.label = "browser-a", .bounds = {0, 0, 50, 50}}), nullptr);
        EXPECT_EQ(titles, 0);
    });
}

TEST_F(ChildViewsTest, FocusMovesBetweenAViewAndThePage) {
    run([&](Scene& s) {
        WebKitWebView* child = open(s.views, {.label = "browser-a", .bounds = {0, 0, 100, 100}});
        ASSERT_NE(child, nullptr);
        ASSERT_TRUE(s.views.focus_on_main("browser-a").has_value());
        // `gtk_widget_is_focus` asks which widget holds the focus within its own window. It does
        // not need that window to be the active one on the desktop, which a test could not count
        // on.
        EXPECT_TRUE(gtk_widget_is_focus(GTK_WIDGET(child)));
        s.views.focus_page_on_main("main");
        EXPECT_TRUE(gtk_widget_is_focus(GTK_WIDGET(s.page)));
        s.views.focus_page_on_main("settings");  // no such window: nothing happens
    });
}

// Destroys the native window without going through the views' own close, so they have to notice
// the loss themselves. The checks follow directly, with no turn of the main loop in between.
TEST_F(ChildViewsTest, ViewsOfADestroyedWindowAreGoneAndCallsOnThemFailCleanly) {
    run([&](Scene& s) {
        ASSERT_NE(open(s.views, {.label = "browser-a", .bounds = {0, 0, 100, 100}}), nullptr);
        gtk_widget_destroy(GTK_WIDGET(gtk::native_window(s.window)));
        EXPECT_FALSE(s.views.exists_on_main("browser-a"));
        EXPECT_TRUE(s.views.labels_on_main().empty());
        EXPECT_EQ(gtk::child_webview_widget_on_main(s.views, "browser-a"), nullptr);
        const auto load = s.views.load_on_main("browser-a", "http://127.0.0.1/");
        ASSERT_FALSE(load.has_value());
        EXPECT_EQ(load.error(), "no web view labelled `browser-a`");
        const auto reopened = s.views.create_on_main({.label = "browser-a", .window_label = "main"});
        ASSERT_FALSE(reopened.has_value());
        // The message names the window and not the label, so the window's label was dropped along
        // with the views.
        EXPECT_EQ(reopened.error(), "no window labelled `main`");
    });
}

// Probes the application page first and then a site's page with the same kind of script, and tries
// the application scheme both as a navigation and as a fetch from the site.
TEST_F(ChildViewsTest, APageInAViewReachesNeitherTheBridgeNorTheApplicationScheme) {
    support::LoopbackHttpServer server(
        std::map<std::string, std::string>{{"/page", "<!doctype html><title>site</title><p>site</p>"}});
    run([&](Scene& s) {
        // What the application page has, so that its absence below means something.
        const auto app_bridge = support::call_js(s.page, "return typeof window.__CASEMENT__;");
        ASSERT_TRUE(app_bridge.has_value());
        // `call_js` answers with JSON text, so a JavaScript string arrives with its quotes:
        // `"undefined"` and not `undefined`.
        EXPECT_NE(*app_bridge, "\"undefined\"");

        WebKitWebView* child = open(s.views, {.label = "browser-a", .bounds = {0, 0, 300, 200}});
        ASSERT_NE(child, nullptr);
        ASSERT_TRUE(load(s.views, "browser-a", server.url("/page")));
        // The `&&` chain stops at the first missing object instead of throwing, and `!!` turns the
        // outcome into a real `false`. A bare `undefined` would be dropped from the JSON object
        // and the comparison would fail.
        const auto seen = support::call_js(child, R"(return {
            bridge: typeof window.__CASEMENT__,
            handler: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.casement),
        };)");
        ASSERT_TRUE(seen.has_value()) << seen.error();
        EXPECT_EQ(nlohmann::json::parse(*seen), (nlohmann::json{{"bridge", "undefined"}, {"handler", false}}));

        // The application scheme does not exist in a view's engine: the load fails. (The view is
        // not asked for its content then, since a script sent while the engine replaces the failed
        // page may never be answered.)
        bool failed = false;
        // The handler writes to a local variable through its user data, so it is disconnected as
        // soon as the load is over. Returning FALSE leaves WebKit's own treatment of the failure
        // in place.
        const gulong on_failure = g_signal_connect(
            child, "load-failed",
            G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer flag) -> gboolean {
                *static_cast<bool*>(flag) = true;
                return FALSE;
            }),
            &failed);
        // `load` is expected to succeed even here: it reports that the load came to an end, not
        // that it worked. The failure itself is seen only through the signal.
        ASSERT_TRUE(load(s.views, "browser-a", "casement://localhost/index.html"));
        g_signal_handler_disconnect(child, on_failure);
        EXPECT_TRUE(failed);
        const gchar* title = webkit_web_view_get_title(child);
        // The title may be null, and a `std::string` must not be built from a null pointer.
        EXPECT_NE(std::string(title != nullptr ? title : ""), "app");
        // Nor can the site fetch it.
        ASSERT_TRUE(load(s.views, "browser-a", server.url("/page")));
        // A refused fetch rejects its promise. The `catch` turns that into an ordinary return
        // value, so a script error cannot pass for a refusal.
        const auto fetched = support::call_js(
            child, "try { await fetch('casement://localhost/index.html'); return 'fetched'; } "
                   "catch (e) { return 'refused'; }");
        ASSERT_TRUE(fetched.has_value()) << fetched.error();
        EXPECT_EQ(*fetched, "\"refused\"");
    });
}

// Writes data through one view, then opens a view of each kind on the same URL and compares what
// it reads. Since the origin is the same throughout, only the store can account for a difference.
TEST_F(ChildViewsTest, EachStoreKeepsItsOwnSiteDataAndPrivateViewsShareWithNone) {
    support::LoopbackHttpServer server(std::map<std::string, std::string>{{"/page", "<!doctype html><title>site</title>"}});
    run([&](Scene& s) {
        const std::string url = server.url("/page");
        const StoreIdentifier shared_store = store_named("xgklbkoxdy-jgrat");
        const StoreIdentifier other_store = store_named("another-profile!");
        WebKitWebView* first =
            open(s.views, {.label = "browser-first", .store = shared_store, .bounds = {0, 0, 100, 100}});
        ASSERT_TRUE(load(s.views, "browser-first", url));
        // `max-age` makes this a persistent cookie. A session cookie would not be written to disk,
        // and the check for the cookie file further down depends on that.
        const auto stored = support::call_js(first, R"(
            document.cookie = 'who=shared; max-age=3600; path=/';
            localStorage.setItem('who', 'shared');
            return document.cookie;)");
        ASSERT_TRUE(stored.has_value()) << stored.error();
        ASSERT_EQ(*stored, "\"who=shared\"");

        // What a view of each kind sees of the first view's data.
        constexpr const char* kRead =
            "return { cookie: document.cookie, storage: localStorage.getItem('who') };";
        // Opens a new view under the label, loads the page and returns what its script reads. The
        // view stays open, and later steps look some of them up by label. It returns a value, so
        // it uses EXPECT, as ASSERT needs a void function; a failed read yields a null JSON value
        // that equals neither expected object.
        const auto seen_by = [&](const std::string& label, std::optional<StoreIdentifier> store) {
            WebKitWebView* view = open(s.views, {.label = label, .store = store, .bounds = {0, 0, 100, 100}});
            EXPECT_TRUE(load(s.views, label, url)) << label;
            const auto seen = support::call_js(view, kRead);
            EXPECT_TRUE(seen.has_value()) << label << ": " << seen.error();
            return seen ? nlohmann::json::parse(*seen) : nlohmann::json();
        };
        // What a page sees with no data: `document.cookie` is an empty string, while `getItem`
        // gives null for a missing key.
        const nlohmann::json nothing = {{"cookie", ""}, {"storage", nullptr}};
        EXPECT_EQ(seen_by("browser-second", shared_store),
                  (nlohmann::json{{"cookie", "who=shared"}, {"storage", "shared"}}));
        EXPECT_EQ(seen_by("browser-other", other_store), nothing);
        EXPECT_EQ(seen_by("browser-private", std::nullopt), nothing);

        // What a private view stores stays out of the stores, and out of the other private views.
        WebKitWebView* hidden = gtk::child_webview_widget_on_main(s.views, "browser-private");
        ASSERT_TRUE(support::call_js(hidden, "document.cookie = 'secret=1; path=/'; "
                                             "localStorage.setItem('who', 'secret'); return 0;")
                        .has_value());
        // The first private view is still open and holds its secret at this point, so this
        // compares two private views alive at the same time.
        EXPECT_EQ(seen_by("browser-private-too", std::nullopt), nothing);
        const auto after = support::call_js(gtk::child_webview_widget_on_main(s.views, "browser-second"),
                                            "return document.cookie;");
        ASSERT_TRUE(after.has_value());
        // Compares the whole cookie string, so a `secret=1` that leaked into the shared store
        // would show up beside `who=shared`.
        EXPECT_EQ(*after, "\"who=shared\"");

        // Each store has a folder named after its bytes, with its cookie jar on disk; the private
        // views leave none.
        const auto shared_folder = stores_folder() / "78676b6c626b6f7864792d6a67726174";
        // WebKit writes its cookie file in its own time, so the test waits for it to appear.
        EXPECT_TRUE(support::run_until([&] { return std::filesystem::exists(shared_folder / "cookies.sqlite"); },
                                       std::chrono::seconds(5)));
        std::vector<std::string> folders;
        for (const auto& entry : std::filesystem::directory_iterator(stores_folder())) {
            folders.push_back(entry.path().filename().string());
        }
        // A directory iterator gives no fixed order, so the names are sorted before the
        // comparison.
        std::ranges::sort(folders);
        // Two bytes of hex digits per character: `another-profile!` starts with 61 for `a` and
        // ends with 21 for `!`. Five views were opened, but only two stores, so there must be
        // exactly two folders.
        EXPECT_EQ(folders, (std::vector<std::string>{"616e6f746865722d70726f66696c6521",
                                                     "78676b6c626b6f7864792d6a67726174"}));
    });
}

// Follows one view through allowed, denied and framed navigations, with each hook appending to its
// own list. The lists then show both what was reported and in what order.
TEST_F(ChildViewsTest, HooksSeeNavigationsTitlesAndLoadsAndADenialStopsTheNavigation) {
    support::LoopbackHttpServer server({
        {"/start", "<!doctype html><title>First</title><p>start</p>"},
        {"/blocked", "<!doctype html><title>Blocked</title>"},
        {"/next", "<!doctype html><title>Next</title><iframe src=\"/frame\"></iframe>"},
        {"/frame", "<!doctype html><p>frame</p>"},
    });
    run([&](Scene& s) {
        std::vector<std::string> asked;
        std::vector<std::string> titles;
        std::vector<std::pair<LoadPhase, std::string>> loads;
        std::vector<std::string> urls;
        WebKitWebView* child = open(
            s.views,
            {.label = "browser-a",
             .user_agent = "KestrovaTestAgent/1.0",
             .top_frame_scripts = {"window.__early = document.documentElement.innerHTML.length;"},
             .bounds = {0, 0, 300, 200},
             .hooks = {.navigation =
                           [&](const std::string& url) {
                               // The URL is recorded before the verdict, so denied navigations
                               // count in `asked` too. The waits on its size below rely on this.
                               asked.push_back(url);
                               return url.ends_with("/blocked") ? NavigationVerdict::deny : NavigationVerdict::allow;
                           },
                       .title_changed = [&](const std::string& title) { titles.push_back(title); },
                       .load_changed = [&](LoadPhase phase, const std::string& url) { loads.emplace_back(phase, url); },
                       .url_changed = [&](const std::string& url) { urls.push_back(url); }}});
        ASSERT_NE(child, nullptr);
        const std::string start = server.url("/start");
        ASSERT_TRUE(load(s.views, "browser-a", start));
        EXPECT_EQ(asked, std::vector<std::string>{start});
        // The title arrives on its own, possibly after the load has finished.
        ASSERT_TRUE(support::run_until([&] { return !titles.empty(); }));
        EXPECT_EQ(titles, std::vector<std::string>{"First"});
        // Exactly one start and one finish are reported for a plain load, both with the page's
        // URL.
        EXPECT_EQ(loads, (std::vector<std::pair<LoadPhase, std::string>>{{LoadPhase::started, start},
                                                                          {LoadPhase::finished, start}}));
        EXPECT_EQ(urls, std::vector<std::string>{start});
        EXPECT_EQ(s.views.url_on_main("browser-a").value_or(""), start);

        const auto page = support::call_js(child, "return [navigator.userAgent, window.__early];");
        ASSERT_TRUE(page.has_value()) << page.error();
        // The length 0 shows when the script ran: the root element existed but nothing had been
        // parsed into it yet. Run any later, it would have counted the head and the title.
        EXPECT_EQ(nlohmann::json::parse(*page), (nlohmann::json{"KestrovaTestAgent/1.0", 0}));

        // A navigation the page starts, then one the program starts: both denied.
        ASSERT_TRUE(s.views.evaluate_on_main("browser-a", "location.href = '/blocked';").has_value());
        // Waiting for each request before making the next one fixes the order of `asked`, so the
        // positions checked below are certain.
        ASSERT_TRUE(support::run_until([&] { return asked.size() == 2; }, std::chrono::seconds(5)));
        ASSERT_TRUE(s.views.load_on_main("browser-a", server.url("/blocked")).has_value());
        ASSERT_TRUE(support::run_until([&] { return asked.size() == 3; }, std::chrono::seconds(5)));
        // Then an allowed one, which only finishes after the denied ones were dropped.
        ASSERT_TRUE(s.views.evaluate_on_main("browser-a", "location.href = '/next';").has_value());
        ASSERT_TRUE(support::run_until([&] { return !titles.empty() && titles.back() == "Next"; }));
        EXPECT_EQ(std::ranges::count(titles, std::string("Blocked")), 0);
        EXPECT_EQ(asked.at(1), server.url("/blocked"));
        // The engine does not tell frames apart: a frame's navigation is asked about too.
        ASSERT_TRUE(support::run_until([&] { return asked.size() == 5; }, std::chrono::seconds(5)));
        EXPECT_EQ(asked.at(3), server.url("/next"));
        EXPECT_EQ(asked.at(4), server.url("/frame"));

        // Forgets the earlier titles, so that the list can be compared as a whole with the one the
        // script is about to set.
        titles.clear();
        // The outer optional tells "no answer yet" from an answer that is an error, which is why
        // the value is unwrapped twice below.
        std::optional<base::Result<std::string>> result;
        // The script's last expression is its result. The parentheses make `{ n: 1 }` an object
        // literal; without them it would parse as a block.
        ASSERT_TRUE(s.views
                        .evaluate_json_on_main("browser-a", "document.title = 'Renamed'; ({ n: 1 })",
                                               [&](base::Result<std::string> json) { result = std::move(json); })
                        .has_value());
        ASSERT_TRUE(support::run_until([&] { return result.has_value(); }));
        ASSERT_TRUE(result->has_value()) << result->error();
        EXPECT_EQ(**result, R"({"n":1})");
        // The title change and the script's answer arrive separately, so having the answer does
        // not mean the hook has already run.
        ASSERT_TRUE(support::run_until([&] { return !titles.empty(); }));
        EXPECT_EQ(titles, std::vector<std::string>{"Renamed"});
    });
}

}  // namespace
}  // namespace shell
