// The sites the shared browser profile keeps data for, listed and cleared under a real GTK and
// WebKitGTK: pages from a loopback HTTP server, reached under two host names ("127.0.0.1" and
// "localhost"), store cookies and local storage; cookies of other domains go into the store
// directly. The commands start on the main thread, the test's, which drives the loop until they
// answer.

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/browser_commands.h"
#include "browser/browser_label.h"
#include "browser/browser_views.h"
#include "browser/site_data_commands.h"
#include "shell/application.h"
#include "shell/gtk/child_webview_widget.h"
#include "shell/gtk/window_core.h"
#include "shell/gtk/store_data.h"
#include "shell/command_table.h"
#include "support/answer_log.h"
#include "browser_gtk/answer_of.h"
#include "support/application_harness.h"
#include "support/gtk_harness.h"
#include "support/loopback_http.h"
#include "support/main_window_pages.h"
#include "support/temp_dir.h"

namespace browser_profile {
namespace {

using namespace std::chrono_literals;

using browser::test::answer_of;

// The page a site's visit leaves data with: two cookies of the host, one item of local storage.
constexpr const char* kStoringPage =
    "<!doctype html><title>loading</title><script>"
    "document.cookie = 'one=1; path=/'; document.cookie = 'two=2; path=/';"
    "localStorage.setItem('kept', location.hostname);"
    "document.title = 'ready';"
    "</script>";

class SiteDataTest : public ::testing::Test {
protected:
    struct Scene {
        std::shared_ptr<browser::BrowserViews> browser;
        const support::ScriptedHttpServer* server = nullptr;
        // The main window's page, which calls the browser's commands through its bridge.
        WebKitWebView* page = nullptr;

        // Opens `id` on the storing page under `host` and waits until it has run.
        bool visit(const std::string& id, const std::string& host, bool private_view = false) {
            const std::string port = server->base_url().substr(server->base_url().rfind(':'));
            const std::string url = "http://" + host + port + "/store";
            if (!browser::browser_open(*browser, nullptr,
                                       {.id = id, .url = url, .bounds = {0, 0, 200, 200}, .private_view = private_view})) {
                return false;
            }
            WebKitWebView* view = widget(id);
            // A new web process per view: under a sanitizer and a busy machine the first load
            // takes a while.
            return view != nullptr && support::run_until(
                                          [&] {
                                              const auto ready = support::call_js(view, "return document.title;");
                                              return ready && *ready == "\"ready\"";
                                          },
                                          60s);
        }
        WebKitWebView* widget(const std::string& id) const {
            auto label = browser::label_for(id);
            shell::ChildWebViews* views = browser->existing_views_on_main();
            return label && views != nullptr ? shell::gtk::child_webview_widget_on_main(*views, *label) : nullptr;
        }
        // Puts a cookie straight into the store of the view `id`.
        bool add_cookie(const std::string& id, const char* name, const char* domain) {
            WebKitWebView* view = widget(id);
            if (view == nullptr) {
                return false;
            }
            WebKitCookieManager* cookies =
                webkit_website_data_manager_get_cookie_manager(webkit_web_view_get_website_data_manager(view));
            SoupCookie* cookie = soup_cookie_new(name, "v", domain, "/", 3600);
            bool added = false;
            webkit_cookie_manager_add_cookie(
                cookies, cookie, nullptr,
                +[](GObject* source, GAsyncResult* result, gpointer flag) {
                    *static_cast<bool*>(flag) =
                        webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr) != FALSE;
                },
                &added);
            soup_cookie_free(cookie);
            return support::pump_until([&] { return added; }, 10s);
        }
        std::string list() {
            auto rows = answer_of<std::vector<SiteDataRecord>>(
                [&](SiteDataDone<std::vector<SiteDataRecord>> done) { browser_site_data_list(browser, std::move(done)); });
            if (!rows) {
                ADD_FAILURE() << rows.error();
                return "";
            }
            nlohmann::ordered_json json = nlohmann::ordered_json::array();
            for (const auto& row : *rows) {
                json.push_back(row);
            }
            return json.dump();
        }
        base::Status clear(const std::vector<std::string>& sites) {
            return answer_of<void>(
                [&](SiteDataDone<void> done) { browser_site_data_clear(browser, sites, std::move(done)); });
        }
        // Calls `command` from the main window's page and waits for its answer, as long as the
        // command itself may take: {"ok":value} or {"error":message}.
        std::string page_call(const std::string& command, const std::string& arguments) {
            const auto started = support::call_js(
                page, "window.__answer = null; window.__CASEMENT__.invoke('" + command + "', " + arguments +
                          ").then((v) => { window.__answer = {ok: v}; }, (e) => { window.__answer = {error: String(e)}; });"
                          " return 1;");
            if (!started) {
                return started.error();
            }
            std::string answer;
            support::run_until(
                [&] {
                    const auto now = support::call_js(page, "return window.__answer;");
                    answer = now.value_or("null");
                    return answer != "null";
                },
                60s);
            return answer;
        }
        // The sites listed once the engine has written the disk-cache record of a visit to
        // `host` made now: it writes its records one at a time in the order it received them, so
        // every record it held for an earlier load is written too.
        std::vector<std::string> sites_after_cache_writes(const std::string& id, const std::string& host);
    };

