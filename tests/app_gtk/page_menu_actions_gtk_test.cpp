// The browser views' page menu in a real main window with a real browser view, on pages served
// by a loopback HTTP server: a right-click in the page pops the native menu up with the items
// its target offers, and a chosen item acts on the desktop's clipboard, the application's
// pages and the view.

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/page_menu_actions.h"
#include "browser/browser_menu.h"
#include "browser/browser_views.h"
#include "shell/event_relay.h"
#include "shell/events.h"
#include "shell/gtk/child_webview_widget.h"
#include "shell/gtk/context_menu_widget.h"
#include "shell/gtk/window_core.h"
#include "shell/menu_events.h"
#include "support/application_harness.h"
#include "support/fresh_process.h"
#include "support/gtk_harness.h"
#include "support/main_window_pages.h"
#include "support/menu_widgets.h"
#include "support/named_pipe.h"
#include "support/stand_in_application.h"
#include "support/stand_in_bus_launcher.h"
#include "support/temp_dir.h"
#include "support/user_input.h"

namespace {

using nlohmann::json;

constexpr const char* kPicture = "data:image/gif;base64,R0lGODlhAQABAAAAACw=";

std::string menu_page(std::string_view title) {
    return std::string(R"(<!doctype html><title>)") + std::string(title) + R"(</title>
<style>img { display: block; width: 40px; height: 40px; } pre { display: inline-block; }</style>
<a id="link" href="https://example.test/next">a link</a>
<img id="picture" src=")" + kPicture + R"(">
<pre id="words">  some words  </pre>
<script>
  // The engine clears a selection when a press takes the focus from the link an earlier
  // right-click focused, so nothing keeps it first.
  window.prepare = (id, select) => {
    document.activeElement.blur();
    getSelection().removeAllRanges();
    if (select) {
      const range = document.createRange();
      range.selectNodeContents(document.getElementById(id));
      getSelection().addRange(range);
    }
  };
</script>)";
}

// What the application's pages were sent.
class SentEvents final : public shell::EventEmitter {
public:
    void emit(std::string event, nlohmann::ordered_json payload) override { sent.push_back({{"event", event}, {"payload", payload}}); }
    base::Status emit_to(std::string, std::string event, nlohmann::ordered_json payload) override {
        emit(std::move(event), std::move(payload));
        return {};
    }
    std::vector<json> sent;
};

std::string clipboard_text() {
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    std::string out = text != nullptr ? text : "(no text)";
    g_free(text);
    return out;
}

void put_on_clipboard(const char* text) { gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text, -1); }

class PageMenuTest : public ::testing::Test {
protected:
    struct Scene {
        shell::Application& app;
        shell::Window window;
        browser::BrowserViews& browser;
        WebKitWebView* view;
    };

    void run(const std::function<void(Scene&)>& body) {
        const int status = support::run_application("pagemenu", [&](shell::Application& app) {
            auto main = support::open_main_window_pages(app);
            ASSERT_TRUE(main.has_value()) << main.error();
            ASSERT_TRUE(support::wait_for_js(WEBKIT_WEB_VIEW(shell::gtk::content(main->window)), "document.title === 'app'"));
            {
                auto browser = std::make_shared<browser::BrowserViews>(
                    app, browser::BrowserViewsOptions{
                             .data_directory = profiles_.path(),
                             .menu = browser_menu::make_page_menu(app),
                             .env = [](const char*) -> std::optional<std::string> { return std::nullopt; },
                         });
                auto services = app::page_menu_services(browser, relay_);
                services.save_image = [this](std::string id, std::string image) {
                    saved_.emplace_back(std::move(id), std::move(image));
                };
                browser_menu::install(app, std::move(services));
                ASSERT_TRUE(browser::browser_open(*browser, events_,
                                                  {.id = "tab 1", .url = server_.url("/page"), .bounds = {0, 0, 800, 600}}));
                WebKitWebView* view = shell::gtk::child_webview_widget_on_main(*browser->existing_views_on_main(), kLabel);
                ASSERT_NE(view, nullptr);
                ASSERT_TRUE(support::wait_for_js(view, "document.title === 'page' && document.readyState === 'complete'"));
                events_->sent.clear();
                Scene scene{app, main->window, *browser, view};
                body(scene);
                browser->close_all_on_main();
            }
            main->pages.reset();
        });
        EXPECT_EQ(status, 0);
    }

    // Right-clicks the element as the user does, its text selected first when `select`, and
    // waits for the menu it pops up; null when none shows.
    static GtkMenu* right_click(Scene& s, std::string_view element, bool select = false) {
        return menu_after(s, [&] {
            const auto prepared = support::call_js(s.view, "prepare(" + json(element).dump() + ", " +
                                                              (select ? "true" : "false") + ");");

            EXPECT_TRUE(prepared.has_value()) << prepared.error();
            EXPECT_TRUE(support::click_element(s.view, std::string(element), 3));
        });
    }

