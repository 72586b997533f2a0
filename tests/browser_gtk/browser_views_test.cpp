// Browser views inside the window "main", under a real GTK and WebKitGTK, with sites served by a
// loopback HTTP server: opening, placing, hiding and closing, the events the application's
// pages get, page signals, the element picker, downloads and the once-per-run wipe.

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/browser_views.h"
#include "browser/page_signal.h"
#include "browser/profile.h"
#include "config/access_grants.h"
#include "shell/app_pages.h"
#include "shell/application.h"
#include "shell/events.h"
#include "shell/gtk/child_webview_widget.h"
#include "shell/gtk/window_core.h"
#include "support/application_harness.h"
#include "support/gtk_harness.h"
#include "support/main_window_pages.h"
#include "support/loopback_http.h"
#include "support/open_dialogs.h"
#include "support/user_input.h"
#include "support/temp_dir.h"

namespace browser {
namespace {

using namespace std::chrono_literals;

// What the application's pages were sent, in order.
class RecordingEvents final : public shell::EventEmitter {
public:
    struct Event {
        std::string name;
        nlohmann::json payload;
    };

    void emit(std::string event, nlohmann::ordered_json payload) override {
        // The payload becomes a plain json here, which compares objects without regard to key
        // order, so expectations may list the keys in any order.
        events_.push_back({std::move(event), std::move(payload)});
    }
    // The target label is dropped: an event sent to one window is recorded just like one sent to
    // all.
    base::Status emit_to(std::string, std::string event, nlohmann::ordered_json payload) override {
        emit(std::move(event), std::move(payload));
        return {};
    }

    // Returns copies in the order they were emitted, so a result stays usable after clear().
    std::vector<nlohmann::json> payloads(std::string_view name) const {
        std::vector<nlohmann::json> found;
        for (const auto& event : events_) {
            if (event.name == name) {
                found.push_back(event.payload);
            }
        }
        return found;
    }
    void clear() { events_.clear(); }

private:
    std::vector<Event> events_;  // main thread only
};

// Stands in for the context menu and notes what would have been shown. The arguments are views
// into someone else's text, so they are copied.
class RecordingMenu final : public PageMenu {
public:
    void show(std::string_view id, std::string_view payload) override {
        shown.emplace_back(std::string(id), std::string(payload));
    }
    std::vector<std::pair<std::string, std::string>> shown;
};

// The title doubles as the sign that a page has loaded, which shows() waits for. Both arguments go
// in unescaped, so they may carry markup and scripts.
std::string page(const std::string& title, const std::string& body = "") {
    return "<!doctype html><html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
}

support::LoopbackResponse html(std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
    headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    return {.status = 200, .reason = "OK", .headers = std::move(headers), .body = std::move(body)};
}

// Each test hands run() a body. run() starts an application, opens its main window with the
// application's page, builds a BrowserViews on it and calls the body on the main thread, inside
// the start-up callback. As the loop does not turn by itself while the body runs, the body has to
// drive it through the support functions whenever it waits for a page, an event or a request.
class BrowserViewsTest : public ::testing::Test {
protected:
    struct Scene {
        shell::Application& app;
        WebKitWebView* page;  // the window's own page
        BrowserViews& browser;
    };

    // The views are given this folder as HOME, so downloads land here and not with the user who
    // runs the tests.
    BrowserViewsTest() { std::filesystem::create_directories(home_.path() / "Downloads"); }

    void run(const std::function<void(Scene&)>& body) {
        auto created = shell::Application::create({support::unique_identifier("browserviews"), {"kestrova"}});
        ASSERT_TRUE(created.has_value()) << created.error();
        std::unique_ptr<shell::Application> app = std::move(*created);
        // Declared after the application, so it is destroyed first and does not outlive what it
        // was armed with.
        support::RunWatchdog watchdog;
        const int status = app->run(
            [&](shell::Application& running) -> base::Status {
                watchdog.arm(running, "the browser scene", 60);
                run_scene(running, body);
                // A failed ASSERT in the body just leaves the body, so this is reached then too
                // and run() returns. The failure itself is recorded by the test framework.
                running.exit(0);
                return {};
            },
            {});
        EXPECT_EQ(status, 0);
    }

    base::Status open(BrowserViews& browser, OpenRequest request) {
        return browser_open(browser, events_, std::move(request));
    }

