// The setup step with the real interface, the demo sidecar and a real window: the page gets the
// sidecar's endpoint and launch secret, keeps the current secret across sidecar restarts and
// reloads, shows the desktop actions it is signalled, and the tray and menu exist. The page's
// calls and the events it listens to take the program's own path: a picture of the main window,
// and browser events as the page receives them.

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "app/desktop_backend.h"
#include "app/setup.h"
#include "app/tray_menu.h"
#include "base/base64.h"
#include "desktop/terminal.h"
#include "shell/gtk/window_core.h"
#include "shell/state_registry.h"
#include "shell/tray.h"
#include "support/application_harness.h"
#include "support/gtk_harness.h"
#include "support/loopback_http.h"
#include "support/page_calls.h"
#include "support/program_harness.h"
#include "support/temp_dir.h"

namespace {

using support::call_js;
using support::js_string;
using support::wait_for_js;

using support::program_for_test;
using support::SidecarEnvironment;
using support::with_program;

// The four bytes at `offset`, most significant first, as PNG writes its numbers.
std::uint32_t big_endian(const std::string& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = offset; i < offset + 4; ++i) {
        value = value << 8 | static_cast<unsigned char>(bytes.at(i));
    }
    return value;
}

TEST(SetupStep, ThePageGetsTheEndpointAndAlwaysTheCurrentLaunchSecret) {
    with_program([](shell::Application& app, app::Program& program, WebKitWebView* view) {
        // The stand-in page asks for the endpoint once it has loaded.
        ASSERT_TRUE(wait_for_js(view, "window.__KESTROVA_STANDIN__ && typeof window.__KESTROVA_STANDIN__.endpoint === 'string'"))
            << call_js(view, "return document.body.innerText;").value_or("?");
        const auto endpoint = program.backend_state->current_endpoint();
        ASSERT_TRUE(endpoint.has_value());
        EXPECT_EQ(call_js(view, "return window.__KESTROVA_STANDIN__.endpoint;").value_or(""), js_string(*endpoint));

        const auto first_secret = program.backend_state->hub_launch_secret();
        ASSERT_TRUE(first_secret.has_value());
        EXPECT_EQ(call_js(view, "return window.__DRAVENMILL_HUB_LAUNCH_SECRET__;").value_or(""), js_string(*first_secret));

        // A restarted sidecar has a new secret, and the page has it without a reload...
        program.backend_state->kill_child();
        auto restarted =
            app::ensure_desktop_backend_started(program.backend_state, *program.context, program.data_home);
        ASSERT_TRUE(restarted.has_value()) << restarted.error();
        const auto second_secret = program.backend_state->hub_launch_secret();
        ASSERT_TRUE(second_secret.has_value());
        EXPECT_NE(*second_secret, *first_secret);
        EXPECT_TRUE(wait_for_js(view, "window.__DRAVENMILL_HUB_LAUNCH_SECRET__ === " + js_string(*second_secret)));

        // ...and after one.
        ASSERT_TRUE(support::load_and_wait(view, [&] { webkit_web_view_reload(view); }));
        EXPECT_EQ(call_js(view, "return window.__DRAVENMILL_HUB_LAUNCH_SECRET__;").value_or(""),
                  js_string(*second_secret));

        // A queued action reaches the page, which drains it after the event.
        ASSERT_TRUE(wait_for_js(view, "window.__KESTROVA_STANDIN__ && Array.isArray(window.__KESTROVA_STANDIN__.actions)"));
        app::queue_desktop_action(program.action_route, app::desktop_action::Doctor{});
        EXPECT_TRUE(wait_for_js(view, "window.__KESTROVA_STANDIN__.actions.some(function (a) { return a.type === 'doctor'; })"));
        EXPECT_EQ(program.actions->size(), 0u);

        // The page reported the hub healthy to the tray, which exists with its record.
        EXPECT_TRUE(shell::find_tray_icon(app, "trelk-code").has_value());
        EXPECT_TRUE(app.state().contains(app::kTrayMenuKey));
    });
}

