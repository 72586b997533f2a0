// The main window keeps the application's private state to the application's own pages: the
// sidecar's launch secret and the bridge never reach a document of another origin, the
// interface's page keeps the current secret across reloads and new secrets, and a page the
// user leaves the interface for opens on the desktop instead of taking the interface's place.

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app/desktop_backend.h"
#include "app/main_window.h"
#include "app/setup.h"
#include "config/access_grants.h"
#include "config/app_config.h"
#include "shell/app_pages.h"
#include "shell/gtk/window_core.h"
#include "support/application_harness.h"
#include "support/gtk_harness.h"
#include "support/page_calls.h"
#include "support/user_input.h"
#include "support/window_checks.h"

namespace {

using support::call_js;
using support::run_until;
using support::view_of;
using support::wait_for_js;

constexpr const char* kSecretOf = "return String(window.__DRAVENMILL_HUB_LAUNCH_SECRET__);";
constexpr const char* kBridgeOf = "return typeof window.__CASEMENT__;";

// The interface's pages, with a way out of each kind. Buttons and links are tall enough to be
// clicked where the test aims.
std::map<std::string, std::string> interface_pages(const std::string& site) {
    const std::string index = R"html(<!doctype html><title>app</title>
<style>a, button { display: block; height: 30px; margin: 4px; }</style>
<a id="link" href=")html" + site + R"html(/elsewhere.html">elsewhere</a>
<a id="blank" target="_blank" href=")html" + site + R"html(/blank.html">new window</a>
<button id="open" onclick="window.open(')html" + site + R"html(/opened.html')">window.open</button>
<a id="mail" href="mailto:someone@example.com">mail</a>
<a id="custom" href="kestrova-unknown-scheme:whatever">custom scheme</a>
<form action=")html" + site + R"html(/search" method="get"><input type="hidden" name="q" value="kestrova"><button id="get">search</button></form>
<form action=")html" + site + R"html(/post" method="post"><input type="hidden" name="q" value="kestrova"><button id="post">send</button></form>
<a id="inside" href="second.html">second page</a>
<script>window.__stay = 'still the interface';</script>)html";
    return {
        {"/index.html", index},
        {"/second.html", "<!doctype html><title>second</title>"},
        // Leaves by itself once told to, from a timer of its own: no user gesture is involved.
        {"/leave.html", "<!doctype html><title>leave</title><script>window.__stay = 'still the interface';"
                        "setInterval(function () { if (window.__go) { window.__go = false; location.href = '" +
                            site + "/silent.html'; } }, 20);</script>"},
    };
}

// The addresses handed to the desktop, in order.
using Opened = std::vector<std::string>;

std::shared_ptr<shell::AppPages> make_pages(shell::Application& app, std::map<std::string, std::string> files,
                                            const std::shared_ptr<Opened>& opened) {
    auto pages = shell::AppPages::create_on_main(
        app, shell::AppPagesOptions{
                 .assets = std::make_shared<support::MemoryAssets>(std::move(files)),
                 .policy = support::test_page_policy(),
                 .access = std::make_shared<const shell::AccessControl>(config::make_access_control()),
                 .commands = {},
                 .data_directory = std::nullopt,
                 .open_external = [opened](const std::string& address, shell::ExternalOpened done) {
                     opened->push_back(address);
                     done({});
                 },
             });
    EXPECT_TRUE(pages.has_value()) << pages.error();
    return pages ? *pages : nullptr;
}

// Counts the main frame's finished loads, the refused ones included.
class LoadCounter {
public:
    explicit LoadCounter(WebKitWebView* view) : view_(view) {
        handler_ = g_signal_connect(view_, "load-changed",
                                    G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer count) {
                                        if (event == WEBKIT_LOAD_FINISHED) {
                                            ++*static_cast<int*>(count);
                                        }
                                    }),
                                    &finished_);
    }
    ~LoadCounter() { g_signal_handler_disconnect(view_, handler_); }
    LoadCounter(const LoadCounter&) = delete;
    LoadCounter& operator=(const LoadCounter&) = delete;

    int finished() const { return finished_; }

private:
    WebKitWebView* view_;
    gulong handler_ = 0;
    int finished_ = 0;
};

// ---- documents of other origins in the main window ----

class OtherOriginInTheMainWindow : public ::testing::TestWithParam<const char*> {};