    // Null has two causes: no view was opened so far, so there is no container, or the container
    // holds none under this label. Labels are "browser-" plus the cleaned id, not the id itself.
    static WebKitWebView* widget(BrowserViews& browser, const std::string& label) {
        shell::ChildWebViews* views = browser.existing_views_on_main();
        return views != nullptr ? shell::gtk::child_webview_widget_on_main(*views, label) : nullptr;
    }

    // Waits until the view shows `title` (its document finished loading it).
    static bool shows(BrowserViews& browser, const std::string& label, const std::string& title) {
        WebKitWebView* view = widget(browser, label);
        // The title is set while the document is still loading, so readyState is checked too. The
        // title stands in a single-quoted script string and must not contain a quote.
        return view != nullptr && support::wait_for_js(view, "document.title === '" + title + "' && document.readyState === 'complete'");
    }

    std::string environment_home() const { return home_.path().string(); }

    // The members outlive the application, which is local to run(), so the tests can look at
    // files, requests and events after it has ended.
    support::TempDir home_;
    support::TempDir profiles_;
    support::ScriptedHttpServer server_;
    std::shared_ptr<RecordingEvents> events_ = std::make_shared<RecordingEvents>();
    std::shared_ptr<RecordingMenu> menu_ = std::make_shared<RecordingMenu>();

private:
    void run_scene(shell::Application& app, const std::function<void(Scene&)>& body) {
        auto window = support::open_main_window_pages(app);
        ASSERT_TRUE(window.has_value()) << window.error();
        auto* main_page = WEBKIT_WEB_VIEW(shell::gtk::content(window->window));
        // The application's own page must be up before the scene starts, as some tests check that
        // the keyboard focus returns to it.
        ASSERT_TRUE(support::wait_for_js(main_page, "document.title === 'app'"));
        {
            const std::string home = home_.path().string();
            BrowserViews browser(app, BrowserViewsOptions{
                                          .data_directory = profiles_.path(),
                                          .menu = menu_,
                                          .env = [home](const char* name) -> std::optional<std::string> {
                                              // Every other variable reads as unset, so settings
                                              // of the machine, such as its own folder for
                                              // downloads, have no effect. The name is wrapped in
                                              // a string_view because == on two char pointers
                                              // would compare addresses.
                                              if (std::string_view(name) == "HOME") {
                                                  return home;
                                              }
                                              return std::nullopt;
                                          },
                                      });
            Scene scene{app, main_page, browser};
            body(scene);
        }  // the views go while the loop still runs, before the window's page
        window->pages.reset();
    }
};

TEST_F(BrowserViewsTest, OpensPlacesHidesShowsAndClosesAView) {
    server_.respond("/a", html(page("Page A")));
    server_.respond("/b", html(page("Page B")));
    run([&](Scene& s) {
        const std::string a = server_.base_url() + "/a";
        // One call covers several rules: the space is dropped from the id to make the label
        // "browser-tab1", the blanks around the address are trimmed, and a zoom of 10 is limited
        // to 4. A width of 0.5 does not keep a newly opened view from counting as shown.
        ASSERT_TRUE(open(s.browser, {.id = "tab 1", .url = "  " + a + "  ", .bounds = {10, 20, 0.5, 300}, .zoom = 10}));
        ASSERT_TRUE(shows(s.browser, "browser-tab1", "Page A"));
        WebKitWebView* view = widget(s.browser, "browser-tab1");
        ASSERT_NE(view, nullptr);
        EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(view), 4.0);
        EXPECT_TRUE(s.browser.state().shown.contains("browser-tab1"));
        // The events carry the id the view was opened with.
        ASSERT_TRUE(support::run_until([&] { return !events_->payloads("browser://title").empty(); }));
        EXPECT_EQ(events_->payloads("browser://title").back(), (nlohmann::json{{"id", "tab 1"}, {"title", "Page A"}}));
        const auto navigated = events_->payloads("browser://navigated");
        // One load gives at least two of these events, and the last one says that loading has
        // ended.
        ASSERT_GE(navigated.size(), 2u);
        EXPECT_EQ(navigated.back(), (nlohmann::json{{"id", "tab 1"}, {"url", a}, {"loading", false}}));

        // Another id with the same label navigates the same view; nothing else changes.
        ASSERT_TRUE(open(s.browser, {.id = "tab/1", .url = server_.base_url() + "/b", .bounds = {0, 0, 50, 50}}));
        // "tab/1" cleans to the same label as "tab 1", so no second view is made. The widget
        // fetched earlier is still valid, and its zoom stays at 4 although this request left the
        // zoom at its default.
        ASSERT_TRUE(shows(s.browser, "browser-tab1", "Page B"));
        EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(view), 4.0);

        // Hiding gives the keyboard focus back to the application's page; hiding again does not.
        gtk_widget_grab_focus(GTK_WIDGET(view));
        // The call asks for a visible view, but a width of 1.5 is too small to show and hides it.
        // The focus was put on the view just before, so that its move to the application's page
        // can be seen.
        ASSERT_TRUE(browser_set_bounds(s.browser, "tab 1", {0, 0, 1.5, 200}, true, std::nullopt));
        EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(view)));
        EXPECT_TRUE(gtk_widget_has_focus(GTK_WIDGET(s.page)));
        EXPECT_FALSE(s.browser.state().shown.contains("browser-tab1"));