    enum class Window { main, absent };

    void run(const std::function<void(Scene&)>& body, Window main_window = Window::main) {
        auto created = shell::Application::create({support::unique_identifier("sitedata"), {"kestrova"}});
        ASSERT_TRUE(created.has_value()) << created.error();
        std::unique_ptr<shell::Application> app = std::move(*created);
        support::RunWatchdog watchdog;
        const int status = app->run(
            [&](shell::Application& running) -> base::Status {
                watchdog.arm(running, "the site data scene", 180);
                // The browser's rows, as the program composes them, answer the page.
                const auto commands = std::make_shared<shell::commands::CommandTable>();
                std::optional<support::MainWindowPages> window;
                if (main_window == Window::main) {
                    auto opened = support::open_main_window_pages(running, 800, 600, commands);
                    if (!opened) {
                        ADD_FAILURE() << opened.error();
                        running.exit(1);
                        return {};
                    }
                    window.emplace(std::move(*opened));
                }
                Scene scene{std::make_shared<browser::BrowserViews>(
                                running, browser::BrowserViewsOptions{.data_directory = profiles_.path()}),
                            &server_, window ? WEBKIT_WEB_VIEW(shell::gtk::content(window->window)) : nullptr};
                commands->add(browser::browser_command_rows({.views = scene.browser}));
                body(scene);
                // The rows hold the views too, also in tasks that have just answered: the views
                // must go on this thread, so the scene waits until it holds them alone.
                *commands = shell::commands::CommandTable();
                EXPECT_TRUE(support::pump_until([&] { return scene.browser.use_count() == 1; }, 30s));
                scene.browser.reset();  // the views go while the loop still runs
                if (window) {
                    window->pages.reset();
                }
                running.exit(0);
                return {};
            },
            {});
        EXPECT_EQ(status, 0);
    }

    SiteDataTest() { server_.respond("/store", support::html_response(kStoringPage)); }

    support::TempDir profiles_;
    support::ScriptedHttpServer server_;
};

// Every kind of data WebKitGTK knows has a name of its own, in the order of the engine's bits;
// a kind the engine adds later would show here as missing.
TEST(WebsiteDataTypeNames, EveryKindHasItsOwnName) {
    const auto all = shell::gtk::website_data_type_names(WEBKIT_WEBSITE_DATA_ALL);
    std::vector<std::string> one_by_one;
    for (unsigned bit = 1; (bit & WEBKIT_WEBSITE_DATA_ALL) != 0; bit <<= 1) {
        const auto names = shell::gtk::website_data_type_names(static_cast<WebKitWebsiteDataTypes>(bit));
        ASSERT_EQ(names.size(), 1u) << "bit " << bit;
        EXPECT_TRUE(names.front().starts_with("WKWebsiteDataType")) << names.front();
        one_by_one.push_back(names.front());
    }
    EXPECT_EQ(all, one_by_one);
    auto distinct = all;
    std::ranges::sort(distinct);
    EXPECT_EQ(std::ranges::unique(distinct).begin(), distinct.end());
    EXPECT_EQ(shell::gtk::website_data_type_names(
                  static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_COOKIES | WEBKIT_WEBSITE_DATA_LOCAL_STORAGE)),
              (std::vector<std::string>{"WKWebsiteDataTypeLocalStorage", "WKWebsiteDataTypeCookies"}));
}

struct Row {
    std::string site;
    std::vector<std::string> types;
    std::uint64_t cookies = 0;
};

std::vector<Row> rows_of(const std::string& listed) {
    std::vector<Row> rows;
    for (const auto& row : nlohmann::json::parse(listed.empty() ? "[]" : listed)) {
        rows.push_back({row.at("site"), row.at("types"), row.at("cookies")});
    }
    return rows;
}

std::vector<std::string> sites_of(const std::string& listed) {
    std::vector<std::string> sites;
    for (const auto& row : rows_of(listed)) {
        sites.push_back(row.site);
    }
    return sites;
}

bool holds(const std::vector<std::string>& types, std::string_view type) {
    return std::ranges::find(types, type) != types.end();
}

