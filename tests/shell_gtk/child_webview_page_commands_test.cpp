// What the program asks of a child web view's page beyond loading it, under a real WebKitGTK
// and a loopback HTTP server: new-window requests, zoom, reload from the origin, printing, and
// the removal of a store's site data.

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/child_webview.h"
#include "shell/gtk/child_webview_widget.h"
#include "shell_gtk/child_views_scene.h"
#include "support/gtk_harness.h"
#include "support/loopback_http.h"
#include "support/open_dialogs.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTROVA_LEAK_CHECKED 1
#endif
#endif

namespace shell {
namespace {

using test_scene::ChildViewsTest;
using test_scene::store_named;
using support::open_dialogs;

support::LoopbackResponse html(std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
    headers.emplace_back("Content-Type", "text/html");
    return {.status = 200, .reason = "OK", .headers = std::move(headers), .body = std::move(body)};
}

std::vector<std::string> targets(const support::ScriptedHttpServer& server) {
    std::vector<std::string> seen;
    for (const auto& request : server.requests()) {
        if (request.target != "/favicon.ico") {
            seen.push_back(request.target);
        }
    }
    return seen;
}

int toplevel_windows() {
    GList* windows = gtk_window_list_toplevels();
    const int count = static_cast<int>(g_list_length(windows));
    g_list_free(windows);
    return count;
}

TEST_F(ChildViewsTest, ANewWindowRequestIsReportedAndOpensNothing) {
    support::ScriptedHttpServer server;
    server.respond("/opener", html(R"(<!doctype html><title>opener</title>
        <a id="link" target="_blank" href="/from-link">link</a>)"));
    run([&](Scene& s) {
        std::vector<std::string> asked;
        ASSERT_NE(open(s.views, {.label = "browser-a",
                                 .bounds = {0, 0, 300, 200},
                                 .hooks = {.new_window = [&](const std::string& url) { asked.push_back(url); }}}),
                  nullptr);
        ASSERT_TRUE(load(s.views, "browser-a", server.base_url() + "/opener"));
        const int windows = toplevel_windows();

        const struct {
            const char* script;
            std::string reported;
        } cases[] = {
            {"document.getElementById('link').click();", server.base_url() + "/from-link"},
            {"window.open('/from-script');", server.base_url() + "/from-script"},
            {"window.open('mailto:someone@example.com');", "mailto:someone@example.com"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.script);
            asked.clear();
            ASSERT_TRUE(s.views.evaluate_on_main("browser-a", c.script));
            ASSERT_TRUE(support::run_until([&] { return !asked.empty(); }));
            EXPECT_EQ(asked, std::vector<std::string>{c.reported});
        }
        // Nothing was opened or fetched for them (the server drops a silent connection after a
        // second, so a request queued behind one would show by now), and the page stays.
        support::run_until([] { return false; }, std::chrono::milliseconds(1500));
        EXPECT_EQ(toplevel_windows(), windows);
        EXPECT_EQ(s.views.labels_on_main(), std::vector<std::string>{"browser-a"});
        EXPECT_EQ(s.views.url_on_main("browser-a").value_or(""), server.base_url() + "/opener");
        EXPECT_EQ(targets(server), std::vector<std::string>{"/opener"});
    });
}

TEST_F(ChildViewsTest, ZoomScalesThePageAndRefusesNonsense) {
    support::ScriptedHttpServer server;
    server.respond("/page", html("<!doctype html><title>page</title>"));
    run([&](Scene& s) {
        WebKitWebView* view = open(s.views, {.label = "browser-a", .bounds = {0, 0, 400, 200}});
        ASSERT_TRUE(load(s.views, "browser-a", server.base_url() + "/page"));
        ASSERT_TRUE(support::wait_for_js(view, "window.innerWidth === 400"));

        ASSERT_TRUE(s.views.set_zoom_on_main("browser-a", 2.0).has_value());
        EXPECT_EQ(webkit_web_view_get_zoom_level(view), 2.0);
        // The page lays out in larger CSS pixels: half as many across.
        EXPECT_TRUE(support::wait_for_js(view, "window.innerWidth === 200"));
        ASSERT_TRUE(s.views.set_zoom_on_main("browser-a", 0.5).has_value());
        EXPECT_TRUE(support::wait_for_js(view, "window.innerWidth === 800"));

        for (const double zoom : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
            const auto refused = s.views.set_zoom_on_main("browser-a", zoom);
            ASSERT_FALSE(refused.has_value()) << zoom;
            EXPECT_EQ(refused.error(), "the zoom of a web view must be a positive finite number");
        }
        EXPECT_EQ(webkit_web_view_get_zoom_level(view), 0.5);
    });
}

TEST_F(ChildViewsTest, AReloadFromTheOriginFetchesWhatTheCacheWouldServe) {
    support::ScriptedHttpServer server;
    const std::string page = "<!doctype html><title>page</title><script src=\"/script.js\"></script>";
    server.respond("/first", html(page));
    server.respond("/second", html(page));
    server.respond("/script.js", {.status = 200,
                                  .reason = "OK",
                                  .headers = {{"Content-Type", "text/javascript"},
                                              {"ETag", "\"v1\""},
                                              {"Cache-Control", "max-age=3600"}},
                                  .body = "window.scriptRan = true;"});
    run([&](Scene& s) {
        WebKitWebView* view = open(s.views, {.label = "browser-a", .store = store_named("reload-test-data"),
                                             .bounds = {0, 0, 300, 200}});
        ASSERT_TRUE(load(s.views, "browser-a", server.base_url() + "/first"));
        // The next page's script comes from the cache...
        ASSERT_TRUE(load(s.views, "browser-a", server.base_url() + "/second"));
        ASSERT_TRUE(support::wait_for_js(view, "window.scriptRan === true"));
        EXPECT_EQ(targets(server), (std::vector<std::string>{"/first", "/script.js", "/second"}));

        // ...which a reload from the origin passes by: no cached copy is offered to the server.
        ASSERT_TRUE(support::load_and_wait(
            view, [&] { ASSERT_TRUE(s.views.reload_from_origin_on_main("browser-a").has_value()); }));
        ASSERT_TRUE(support::wait_for_js(view, "window.scriptRan === true"));
        const auto requests = server.requests();
        EXPECT_EQ(targets(server), (std::vector<std::string>{"/first", "/script.js", "/second", "/second", "/script.js"}));
        for (std::size_t i = 3; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].header("If-None-Match"), std::nullopt) << requests[i].target;
        }
    });
}

TEST_F(ChildViewsTest, PrintingAnswersAtOnceThenOpensTheDialogForAViewStillOpen) {
#ifdef KESTROVA_LEAK_CHECKED
    // GTK's print dialog keeps a block of its print backend for the life of the process, from a
    // thread of its own and only through GLib's allocator, so the leak checker cannot tell it
    // from a leak of ours. The test runs in the builds without the leak checker.
    GTEST_SKIP() << "GTK's print dialog keeps memory the leak checker reports";
#endif
#undef KESTROVA_LEAK_CHECKED
    support::ScriptedHttpServer server;
    server.respond("/page", html("<!doctype html><title>page</title><p>printable</p>"));
    run([&](Scene& s) {
        // Only the print-to-file backend: the CUPS one would reach for the system's printers
        // and the user's keyring.
        g_object_set(gtk_settings_get_default(), "gtk-print-backends", "file", nullptr);
        for (const char* label : {"browser-a", "browser-b"}) {
            ASSERT_NE(open(s.views, {.label = label, .bounds = {0, 0, 300, 200}}), nullptr);
            ASSERT_TRUE(load(s.views, label, server.base_url() + "/page"));
        }
        // A view closed before the dialog's turn gets none.
        ASSERT_TRUE(s.views.print_on_main("browser-b").has_value());
        ASSERT_TRUE(s.views.close_on_main("browser-b").has_value());

        ASSERT_TRUE(s.views.print_on_main("browser-a").has_value());
        EXPECT_TRUE(open_dialogs().empty());
        // The dialog runs a loop of its own; a timer inside it sees the dialog and cancels it.
        std::vector<std::string> titles;
        {
            const support::DialogWatch watch;
            const bool shown = support::run_until([&] { return !watch.titles().empty(); });
            support::run_until([] { return false; }, std::chrono::milliseconds(500));
            titles = watch.titles();
            ASSERT_TRUE(shown);
        }
        EXPECT_EQ(titles.size(), 1u);
        EXPECT_TRUE(open_dialogs().empty());
        EXPECT_TRUE(s.views.exists_on_main("browser-a"));
    });
}

TEST_F(ChildViewsTest, RemovingAStoresDataEmptiesThatStoreOnlyAndCallsDoneOnce) {
    support::ScriptedHttpServer server;
    server.respond("/page", html("<!doctype html><title>page</title>"));
    run([&](Scene& s) {
        const std::string url = server.base_url() + "/page";
        const StoreIdentifier wiped = store_named("wiped-store-0001");
        const StoreIdentifier kept = store_named("kept-store-00001");
        constexpr const char* kStore = R"(
            document.cookie = 'who=here; max-age=3600; path=/';
            localStorage.setItem('who', 'here');
            return 0;)";
        constexpr const char* kRead = "return { cookie: document.cookie, storage: localStorage.getItem('who') };";
        const nlohmann::json full = {{"cookie", "who=here"}, {"storage", "here"}};
        const nlohmann::json empty = {{"cookie", ""}, {"storage", nullptr}};
        const auto read_after_load = [&](const std::string& label) {
            EXPECT_TRUE(load(s.views, label, url));
            const auto seen = support::call_js(gtk::child_webview_widget_on_main(s.views, label), kRead);
            EXPECT_TRUE(seen.has_value()) << seen.error();
            return seen ? nlohmann::json::parse(*seen) : nlohmann::json();
        };
        for (const auto& [label, store] : {std::pair{"browser-wiped", wiped}, std::pair{"browser-kept", kept}}) {
            WebKitWebView* view = open(s.views, {.label = label, .store = store, .bounds = {0, 0, 100, 100}});
            ASSERT_TRUE(load(s.views, label, url));
            ASSERT_TRUE(support::call_js(view, kStore).has_value());
        }

        // Off the main thread nothing is removed, and `done` runs at once.
        bool done_off_main = false;
        std::thread([&] { s.views.remove_store_data_on_main(wiped, [&] { done_off_main = true; }); }).join();
        EXPECT_TRUE(done_off_main);
        EXPECT_EQ(read_after_load("browser-wiped"), full);

        int done = 0;
        s.views.remove_store_data_on_main(wiped, [&] { ++done; });
        ASSERT_TRUE(support::run_until([&] { return done > 0; }));
        EXPECT_EQ(read_after_load("browser-wiped"), empty);
        EXPECT_EQ(read_after_load("browser-kept"), full);
        EXPECT_EQ(done, 1);

        // A store no view has opened yet can be emptied too.
        int unopened = 0;
        s.views.remove_store_data_on_main(store_named("never-opened-000"), [&] { ++unopened; });
        ASSERT_TRUE(support::run_until([&] { return unopened > 0; }));
        support::run_until([] { return false; }, std::chrono::milliseconds(200));
        EXPECT_EQ(unopened, 1);
        EXPECT_EQ(done, 1);
    });
}

}  // namespace
}  // namespace shell