TEST(SetupStep, AtTheEndOfTheRunThePagesGoOnTheMainThreadWhileASessionStillSendsThemOutput) {
    SidecarEnvironment sidecar;
    support::TempDir workspace;
    auto created = shell::Application::create({support::unique_identifier("release"), {"kestrova"}});
    ASSERT_TRUE(created) << created.error();
    shell::Application& app = **created;
    app::Program program = program_for_test(app, workspace.path().string());
    support::RunWatchdog watchdog;
    support::ScriptedHttpServer site;
    site.respond("/site", {.status = 200,
                           .reason = "OK",
                           .headers = {{"Content-Type", "text/html"}},
                           .body = "<!doctype html><title>Site</title><p>a site</p>"});

    const int status = app.run(
        [&](shell::Application& running) -> base::Status {
            watchdog.arm(running);
            if (auto setup = app::run_setup(running, program); !setup) {
                return setup;
            }
            auto* view = WEBKIT_WEB_VIEW(shell::gtk::content(*running.window("main")));
            EXPECT_TRUE(wait_for_js(view, "window.__KESTROVA_STANDIN__ && window.__CASEMENT__"));
            // A terminal session, opened by the page, whose shell prints without pause.
            const std::string loop = base::base64::encode("while :; do echo tick; sleep 0.01; done\n");
            const auto opened = call_js(view, "window.__KESTROVA_TICKS__ = 0; "
                                              "await window.__CASEMENT__.listen('terminal://data', () => { "
                                              "window.__KESTROVA_TICKS__ += 1; }); "
                                              "return await window.__CASEMENT__.invoke('terminal_open', "
                                              "{id: 'ticker', cols: 80, rows: 24}).then(() => "
                                              "window.__CASEMENT__.invoke('terminal_write', {id: 'ticker', data: '" +
                                                  loop + "'})).then(() => 'open', (e) => String(e));");
            EXPECT_EQ(opened ? *opened : opened.error(), "\"open\"");
            // Its output reaches the page until the end.
            EXPECT_TRUE(wait_for_js(view, "window.__KESTROVA_TICKS__ > 0"));
            // A browser view the page opens reports its site's title to the page, and is still
            // open at the end of the run: it goes with the pages, on the main thread.
            const auto browsed = call_js(
                view, "window.__KESTROVA_TITLES__ = []; "
                      "await window.__CASEMENT__.listen('browser://title', (e) => { "
                      "window.__KESTROVA_TITLES__.push(e.payload); }); "
                      "return await window.__CASEMENT__.invoke('browser_open', {id: 'web', url: " +
                          js_string(site.base_url() + "/site") +
                          ", x: 0, y: 40, width: 300, height: 200}).then(() => 'open', (e) => String(e));");
            EXPECT_EQ(browsed ? *browsed : browsed.error(), "\"open\"");
            EXPECT_TRUE(wait_for_js(view, "window.__KESTROVA_TITLES__.some((p) => p.id === 'web' && p.title === 'Site')"));
            // Actions queued later, from anywhere, keep the route to the pages too.
            app::queue_desktop_action(program.action_route, app::desktop_action::Doctor{});
            running.exit(0);
            return {};
        },
        {});
    EXPECT_EQ(status, 0);

    // The loop has ended; the session's reader thread still sends output towards the pages.
    const std::weak_ptr<shell::AppPages> pages = program.pages;
    app::release_pages(program);
    EXPECT_TRUE(pages.expired()) << "something still held the pages: their web views would go wherever it lets go";
    EXPECT_EQ(program.browser, nullptr);
    // What still holds the route sends into nothing, from any thread.
    std::thread([&] { app::queue_desktop_action(program.action_route, app::desktop_action::Doctor{}); }).join();
    terminal::close_all(*program.terminals);
    program.backend_state->stop();
}

TEST(SetupStep, ThePageGetsAPictureOfTheMainWindowAsLargeAsItsWebView) {
    with_program([](shell::Application&, app::Program&, WebKitWebView* view) {
        ASSERT_TRUE(wait_for_js(view, "document.readyState === 'complete'"));
        const auto answer = call_js(view, "return await window.__CASEMENT__.invoke('capture_main_window');");
        ASSERT_TRUE(answer.has_value()) << answer.error();
        const auto text = nlohmann::json::parse(*answer);
        ASSERT_TRUE(text.is_string()) << *answer;
        const auto png = base::base64::decode(text.get<std::string>());
        ASSERT_TRUE(png.has_value()) << png.error();
        // The signature, then the header chunk (its length and name) whose first fields are the
        // width and the height.
        ASSERT_GE(png->size(), 24u);
        EXPECT_EQ(png->substr(0, 16), std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
        EXPECT_EQ(big_endian(*png, 16), static_cast<std::uint32_t>(gtk_widget_get_allocated_width(GTK_WIDGET(view))));
        EXPECT_EQ(big_endian(*png, 20), static_cast<std::uint32_t>(gtk_widget_get_allocated_height(GTK_WIDGET(view))));
    });
}

TEST(SetupStep, BrowserEventsReachThePageWithTheirKeysInOrder) {
    support::ScriptedHttpServer site;
    site.respond("/site", support::html_response("<!doctype html><title>Site</title><p>a site</p>"));
    const std::string url = site.base_url() + "/site";
    with_program([&](shell::Application&, app::Program&, WebKitWebView* view) {
        const auto opened = call_js(
            view, "window.__KESTROVA_NAVIGATED__ = []; "
                  "await window.__CASEMENT__.listen('browser://navigated', (e) => { "
                  "window.__KESTROVA_NAVIGATED__.push(JSON.stringify(e.payload)); }); "
                  "return await window.__CASEMENT__.invoke('browser_open', {id: 'web', url: " +
                      js_string(url) + ", x: 0, y: 40, width: 300, height: 200}).then(() => 'open', (e) => String(e));");
        EXPECT_EQ(opened ? *opened : opened.error(), "\"open\"");
        // The texts the page got, as it got them: the load's start and its end.
        const std::string started = R"({"id":"web","url":")" + url + R"(","loading":true})";
        const std::string finished = R"({"id":"web","url":")" + url + R"(","loading":false})";
        const auto received = [&] { return call_js(view, "return window.__KESTROVA_NAVIGATED__;").value_or("[]"); };
        EXPECT_TRUE(wait_for_js(view, "window.__KESTROVA_NAVIGATED__.includes(" + js_string(finished) + ")"))
            << received();
        EXPECT_EQ(nlohmann::json::parse(received()), nlohmann::json::array({started, finished}));
    });
}

}  // namespace