std::vector<std::string> SiteDataTest::Scene::sites_after_cache_writes(const std::string& id, const std::string& host) {
    if (!visit(id, host)) {
        ADD_FAILURE() << "the visit to " << host << " did not load";
        return {};
    }
    std::string listed;
    const bool written = support::pump_until(
        [&] {
            listed = list();
            const auto rows = rows_of(listed);
            return std::ranges::any_of(rows, [&](const Row& row) {
                return row.site == host && holds(row.types, "WKWebsiteDataTypeDiskCache");
            });
        },
        30s);
    EXPECT_TRUE(written) << listed;
    return sites_of(listed);
}

// Two sites visited, cookies of three domains of which one lies under another, and a private
// view that stores data of its own: the list shows the shared profile's sites in byte order,
// each with its cookies, and nothing of the private view.
TEST_F(SiteDataTest, ListsTheSharedProfilesSitesWithTheirCookies) {
    run([&](Scene& s) {
        EXPECT_EQ(s.list(), "[]");
        ASSERT_TRUE(s.visit("a", "127.0.0.1"));
        ASSERT_TRUE(s.visit("b", "localhost"));
        ASSERT_TRUE(s.add_cookie("a", "domain", ".example.com"));
        ASSERT_TRUE(s.add_cookie("a", "host", "a.example.com"));
        ASSERT_TRUE(s.add_cookie("b", "other", "other.example"));
        ASSERT_TRUE(s.visit("private", "127.0.0.1", true));
        ASSERT_TRUE(s.add_cookie("private", "secret", "private.test"));

        const auto rows = rows_of(s.list());
        ASSERT_EQ(rows.size(), 4u) << s.list();
        const struct {
            const char* site;
            std::uint64_t cookies;
        } expected[] = {{"127.0.0.1", 2}, {"example.com", 2}, {"localhost", 2}, {"other.example", 1}};
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].site, expected[i].site);
            EXPECT_EQ(rows[i].cookies, expected[i].cookies) << rows[i].site;
            EXPECT_TRUE(holds(rows[i].types, "WKWebsiteDataTypeCookies")) << rows[i].site;
        }
        for (const auto& visited : {rows[0], rows[2]}) {
            // Kinds come in the engine's fixed order: local storage before cookies.
            const auto storage = std::ranges::find(visited.types, "WKWebsiteDataTypeLocalStorage");
            ASSERT_NE(storage, visited.types.end()) << visited.site;
            EXPECT_LT(storage, std::ranges::find(visited.types, "WKWebsiteDataTypeCookies")) << visited.site;
        }
        EXPECT_EQ(rows[1].types, std::vector<std::string>{"WKWebsiteDataTypeCookies"});
    });
}

// A clear of some sites (as the page may spell them) takes those sites' records and cookies,
// and the record a site lies under; the other sites keep theirs, local storage included.
TEST_F(SiteDataTest, ClearingSitesTakesTheirDataAndKeepsTheOthers) {
    run([&](Scene& s) {
        ASSERT_TRUE(s.visit("a", "127.0.0.1"));
        ASSERT_TRUE(s.visit("b", "localhost"));
        ASSERT_TRUE(s.add_cookie("a", "domain", ".example.com"));
        ASSERT_TRUE(s.add_cookie("a", "other", "other.example"));
        ASSERT_EQ(sites_of(s.list()),
                  (std::vector<std::string>{"127.0.0.1", "example.com", "localhost", "other.example"}));

        const auto cleared = s.clear({" www.127.0.0.1 ", "Sub.Example.com"});
        ASSERT_TRUE(cleared) << cleared.error();
        const std::string left = s.list();
        EXPECT_EQ(sites_of(left), (std::vector<std::string>{"localhost", "other.example"}));
        const auto rows = rows_of(left);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].cookies, 2u);
        EXPECT_TRUE(holds(rows[0].types, "WKWebsiteDataTypeLocalStorage"));
        EXPECT_EQ(rows[1].cookies, 1u);
        const auto kept = support::call_js(s.widget("b"), "return localStorage.getItem('kept') + ' ' + document.cookie;");
        ASSERT_TRUE(kept) << kept.error();
        EXPECT_EQ(*kept, "\"localhost one=1; two=2\"");

        // A site the profile has no data for takes nothing.
        ASSERT_TRUE(s.clear({"nowhere.test"}));
        EXPECT_EQ(s.list(), left);
    });
}