    // The menu `act` pops up; null when none shows.
    static GtkMenu* menu_after(Scene& s, const std::function<void()>& act) {
        if (GtkMenu* before = shell::gtk::context_menu(s.window)) {
            gtk_menu_popdown(before);
        }
        act();
        GtkMenu* menu = nullptr;
        support::run_until([&] {
            menu = shell::gtk::context_menu(s.window);
            return menu != nullptr && gtk_widget_get_visible(GTK_WIDGET(menu));
        });
        return menu != nullptr && gtk_widget_get_visible(GTK_WIDGET(menu)) ? menu : nullptr;
    }

    // Chooses the item as a click does: the menu closes, then the item acts.
    static void choose(GtkMenu* menu, std::string_view title) {
        GtkWidget* item = support::item_labelled(GTK_WIDGET(menu), title);
        ASSERT_NE(item, nullptr) << title;
        gtk_menu_popdown(menu);
        gtk_menu_item_activate(GTK_MENU_ITEM(item));
    }

    static constexpr const char* kLabel = "browser-tab1";

    support::TempDir profiles_;
    support::LoopbackHttpServer server_{{{"/page", menu_page("page")}, {"/second", menu_page("second")}}};
    std::shared_ptr<SentEvents> events_ = std::make_shared<SentEvents>();
    // What the program hands the menu: a relay to the pages.
    std::shared_ptr<shell::EventRelay> relay_ = std::make_shared<shell::EventRelay>(events_);
    std::vector<std::pair<std::string, std::string>> saved_;
};

const std::vector<std::string> kPageItems = {"Back", "Forward", "Reload", "-", "Open in System Browser",
                                             "Copy Page Address"};

std::vector<std::string> then_page_items(std::vector<std::string> items) {
    items.insert(items.end(), kPageItems.begin(), kPageItems.end());
    return items;
}

TEST_F(PageMenuTest, RightClickPopsUpTheTargetsItemsAndTheChosenOneActs) {
    run([&](Scene& s) {
        GtkMenu* menu = right_click(s, "link");
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(support::labels(GTK_WIDGET(menu)),
                  then_page_items({"Open Link in New Tab", "Open Link in System Browser", "Copy Link", "-"}));
        // A fresh view cannot go back; the page says so when it can tell.
        const auto can_go_back = support::call_js(s.view, "return 'navigation' in window ? navigation.canGoBack : null;");
        ASSERT_TRUE(can_go_back.has_value());
        EXPECT_EQ(gtk_widget_get_sensitive(support::item_labelled(GTK_WIDGET(menu), "Back")) != FALSE,
                  *can_go_back != "false");
        EXPECT_TRUE(gtk_widget_get_sensitive(support::item_labelled(GTK_WIDGET(menu), "Reload")));
        choose(menu, "Copy Link");
        EXPECT_EQ(clipboard_text(), "https://example.test/next");

        // Items chosen later act on that same target; a new tab is asked for with the view's
        // id, not its label.
        shell::deliver_menu_event(s.app, "browser-page-menu:open-link-tab");
        EXPECT_EQ(events_->sent, (std::vector<json>{{{"event", "browser://new-window"},
                                                     {"payload", {{"id", "tab 1"}, {"url", "https://example.test/next"}}}}}));
        shell::deliver_menu_event(s.app, "browser-page-menu:copy-page-address");
        EXPECT_EQ(clipboard_text(), server_.url("/page"));

        // Ids of other menus, unknown actions and Inspect change nothing.
        put_on_clipboard("before");
        events_->sent.clear();
        for (const char* id : {"browser-page-menu:nope", "browser-page-menu:inspect", "browser-page-menu:",
                               "browser-page-menu:Copy-Link", "copy-link", "view-zoom-out"}) {
            shell::deliver_menu_event(s.app, id);
        }
        support::pump_a_little();
        EXPECT_EQ(clipboard_text(), "before");
        EXPECT_TRUE(events_->sent.empty());
        EXPECT_TRUE(saved_.empty());

        // A description the page got wrong (a null link) still gives the page's own items.
        menu = menu_after(s, [&] { s.browser.menu().show("tab 1", R"({"link":null,"selection":"x"})"); });
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(support::labels(GTK_WIDGET(menu)), kPageItems);

        // A selection is copied as it came, surrounding spaces included.
        menu = right_click(s, "words", true);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(support::labels(GTK_WIDGET(menu)), then_page_items({"Copy", "-"}));
        choose(menu, "Copy");
        EXPECT_EQ(clipboard_text(), "  some words  ");

        // A picture inlined in the page can only be saved; the saver gets the view's id.
        menu = right_click(s, "picture");
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(support::labels(GTK_WIDGET(menu)), then_page_items({"Save Image to Downloads", "-"}));
        choose(menu, "Save Image to Downloads");
        EXPECT_EQ(saved_, (std::vector<std::pair<std::string, std::string>>{{"tab 1", kPicture}}));
        shell::deliver_menu_event(s.app, "browser-page-menu:open-image-tab");
        EXPECT_TRUE(events_->sent.empty()) << "an inline picture is no web address";
    });
}

