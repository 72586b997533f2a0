#pragma once
// A running application with its window "main" showing an application page, and the child
// views facility over it, for the tests of child web views under a real GTK and WebKitGTK.

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "config/access_grants.h"
#include "shell/app_pages.h"
#include "shell/application.h"
#include "shell/child_webview.h"
#include "shell/gtk/child_webview_widget.h"
#include "shell/gtk/window_core.h"
#include "support/application_harness.h"
#include "support/gtk_harness.h"
#include "support/temp_dir.h"

namespace shell::test_scene {

// A persistent store's identifier made of the 16 bytes of `text`.
inline StoreIdentifier store_named(std::string_view text) {
    StoreIdentifier store{};
    for (std::size_t i = 0; i < store.size() && i < text.size(); ++i) {
        store[i] = static_cast<std::uint8_t>(text[i]);
    }
    return store;
}

// The body runs in the application's setup; the loop ends after it.
class ChildViewsTest : public ::testing::Test {
protected:
    struct Scene {
        Application& app;
        Window window;
        WebKitWebView* page;  // the window's own page
        ChildWebViews& views;
    };

    void run(const std::function<void(Scene&)>& body) {
        auto created = Application::create({unique_identifier(), {"kestrova"}});
        ASSERT_TRUE(created.has_value()) << created.error();
        std::unique_ptr<Application> app = std::move(*created);
        support::RunWatchdog watchdog;
        const int status = app->run(
            [&](Application& running) -> base::Status {
                watchdog.arm(running);
                run_scene(running, body);
                running.exit(0);
                return {};
            },
            {});
        EXPECT_EQ(status, 0);
    }

    // A child view of the window "main"; fails the test when it cannot be made.
    static WebKitWebView* open(ChildWebViews& views, ChildWebViewOptions options) {
        const std::string label = options.label;
        options.window_label = "main";
        const auto created = views.create_on_main(std::move(options));
        EXPECT_TRUE(created.has_value()) << created.error();
        return gtk::child_webview_widget_on_main(views, label);
    }

    static bool load(ChildWebViews& views, const std::string& label, const std::string& url) {
        WebKitWebView* widget = gtk::child_webview_widget_on_main(views, label);
        return widget != nullptr &&
               support::load_and_wait(widget, [&] { EXPECT_TRUE(views.load_on_main(label, url).has_value()); });
    }

    // Where the facility keeps the stores' folders.
    std::filesystem::path stores_folder() const { return profile_.path() / "browser" / "stores"; }

    support::TempDir profile_;

private:
    static std::string unique_identifier() {
        static int counter = 0;
        return "com.kestrova.tests.childviews.p" + std::to_string(getpid()) + ".n" + std::to_string(++counter);
    }

    void run_scene(Application& app, const std::function<void(Scene&)>& body) {
        WindowEntry entry;
        entry.label = "main";
        entry.title = "Kestrova";
        entry.width = 800;
        entry.height = 600;
        auto pages = AppPages::create_on_main(
            app, AppPagesOptions{
                     .assets = std::make_shared<support::MemoryAssets>(std::map<std::string, std::string>{
                         {"/index.html", "<!doctype html><title>app</title><p>application page</p>"}}),
                     .policy = support::test_page_policy(),
                     .access = std::make_shared<const AccessControl>(config::make_access_control()),
                     .commands = {},
                     .data_directory = std::nullopt,
                 });
        ASSERT_TRUE(pages.has_value()) << pages.error();
        auto window = (*pages)->create_window_on_main(entry, {});
        ASSERT_TRUE(window.has_value()) << window.error();
        auto* page = WEBKIT_WEB_VIEW(gtk::content(*window));
        ASSERT_TRUE(support::wait_for_js(page, "document.title === 'app'"));
        auto views = ChildWebViews::create_on_main(app, BrowserContextOptions{profile_.path() / "browser"});
        ASSERT_TRUE(views.has_value()) << views.error();
        Scene scene{app, *window, page, **views};
        body(scene);
        // Views go while the loop still runs, before the window's page.
        views->reset();
        pages->reset();
    }
};

}  // namespace shell::test_scene