TEST_F(SiteDataTest, AClearWithNoSiteLeftRemovesEverything) {
    run([&](Scene& s) {
        ASSERT_TRUE(s.visit("a", "127.0.0.1"));
        ASSERT_TRUE(s.visit("b", "localhost"));
        ASSERT_TRUE(s.add_cookie("a", "domain", ".example.com"));
        ASSERT_EQ(rows_of(s.list()).size(), 3u);

        const auto cleared = s.clear({"", "  ", "www.", "www.www."});
        ASSERT_TRUE(cleared) << cleared.error();
        EXPECT_EQ(s.list(), "[]");
    });
}

// With only a private view open, the cookies are read through the hidden helper view on the
// shared profile, which goes again once the command has succeeded.
TEST_F(SiteDataTest, WithOnlyPrivateViewsTheHelperViewReadsTheCookies) {
    run([&](Scene& s) {
        ASSERT_TRUE(s.visit("a", "localhost"));
        ASSERT_TRUE(browser::browser_close(*s.browser, "a"));
        // Another site, so that cookies read through this view would show.
        ASSERT_TRUE(s.visit("private", "127.0.0.1", true));

        const auto rows = rows_of(s.list());
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].site, "localhost");
        EXPECT_EQ(rows[0].cookies, 2u);
        support::pump_a_little();
        EXPECT_FALSE(s.browser->exists_on_main(browser::kHelperLabel));

        ASSERT_TRUE(s.clear({}));
        EXPECT_EQ(s.list(), "[]");
        support::pump_a_little();
        EXPECT_FALSE(s.browser->exists_on_main(browser::kHelperLabel));
        // Even a clear of everything leaves the private view's own cookies alone.
        const auto own = support::call_js(s.widget("private"), "return document.cookie;");
        ASSERT_TRUE(own) << own.error();
        EXPECT_EQ(*own, "\"one=1; two=2\"");
    });
}

// Without the main window no view can be had for the cookies: the list counts none, the clear
// fails and says why.
TEST_F(SiteDataTest, WithoutTheMainWindowTheCookieStepHasNoView) {
    run(
        [&](Scene& s) {
            EXPECT_EQ(s.list(), "[]");
            const auto cleared = s.clear({});
            ASSERT_FALSE(cleared);
            EXPECT_EQ(cleared.error(), "main window not found");
        },
        Window::absent);
}

// From the page, through its bridge to the browser's rows: a clear without its list is refused
// before anything runs.
TEST_F(SiteDataTest, ThePageCallsTheCommands) {
    run([&](Scene& s) {
        ASSERT_TRUE(s.visit("a", "localhost"));
        ASSERT_TRUE(support::wait_for_js(s.page, "window.__CASEMENT__"));
        // (The page's engine keeps no key order: the answers are compared as JSON.)
        const auto answer = [&](const char* command, const char* arguments) {
            return nlohmann::json::parse(s.page_call(command, arguments), nullptr, false);
        };
        const auto listed = answer("browser_site_data_list", "{}");
        ASSERT_TRUE(listed.contains("ok")) << listed;
        ASSERT_EQ(listed["ok"].size(), 1u) << listed;
        EXPECT_EQ(listed["ok"][0]["site"], "localhost");
        EXPECT_EQ(listed["ok"][0]["cookies"], 2);
        const auto refused = answer("browser_site_data_clear", "{}");
        EXPECT_TRUE(refused.value("error", "").starts_with(
            "invalid args `sites` for command `browser_site_data_clear`")) << refused;
        EXPECT_EQ(answer("browser_site_data_clear", "{sites: ['localhost']}"), nlohmann::json::parse(R"({"ok":null})"));
        EXPECT_EQ(answer("browser_site_data_list", "{}"), nlohmann::json::parse(R"({"ok":[]})"));
    });
}

// A clear right after a visit also takes the disk-cache record the engine writes a moment after
// the visit's page has loaded: nothing of the site is left once that write has happened, for a
// clear of the site and for a clear of everything alike.
TEST_F(SiteDataTest, AClearAlsoTakesWhatTheEngineWasStillWriting) {
    run([&](Scene& s) {
        ASSERT_TRUE(support::wait_for_js(s.page, "window.__CASEMENT__"));
        for (const char* sites : {"['localhost']", "[]"}) {
            ASSERT_TRUE(s.visit("a", "localhost"));
            ASSERT_TRUE(browser::browser_close(*s.browser, "a"));
            EXPECT_EQ(s.page_call("browser_site_data_clear", std::string("{sites: ") + sites + "}"), R"({"ok":null})");
            EXPECT_EQ(s.sites_after_cache_writes("marker", "127.0.0.1"), std::vector<std::string>{"127.0.0.1"})
                << "after a clear of " << sites;
            ASSERT_TRUE(browser::browser_close(*s.browser, "marker"));
        }
    });
}

}  // namespace
}  // namespace browser_profile