TEST_P(OtherOriginInTheMainWindow, NeverSeesTheLaunchSecretNorTheBridge) {
    support::LoopbackHttpServer server(std::map<std::string, std::string>{{"/remote.html", "<!doctype html><title>remote</title>"}});
    // Both names reach the same loopback server; the second differs from an application
    // origin only by its port.
    const std::string port = server.origin().substr(server.origin().rfind(':'));
    const std::string address = std::string(GetParam()) + port + "/remote.html";
    auto opened = std::make_shared<Opened>();
    const int status = support::run_application("other-origin", [&](shell::Application& app) {
        auto pages = make_pages(app, interface_pages(server.origin()), opened);
        ASSERT_TRUE(pages);
        shell::PageWindowOptions options;
        options.page = address;
        options.named_scripts.emplace(app::kLaunchSecretScriptName, app::launch_secret_script("first-secret"));
        auto window = pages->create_window_on_main(support::window_entry("main"), std::move(options));
        ASSERT_TRUE(window.has_value()) << window.error();
        WebKitWebView* view = view_of(*window);
        ASSERT_TRUE(wait_for_js(view, "document.title === 'remote'"));

        EXPECT_EQ(call_js(view, kSecretOf).value_or(""), "\"undefined\"");
        EXPECT_EQ(call_js(view, kBridgeOf).value_or(""), "\"undefined\"");

        // A new secret is not handed to the document shown now either.
        pages->set_page_script("main", std::string(app::kLaunchSecretScriptName), app::launch_secret_script("second"));
        support::pump_a_little();
        EXPECT_EQ(call_js(view, kSecretOf).value_or(""), "\"undefined\"");
        EXPECT_STREQ(webkit_web_view_get_uri(view), address.c_str());
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(opened->empty());
}

INSTANTIATE_TEST_SUITE_P(Origins, OtherOriginInTheMainWindow,
                         ::testing::Values("http://127.0.0.1", "http://casement.localhost"),
                         [](const ::testing::TestParamInfo<const char*>& param_info) {
                             return param_info.index == 0 ? std::string("Loopback") : std::string("ShellNameOnAnotherPort");
                         });

// ---- the interface's own page ----

TEST(InterfacePage, HasTheCurrentLaunchSecretAcrossReloadsAndNewSecrets) {
    auto opened = std::make_shared<Opened>();
    const int status = support::run_application("secret", [&](shell::Application& app) {
        auto pages = make_pages(app, interface_pages("http://127.0.0.1:9"), opened);
        ASSERT_TRUE(pages);
        app::MainWindowAdditions additions;
        additions.named_page_scripts.emplace(app::kLaunchSecretScriptName, app::launch_secret_script("first-secret"));
        config::AppConfig config;
        config.windows = {support::window_entry("main")};
        auto window = app::create_main_window(*pages, config, additions);
        ASSERT_TRUE(window.has_value()) << window.error();
        WebKitWebView* view = view_of(*window);
        ASSERT_TRUE(wait_for_js(view, "document.title === 'app'"));
        EXPECT_EQ(call_js(view, kSecretOf).value_or(""), "\"first-secret\"");
        EXPECT_EQ(call_js(view, kBridgeOf).value_or(""), "\"object\"");

        ASSERT_TRUE(support::load_and_wait(view, [&] { webkit_web_view_reload(view); }));
        EXPECT_EQ(call_js(view, kSecretOf).value_or(""), "\"first-secret\"");

        // A restarted sidecar publishes a new secret: the page has it at once, and after the
        // program's own reload with cleared caches.
        pages->set_page_script("main", std::string(app::kLaunchSecretScriptName),
                               app::launch_secret_script("second-secret"));
        EXPECT_TRUE(wait_for_js(view, "window.__DRAVENMILL_HUB_LAUNCH_SECRET__ === 'second-secret'"));
        ASSERT_TRUE(call_js(view, "window.__stay = 'before the reload'; return true;").has_value());
        bool reloaded = false;
        ASSERT_TRUE(pages->clear_caches_and_reload("main", [&] { reloaded = true; }).has_value());
        ASSERT_TRUE(run_until([&] { return reloaded; }));
        ASSERT_TRUE(wait_for_js(view, "window.__stay === 'still the interface'"));
        EXPECT_EQ(call_js(view, kSecretOf).value_or(""), "\"second-secret\"");
        EXPECT_STREQ(webkit_web_view_get_uri(view), "casement://localhost/index.html");
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(opened->empty());
}

// ---- leaving the interface ----

struct LeaveCase {
    const char* name;
    const char* page;     // the interface page to start on
    const char* element;  // clicked by the user; none: the page is told to leave by itself
    // What the desktop is handed (a path on the test's site, or a full address); none: nothing.
    std::optional<std::string> opened;
};

void PrintTo(const LeaveCase& c, std::ostream* os) { *os << c.name; }

class LeavingTheInterface : public ::testing::TestWithParam<LeaveCase> {};

TEST_P(LeavingTheInterface, KeepsTheInterfaceAndOpensWhatTheUserChoseOnTheDesktop) {
    const LeaveCase& c = GetParam();
    // Every page of the other site would overwrite what the interface's page holds.
    const std::string remote = "<!doctype html><title>remote</title>"
                               "<script>window.__stay = 'replaced'; window.__DRAVENMILL_HUB_LAUNCH_SECRET__ = 'replaced';</script>";
    std::map<std::string, std::string> remote_pages;
    for (const char* path : {"/elsewhere.html", "/blank.html", "/opened.html", "/search?q=kestrova", "/post", "/silent.html"}) {
        remote_pages.emplace(path, remote);
    }
    support::LoopbackHttpServer server(std::move(remote_pages));
    const std::string site = server.origin();
    auto opened = std::make_shared<Opened>();
    const int status = support::run_application("leave", [&](shell::Application& app) {
        auto pages = make_pages(app, interface_pages(site), opened);
        ASSERT_TRUE(pages);
        shell::PageWindowOptions options;
        options.page = c.page;
        options.named_scripts.emplace(app::kLaunchSecretScriptName, app::launch_secret_script("the-secret"));
        auto window = pages->create_window_on_main(support::window_entry("main"), std::move(options));
        ASSERT_TRUE(window.has_value()) << window.error();
        WebKitWebView* view = view_of(*window);
        ASSERT_TRUE(support::pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(view)) != FALSE; }));
        ASSERT_TRUE(wait_for_js(view, "window.__stay === 'still the interface'"));

        LoadCounter loads(view);
        if (c.element != nullptr) {
            ASSERT_TRUE(support::click_element(view, c.element));
        } else {
            ASSERT_TRUE(call_js(view, "window.__go = true; return true;").has_value());
        }
        // Settled once the desktop was handed the address, or the main frame's load ended.
        ASSERT_TRUE(run_until([&] { return !opened->empty() || loads.finished() > 0; }));
        support::pump_a_little();

        EXPECT_EQ(call_js(view, "return window.__stay;").value_or(""), "\"still the interface\"");
        EXPECT_EQ(call_js(view, kSecretOf).value_or(""), "\"the-secret\"");
        EXPECT_EQ(webkit_web_view_get_uri(view), "casement://localhost/" + std::string(c.page));
    });
    EXPECT_EQ(status, 0);
    if (c.opened) {
        const std::string expected = c.opened->starts_with("/") ? site + *c.opened : *c.opened;
        EXPECT_EQ(*opened, Opened{expected});
    } else {
        EXPECT_TRUE(opened->empty()) << (*opened)[0];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, LeavingTheInterface,
    ::testing::Values(LeaveCase{"Link", "index.html", "link", "/elsewhere.html"},
                      LeaveCase{"LinkToANewWindow", "index.html", "blank", "/blank.html"},
                      LeaveCase{"WindowOpen", "index.html", "open", "/opened.html"},
                      LeaveCase{"MailLink", "index.html", "mail", "mailto:someone@example.com"},
                      LeaveCase{"FormSentWithGet", "index.html", "get", "/search?q=kestrova"},
                      // A POST cannot be asked again by the browser: refused, not opened.
                      LeaveCase{"FormSentWithPost", "index.html", "post", std::nullopt},
                      LeaveCase{"UnknownScheme", "index.html", "custom", std::nullopt},
                      // Without the user, nothing opens on the desktop.
                      LeaveCase{"ByThePageItself", "leave.html", nullptr, std::nullopt}),
    [](const ::testing::TestParamInfo<LeaveCase>& param_info) { return std::string(param_info.param.name); });

TEST(InterfaceLinks, ToTheApplicationsOwnPagesNavigateAsUsual) {
    auto opened = std::make_shared<Opened>();
    const int status = support::run_application("inside", [&](shell::Application& app) {
        auto pages = make_pages(app, interface_pages("http://127.0.0.1:9"), opened);
        ASSERT_TRUE(pages);
        auto window = pages->create_window_on_main(support::window_entry("main"), {});
        ASSERT_TRUE(window.has_value()) << window.error();
        WebKitWebView* view = view_of(*window);
        ASSERT_TRUE(support::pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(view)) != FALSE; }));
        ASSERT_TRUE(wait_for_js(view, "document.title === 'app'"));
        ASSERT_TRUE(support::click_element(view, "inside"));
        EXPECT_TRUE(wait_for_js(view, "document.title === 'second'"));
        EXPECT_STREQ(webkit_web_view_get_uri(view), "casement://localhost/second.html");
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(opened->empty());
}

}  // namespace