        // Showing applies the place and the zoom, clamped.
        ASSERT_TRUE(browser_set_bounds(s.browser, "tab 1", {30, 40, 320, 200}, true, 0.01));
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(view)));
        // 0.01 is raised to the lower limit of 0.05, as 10 was lowered to 4 on opening.
        EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(view), 0.05);
        EXPECT_TRUE(s.browser.state().shown.contains("browser-tab1"));
        // An id never opened: nothing happens.
        EXPECT_TRUE(browser_set_bounds(s.browser, "other", {0, 0, 100, 100}, true, std::nullopt));

        // Placing a view that is not open succeeds quietly, while a command to one is an error.
        // The message names the id as the caller gave it, not the label.
        EXPECT_EQ(browser_command(s.browser, "tab 1", "sideways").error(), "unknown browser action: sideways");
        EXPECT_EQ(browser_command(s.browser, "other", "back").error(), "browser view for other is no longer open");
        // Page B was loaded in the same view, so its history leads back to page A.
        ASSERT_TRUE(browser_command(s.browser, "tab 1", "back"));
        ASSERT_TRUE(shows(s.browser, "browser-tab1", "Page A"));
        EXPECT_EQ(browser_open_devtools(s.browser, "tab 1").error(), "this build doesn't include the web inspector");
        EXPECT_EQ(browser_open_devtools(s.browser, "other").error(), "browser is not open");

        ASSERT_TRUE(browser_close(s.browser, "tab 1"));
        EXPECT_FALSE(s.browser.exists_on_main("browser-tab1"));
        EXPECT_FALSE(s.browser.state().shown.contains("browser-tab1"));
        EXPECT_TRUE(browser_close(s.browser, "tab 1")) << "closing twice succeeds";
    });
}

TEST_F(BrowserViewsTest, RefusesWhatItCannotOpen) {
    run([&](Scene& s) {
        const struct {
            OpenRequest request;
            std::string message;
        } cases[] = {
            {{.id = "///", .url = "https://example.test/"}, "invalid browser id"},
            {{.id = "a", .url = "ftp://example.test/"}, "unsupported url scheme: ftp"},
            {{.id = "a", .url = "http://exa mple.test/"}, "invalid url: "},
        };
        // "///" has no character that may stay in a label, so no id is left. The last message is
        // compared by its beginning, since the rest describes what is wrong with the address. No
        // view may remain after a refusal.
        for (const auto& c : cases) {
            const auto opened = open(s.browser, c.request);
            ASSERT_FALSE(opened.has_value()) << c.request.url;
            EXPECT_TRUE(opened.error().starts_with(c.message)) << opened.error();
            EXPECT_EQ(widget(s.browser, "browser-a"), nullptr);
        }
    });
}