// The system-browser items hand the address to the desktop's browser without holding the main
// loop, even when the desktop must first find its session bus: with none in the environment, GIO
// starts one through `dbus-launch --autolaunch` and waits for it, here a stand-in that waits to be
// let go. Runs in a fresh process: GIO reads the desktop's handlers once per process.
TEST_F(PageMenuTest, TheSystemBrowserItemsHandTheAddressOverWithoutHoldingTheLoop) {
    support::expect_in_fresh_process([this] {
        support::Checks check;
        const support::TempDir desktop;
        const support::StandInApplication browser(desktop, "browser",
                                                  {"x-scheme-handler/http", "x-scheme-handler/https"}, "%u");
        support::StandInBusLauncher launcher(desktop);
        run([&](Scene& s) {
            GtkMenu* menu = right_click(s, "link");
            check(menu != nullptr, "no menu for the link");
            if (menu == nullptr) {
                return;
            }
            launcher.hold();
            const support::PipeRelease release(launcher.gate());
            choose(menu, "Open Link in System Browser");
            check(!release.released(), "the main loop waited for the session bus");
            check(support::pump_until([&] { return launcher.started(); }), "the session bus was never looked for");
            check(!browser.argument(), "the browser ran before the session bus was found");
            launcher.let_go();
            check(support::pump_until([&] { return browser.argument() == "https://example.test/next"; }),
                  "the browser was given \"" + browser.argument().value_or("") + "\"");

            shell::deliver_menu_event(s.app, "browser-page-menu:open-page-system");
            check(support::pump_until([&] { return browser.argument() == server_.url("/page"); }),
                  "the browser was given \"" + browser.argument().value_or("") + "\" for the page");
        });
        check(!::testing::Test::HasFailure(), "the scene failed");
        return check.failures == 0 ? 0 : 1;
    });
}

TEST_F(PageMenuTest, NavigationItemsDriveTheViewAndAClosedViewIgnoresThem) {
    run([&](Scene& s) {
        // Waited for by the view's own state: a script sent into a page that is being left may
        // never answer.
        int finished_loads = 0;
        const gulong watch = g_signal_connect(s.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer count) {
            if (event == WEBKIT_LOAD_FINISHED) {
                ++*static_cast<int*>(count);
            }
        }), &finished_loads);
        const auto arrives_at = [&](std::string_view path) {
            return support::run_until([&] {
                const char* uri = webkit_web_view_get_uri(s.view);
                return uri != nullptr && uri == server_.url(path) && !webkit_web_view_is_loading(s.view);
            });
        };
        ASSERT_TRUE(s.browser.existing_views_on_main()->load_on_main(kLabel, server_.url("/second")));
        ASSERT_TRUE(arrives_at("/second"));
        GtkMenu* menu = right_click(s, "words");
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(support::labels(GTK_WIDGET(menu)), kPageItems);
        EXPECT_TRUE(gtk_widget_get_sensitive(support::item_labelled(GTK_WIDGET(menu), "Back")));
        choose(menu, "Back");
        EXPECT_TRUE(arrives_at("/page"));
        shell::deliver_menu_event(s.app, "browser-page-menu:forward");
        EXPECT_TRUE(arrives_at("/second"));
        const int loads_before = finished_loads;
        shell::deliver_menu_event(s.app, "browser-page-menu:reload");
        EXPECT_TRUE(support::run_until([&] { return finished_loads > loads_before; }));
        EXPECT_TRUE(arrives_at("/second"));
        g_signal_handler_disconnect(s.view, watch);

        ASSERT_TRUE(browser::browser_close(s.browser, "tab 1"));
        put_on_clipboard("before");
        shell::deliver_menu_event(s.app, "browser-page-menu:copy-page-address");
        EXPECT_EQ(clipboard_text(), "before");
    });
}

TEST(PageMenuWithoutMainWindow, ShowsNothingAndKeepsTheEarlierTarget) {
    const browser_menu::Pending earlier{"earlier", {.link = "https://example.test/"}};
    const int status = support::run_application("pagemenu", [&](shell::Application& app) {
        browser_menu::PENDING.replace(earlier);
        EXPECT_TRUE(browser_menu::popup(app, "later", {.selection = "x"}).has_value());
        browser_menu::make_page_menu(app)->show("later", "{}");
        support::pump_a_little();
        EXPECT_EQ(browser_menu::PENDING.copy(), earlier);
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