TEST_F(BrowserViewsTest, NewWindowRequestsBecomeEventsForWebAddressesOnly) {
    server_.respond("/links", html(page("Links", R"(<a id="web" href="https://example.test/next" target="_blank">web</a>
<a id="mail" href="mailto:someone@example.test" target="_blank">mail</a>)")));
    run([&](Scene& s) {
        ASSERT_TRUE(open(s.browser, {.id = "t", .url = server_.base_url() + "/links", .bounds = {0, 0, 400, 300}}));
        ASSERT_TRUE(shows(s.browser, "browser-t", "Links"));
        WebKitWebView* view = widget(s.browser, "browser-t");
        // The mail link is clicked first, so an event for it would come ahead of the one awaited
        // below. Clicks run from here count as the user's, unlike those the page's own script
        // makes in the next test.
        ASSERT_TRUE(support::call_js(view, "document.getElementById('mail').click(); document.getElementById('web').click();"));
        ASSERT_TRUE(support::run_until([&] { return !events_->payloads("browser://new-window").empty(); }));
        // The loop runs a little longer after the first event, so that an unwanted second one has
        // time to arrive before the lists are compared.
        support::pump_a_little();
        EXPECT_EQ(events_->payloads("browser://new-window"),
                  (std::vector<nlohmann::json>{{{"id", "t"}, {"url", "https://example.test/next"}}}));
        // A new-window request is only reported: the application decides what to do with it, and
        // no further view appears.
        EXPECT_EQ(s.browser.existing_views_on_main()->labels_on_main(), std::vector<std::string>{"browser-t"});
    });
}

// A page asking for windows on its own, the moment it loads and from a timer, gets none
// reported: only the user's own click on a link with a new-window target is.
TEST_F(BrowserViewsTest, OnlyTheUsersClickAsksForANewWindow) {
    server_.respond("/popups", html(page("Loading", R"(<style>a { display: block; height: 40px; }</style>
<a id="user" href="https://example.test/chosen" target="_blank">chosen by the user</a>
<a id="auto" href="https://example.test/by-link" target="_blank">clicked by the page</a>
<script>
  const attack = (round) => {
    for (let i = 0; i < 100; i++) { window.open('https://example.test/popup-' + round + '-' + i); }
    for (let i = 0; i < 10; i++) { document.getElementById('auto').click(); }
  };
  attack('now');
  setTimeout(() => { attack('later'); document.title = 'Popups'; }, 0);
</script>)")));
    run([&](Scene& s) {
        ASSERT_TRUE(open(s.browser, {.id = "pop", .url = server_.base_url() + "/popups", .bounds = {0, 0, 400, 300}}));
        // The page takes the title "Popups" at the end of its timer, so by then both rounds are
        // over: 2 * (100 + 10) = 220 requests that must leave no event.
        ASSERT_TRUE(shows(s.browser, "browser-pop", "Popups"));
        // What the page asked for went ahead of the click, so it would be reported first.
        ASSERT_TRUE(support::click_element(widget(s.browser, "browser-pop"), "user"));
        ASSERT_TRUE(support::run_until([&] { return !events_->payloads("browser://new-window").empty(); }));
        support::pump_a_little();
        EXPECT_EQ(events_->payloads("browser://new-window"),
                  (std::vector<nlohmann::json>{{{"id", "pop"}, {"url", "https://example.test/chosen"}}}));
        EXPECT_EQ(s.browser.existing_views_on_main()->labels_on_main(), std::vector<std::string>{"browser-pop"});
    });
}

// window.print() from the page, again and again, puts no print dialog in front of the user.
TEST_F(BrowserViewsTest, APagePrintingOnItsOwnOpensNoDialog) {
    server_.respond("/print", html(page("Loading", R"(<p>printable</p>
<script>
  window.printed = 0;
  const attack = () => { for (let i = 0; i < 10; i++) { window.print(); window.printed++; } };
  attack();
  // While the page loads, the engine holds a request to print until the load ends; after it,
  // each is asked for at once.
  addEventListener('load', () => setTimeout(() => { attack(); document.title = 'Printed'; }, 0));
</script>)")));
    run([&](Scene& s) {
        // Only the print-to-file backend, should a dialog open: the CUPS one would reach for the
        // system's printers.
        g_object_set(gtk_settings_get_default(), "gtk-print-backends", "file", nullptr);
        // Set up before the page opens, because the page prints while it loads and a dialog might
        // come and go before the final check.
        const support::DialogWatch watch;
        ASSERT_TRUE(open(s.browser, {.id = "pr", .url = server_.base_url() + "/print", .bounds = {0, 0, 400, 300}}));
        ASSERT_TRUE(shows(s.browser, "browser-pr", "Printed"));
        // Ten calls during the load and ten after it. Scripts answer in JSON text, hence the
        // string "20". The count shows that print() returned each time and did not stop the page.
        EXPECT_EQ(*support::call_js(widget(s.browser, "browser-pr"), "return window.printed;"), "20");
        support::pump_a_little();
        EXPECT_EQ(watch.titles(), std::vector<std::string>{}) << "a print dialog was shown";
        EXPECT_TRUE(support::open_dialogs().empty());
    });
}

TEST_F(BrowserViewsTest, PageSignalsBecomeEventsOrTheMenuAndAreNeverFollowed) {
    server_.respond("/page", html(page("Signals", R"(<input id="field"><a id="link" href="/elsewhere">go</a>)")));
    run([&](Scene& s) {
        ASSERT_TRUE(open(s.browser, {.id = "sig", .url = server_.base_url() + "/page", .bounds = {0, 0, 400, 300}}));
        ASSERT_TRUE(shows(s.browser, "browser-sig", "Signals"));
        WebKitWebView* view = widget(s.browser, "browser-sig");
        const std::string host = "https://" + std::string(kSentinelHost);
        // Sends the page to an address by script, as the page itself could. dump() writes the
        // address as a quoted and escaped string, which is also a valid script literal.
        const auto go = [&](const std::string& url) {
            ASSERT_TRUE(support::call_js(view, "location.href = " + nlohmann::json(url).dump() + ";"));
            support::pump_a_little();
        };
        // What the page sends by itself is refused and heard by nobody.
        go(host + "/key?k=f");
        // Decoded, the payload is {"link":"x"}, well formed for the menu. It has to be refused for
        // where it comes from, not for its content; the same goes for the key signal above and the
        // pick below.
        go(host + "/menu?d=%7B%22link%22%3A%22x%22%7D");
        go(host + "/?d=%7B%7D");
        // A key signal without its key, which must be ignored like the complete one.
        go(host + "/key");
        // An event made by a script has isTrusted set to false, which tells it apart from the
        // user's key press further down.
        ASSERT_TRUE(support::call_js(
            view, "window.dispatchEvent(new KeyboardEvent('keydown', {code: 'KeyF', key: 'f', ctrlKey: true}));"));
        support::pump_a_little();
        EXPECT_TRUE(events_->payloads("browser://key").empty());
        EXPECT_TRUE(menu_->shown.empty());
        // The user's Control+F and right-click, through the view's own world.
        ASSERT_TRUE(support::press_key(view, GDK_KEY_f, GDK_CONTROL_MASK));
        ASSERT_TRUE(support::run_until([&] { return !events_->payloads("browser://key").empty(); }));
        // Button 3 is the right mouse button. The key press and this click take the same path as
        // real input, so they are what the view has to let through.
        ASSERT_TRUE(support::click_element(view, "link", 3));
        ASSERT_TRUE(support::run_until([&] { return !menu_->shown.empty(); }));
        support::pump_a_little();
        // Exactly one key event: the user's. Neither the addresses nor the made-up key press may
        // add another, even late.
        EXPECT_EQ(events_->payloads("browser://key"), (std::vector<nlohmann::json>{{{"id", "sig"}, {"key", "f"}}}));
        EXPECT_TRUE(events_->payloads("browser://picked").empty());
        ASSERT_EQ(menu_->shown.size(), 1u);
        EXPECT_EQ(menu_->shown[0].first, "sig");
        // The page wrote "/elsewhere"; the menu gets the full address.
        EXPECT_EQ(nlohmann::json::parse(menu_->shown[0].second)["link"], server_.base_url() + "/elsewhere");
        // The page never left.
        EXPECT_EQ(*support::call_js(view, "return document.title;"), "\"Signals\"");
        for (const auto& request : server_.requests()) {
            EXPECT_EQ(request.target.find("key"), std::string::npos) << request.target;
        }
    });
}

TEST_F(BrowserViewsTest, ThePickerReportsOncePerActivation) {
    server_.respond("/pick", html(page("Pick", R"(<button id="b" onclick="window.clicked = (window.clicked || 0) + 1">Press</button>)")));
    run([&](Scene& s) {
        ASSERT_TRUE(open(s.browser, {.id = "p", .url = server_.base_url() + "/pick", .bounds = {0, 0, 400, 300}}));
        ASSERT_TRUE(shows(s.browser, "browser-p", "Pick"));
        WebKitWebView* view = widget(s.browser, "browser-p");
        EXPECT_EQ(browser_pick(s.browser, "nobody", true).error(), "browser is not open");
        EXPECT_TRUE(browser_pick(s.browser, "p", false)) << "stopping a picker that does not run";

        ASSERT_TRUE(browser_pick(s.browser, "p", true));
        EXPECT_TRUE(s.browser.state().picking.contains("browser-p"));
        // Gives the picker time to start in the page. A click before that would go to the button,
        // and nothing would be picked.
        support::pump_a_little();
        // The picker takes this click for itself and stops, so the button's counter does not move.
        // The second click below reaches the button and makes it 1.
        ASSERT_TRUE(support::click_element(view, "b"));
        ASSERT_TRUE(support::run_until([&] { return !events_->payloads("browser://picked").empty(); }));
        ASSERT_TRUE(support::click_element(view, "b"));
        ASSERT_TRUE(support::wait_for_js(view, "window.clicked === 1"));
        support::pump_a_little();
        const auto picked = events_->payloads("browser://picked");
        ASSERT_EQ(picked.size(), 1u);
        // The payload is JSON text inside the event's JSON, so it is parsed a second time.
        const auto pick = nlohmann::json::parse(picked[0]["payload"].get<std::string>());
        // An element with an id is named by it.
        EXPECT_EQ(pick["selector"], "#b");
        EXPECT_EQ(pick["text"], "Press");
        EXPECT_FALSE(s.browser.state().picking.contains("browser-p"));
        EXPECT_EQ(*support::call_js(view, "return window.clicked || 0;"), "1") << "only the second click reached the page";

        // Escape cancels.
        events_->clear();
        ASSERT_TRUE(browser_pick(s.browser, "p", true));
        support::pump_a_little();
        ASSERT_TRUE(support::press_key(view, GDK_KEY_Escape));
        ASSERT_TRUE(support::run_until([&] { return !events_->payloads("browser://picked").empty(); }));
        // Escape gives a report too, so whoever started the picker learns that it ended. The text
        // is compared as it stands, without parsing.
        EXPECT_EQ(events_->payloads("browser://picked")[0]["payload"], R"({"cancelled":true})");

        // A reload ends picker mode without a report.
        events_->clear();
        ASSERT_TRUE(browser_pick(s.browser, "p", true));
        // The picker lives in the document that the reload throws away, so the state must be
        // cleared on the browser's side.
        ASSERT_TRUE(browser_command(s.browser, "p", "reload"));
        ASSERT_TRUE(support::run_until([&] { return !s.browser.state().picking.contains("browser-p"); }));
        ASSERT_TRUE(shows(s.browser, "browser-p", "Pick"));
        EXPECT_TRUE(events_->payloads("browser://picked").empty());
        const auto navigated = events_->payloads("browser://navigated");
        ASSERT_FALSE(navigated.empty());
        // The events were cleared before the reload, so the first one is the start of the new
        // load.
        EXPECT_EQ(navigated.front()["loading"], true);
    });
}

// Downloads land in the Downloads folder under a free name and are reported as started, then
// as done or failed at that name. A file the server answers with an error fails there, and
// nothing is left of it.
TEST_F(BrowserViewsTest, DownloadsLandInTheDownloadsFolderUnderAFreeName) {
    server_.respond("/files/report.pdf", {.status = 200,
                                          .reason = "OK",
                                          .headers = {{"Content-Type", "application/pdf"},
                                                      {"Content-Disposition", "attachment"}},
                                          .body = "%PDF-1.4 not really"});
    server_.respond("/files/gone.pdf", {.status = 404,
                                        .reason = "Not Found",
                                        .headers = {{"Content-Type", "application/pdf"},
                                                    {"Content-Disposition", "attachment; filename=\"gone.pdf\""}},
                                        .body = "no such file"});
    server_.respond("/files", html(page("Files", R"(<a id="report" href="/files/report.pdf">report</a>
<a id="gone" href="/files/gone.pdf">gone</a>)")));
    // This is the folder under the HOME that the views are given. "report.pdf" is put there first,
    // so the download of that name has to step aside.
    const std::filesystem::path folder = home_.path() / "Downloads";
    { std::ofstream(folder / "report.pdf") << "mine"; }
    // "report.pdf" is taken, so the download becomes "report (1).pdf". "gone.pdf" is free and
    // keeps its name; its 404 answer makes the download fail although a body is sent.
    const struct {
        const char* link;
        const char* saved;
        const char* ended;
    } cases[] = {
        {"report", "report (1).pdf", "done"},
        {"gone", "gone.pdf", "failed"},
    };
    run([&](Scene& s) {
        ASSERT_TRUE(open(s.browser, {.id = "d", .url = server_.base_url() + "/files", .bounds = {0, 0, 400, 300}}));
        ASSERT_TRUE(shows(s.browser, "browser-d", "Files"));
        for (const auto& c : cases) {
            SCOPED_TRACE(c.link);
            // Each case starts with an empty record, so the exact comparison below sees the events
            // of one download.
            events_->clear();
            ASSERT_TRUE(support::call_js(widget(s.browser, "browser-d"),
                                         "document.getElementById('" + std::string(c.link) + "').click();"));
            ASSERT_TRUE(support::run_until([&] {
                const auto downloads = events_->payloads("browser://download");
                // The newest event tells how far the download is: anything after "started" is its
                // end, good or bad, so a failure does not have to wait for the timeout.
                return !downloads.empty() && downloads.back()["state"] != "started";
            }, 20s));
            const std::string url = server_.base_url() + "/files/" + c.link + ".pdf";
            const std::string saved = (folder / c.saved).string();
            // The path is settled before the start is reported and must be the same at the end,
            // also for a download that failed.
            EXPECT_EQ(events_->payloads("browser://download"),
                      (std::vector<nlohmann::json>{
                          {{"id", "d"}, {"url", url}, {"path", saved}, {"state", "started"}},
                          {{"id", "d"}, {"url", url}, {"path", saved}, {"state", c.ended}},
                      }));
        }
    });
    std::ifstream mine(folder / "report.pdf");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(mine), {}), "mine") << "an existing file is never replaced";
    std::ifstream got(folder / "report (1).pdf");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(got), {}), "%PDF-1.4 not really");
    EXPECT_FALSE(std::filesystem::exists(folder / "gone.pdf"));
}

// A page may suggest a name longer than any file system takes: it is cut, keeping its
// extension, short enough that the engine's longer name for the download under way fits too.
TEST_F(BrowserViewsTest, ADownloadWithATooLongSuggestedNameIsStillSaved) {
    // 296 + 4 = 300 bytes, above the usual limit of 255 for one file name.
    const std::string suggested = std::string(296, 'n') + ".pdf";
    server_.respond("/long", {.status = 200,
                              .reason = "OK",
                              .headers = {{"Content-Type", "application/pdf"},
                                          {"Content-Disposition", "attachment; filename=\"" + suggested + "\""}},
                              .body = "%PDF-1.4 long"});
    server_.respond("/files", html(page("Files", R"(<a id="long" href="/long">long</a>)")));
    // 234 + 4 = 238 bytes: the name is cut and ".pdf" stays. That leaves 17 bytes below the limit
    // of 255 for what the engine appends while the download runs.
    const std::filesystem::path saved = home_.path() / "Downloads" / (std::string(234, 'n') + ".pdf");
    run([&](Scene& s) {
        ASSERT_TRUE(open(s.browser, {.id = "d", .url = server_.base_url() + "/files", .bounds = {0, 0, 400, 300}}));
        ASSERT_TRUE(shows(s.browser, "browser-d", "Files"));
        ASSERT_TRUE(support::call_js(widget(s.browser, "browser-d"), "document.getElementById('long').click();"));
        ASSERT_TRUE(support::run_until([&] {
            const auto downloads = events_->payloads("browser://download");
            return !downloads.empty() && downloads.back()["state"] != "started";
        }, 20s));
        const std::string url = server_.base_url() + "/long";
        // Both events already carry the shortened name, so the application can find the file by
        // the path it was told.
        EXPECT_EQ(events_->payloads("browser://download"),
                  (std::vector<nlohmann::json>{
                      {{"id", "d"}, {"url", url}, {"path", saved.string()}, {"state", "started"}},
                      {{"id", "d"}, {"url", url}, {"path", saved.string()}, {"state", "done"}},
                  }));
    });
    std::ifstream got(saved);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(got), {}), "%PDF-1.4 long");
}

// The wipe's completion loads the page of the view it was made for, and of no other: a view
// closed before the removal completed, and another opened under its label, stays where its own
// open sent it.
TEST_F(BrowserViewsTest, TheWipeLoadsOnlyTheViewItWasMadeFor) {
    server_.respond("/first", html(page("First")));
    server_.respond("/second", html(page("Second")));
    run([&](Scene& s) {
        const std::string second = server_.base_url() + "/second";
        // All before the main loop runs again, so the removal cannot have completed.
        ASSERT_TRUE(open(s.browser, {.id = "w", .url = server_.base_url() + "/first", .bounds = {0, 0, 300, 200},
                                     .persist = false}));
        // The wipe started by the first open is still under way, and its completion now has no
        // view to load.
        ASSERT_TRUE(browser_close(s.browser, "w"));
        // The same id gives the same label, so a completion that looked its view up by label alone
        // would find this one and send it to "/first".
        ASSERT_TRUE(open(s.browser, {.id = "w", .url = second, .bounds = {0, 0, 300, 200}, .persist = false}));
        // A removal asked for later completes after the wipe's.
        bool removed = false;
        // Used as a marker: once this later removal is done, the wipe's completion has had its
        // turn, and the address can be checked without guessing a delay.
        browser_profile::remove_all(s.browser, [&removed] { removed = true; });
        ASSERT_TRUE(support::run_until([&] { return removed; }, 20s));
        EXPECT_EQ(s.browser.existing_views_on_main()->url_on_main("browser-w").value_or(""), second);
        ASSERT_TRUE(shows(s.browser, "browser-w", "Second"));
        // The address alone could hide a short detour, so the server's record is checked as well.
        // It also shows that the first open held its page back while the wipe was pending.
        for (const auto& request : server_.requests()) {
            EXPECT_NE(request.target, "/first") << "the closed view's page was loaded";
        }
    });
}

TEST_F(BrowserViewsTest, TheFirstNonPersistingOpenWipesTheSharedProfileBeforeItLoads) {
    // Path=/ makes the cookie apply to /home as well, and Max-Age makes it one that is stored
    // beyond the session.
    server_.respond("/login", html(page("Login"), {{"Set-Cookie", "session=yes; Path=/; Max-Age=3600"}}));
    server_.respond("/home", html(page("Home")));
    run([&](Scene& s) {
        const std::string home = server_.base_url() + "/home";
        // Gives the cookie of the first /home request at or after index `from`. An empty string
        // means the page was requested without a cookie, which differs from the text for no
        // request at all, so a missing load cannot pass as a clean one.
        const auto cookie_sent = [&](std::size_t from) {
            const auto requests = server_.requests();
            for (std::size_t i = from; i < requests.size(); ++i) {
                if (requests[i].target == "/home") {
                    return requests[i].header("Cookie").value_or("");
                }
            }
            return std::string("(no request)");
        };
        ASSERT_TRUE(open(s.browser, {.id = "a", .url = server_.base_url() + "/login", .bounds = {0, 0, 300, 200}}));
        ASSERT_TRUE(shows(s.browser, "browser-a", "Login"));
        // The same profile in another view sends the cookie; a private view never does.
        std::size_t before = server_.requests().size();
        // The count was taken just before the open, so requests of earlier steps are skipped. The
        // same holds for each use of `before` below.
        ASSERT_TRUE(open(s.browser, {.id = "b", .url = home, .bounds = {0, 0, 300, 200}}));
        ASSERT_TRUE(shows(s.browser, "browser-b", "Home"));
        EXPECT_EQ(cookie_sent(before), "session=yes");
        before = server_.requests().size();
        // Private and not persisting at once. A private view has storage of its own, so there is
        // nothing in the shared profile to wipe for it.
        ASSERT_TRUE(open(s.browser, {.id = "c", .url = home, .bounds = {0, 0, 300, 200}, .private_view = true, .persist = false}));
        ASSERT_TRUE(shows(s.browser, "browser-c", "Home"));
        EXPECT_EQ(cookie_sent(before), "");
        EXPECT_FALSE(s.browser.state().session_cleared) << "a private open does not spend the wipe";

        before = server_.requests().size();
        // The first open that is neither private nor persisting. It empties the shared profile,
        // and its page waits for that, since a request sent earlier would still carry the cookie.
        ASSERT_TRUE(open(s.browser, {.id = "w", .url = home, .bounds = {0, 0, 300, 200}, .persist = false}));
        ASSERT_TRUE(shows(s.browser, "browser-w", "Home"));
        EXPECT_EQ(cookie_sent(before), "") << "the store was wiped before the page loaded";

        // Only once per run: the cookie set again now stays for the next non-persisting view.
        ASSERT_TRUE(open(s.browser, {.id = "a", .url = server_.base_url() + "/login", .bounds = {0, 0, 300, 200}}));
        // View "a" still shows the title "Login" from its first load, so shows() alone could
        // succeed on the old document. Waiting for the new request first makes sure the cookie is
        // really being set again.
        ASSERT_TRUE(support::run_until([&] {
            const auto requests = server_.requests();
            return !requests.empty() && requests.back().target == "/login";
        }));
        ASSERT_TRUE(shows(s.browser, "browser-a", "Login"));
        before = server_.requests().size();
        // Also not persisting, but the wipe of this run is spent, so the page is loaded with the
        // cookie set a moment ago.
        ASSERT_TRUE(open(s.browser, {.id = "x", .url = home, .bounds = {0, 0, 300, 200}, .persist = false}));
        ASSERT_TRUE(shows(s.browser, "browser-x", "Home"));
        EXPECT_EQ(cookie_sent(before), "session=yes");
    });
}

}  // namespace
}  // namespace browser
