#pragma once
// A browser view the way the embedded browser sets one up, under real GTK and WebKitGTK: the
// window "main" with one child view whose top frame runs the page helper in the page's world and
// the page signals in the view's own world, pages from a loopback HTTP server, a hook that
// records the own world's signals, and a navigation hook that records every navigation and
// denies those to the signal host, as the view's navigation handler does. The user's input
// comes through GTK (support/user_input.h).

#include <glib.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/page_scripts.h"
#include "config/access_grants.h"
#include "shell/app_pages.h"
#include "shell/child_webview.h"
#include "shell/gtk/child_webview_widget.h"
#include "shell/gtk/window_core.h"
#include "support/application_harness.h"
#include "support/gtk_harness.h"
#include "support/main_window_pages.h"
#include "support/temp_dir.h"
#include "support/user_input.h"

namespace browser::test {

inline constexpr std::string_view kSignalHost = "signal.kestrova.invalid";
inline constexpr std::string_view kAllowedKeys =
    R"(["f","g","shift+g","y","l","shift+l","r","shift+r","t","shift+t","w","d","alt+j","alt+i","alt+u","=","shift+=","-","0","p","[","]","/"])";
inline constexpr const char* kViewLabel = "browser-a";

// A signal the view's own world sent: its path and its one query value, decoded.
struct Signal {
    std::string path;
    std::string value;
};

// Whether the view's pages run the page helper and the page signals.
enum class Helper { installed, absent };

// The keys of a JSON object in the order the page wrote them.
inline std::vector<std::string> keys_in_order(std::string_view json_text) {
    const auto object = nlohmann::ordered_json::parse(json_text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) {
        keys.push_back(key);
    }
    return keys;
}

class PageViewTest : public ::testing::Test {
protected:
    using Pages = std::map<std::string, std::string>;

    // Serves `pages`, opens the view, and runs `body` with the loop running.
    void run(Pages pages, const std::function<void()>& body, Helper helper = Helper::installed) {
        server_ = std::make_unique<support::LoopbackHttpServer>(std::move(pages));
        const int status = support::run_application("browserpages", [&](shell::Application& app) {
            open_scene(app, helper, body);
        });
        EXPECT_EQ(status, 0);
        server_.reset();
    }

    std::string url(std::string_view path) const { return server_->url(path); }

    // Loads a page of the server and waits until it finished loading.
    bool load(std::string_view path) {
        return support::load_and_wait(widget_, [&] {
            EXPECT_TRUE(views_->load_on_main(kViewLabel, url(path)).has_value());
        });
    }

    // The value of a script expression evaluated in the view's top frame; null (and a
    // failure) when the script threw or the page did not answer.
    nlohmann::json eval(std::string_view script) {
        std::optional<base::Result<std::string>> result;
        const auto posted = views_->evaluate_json_on_main(
            kViewLabel, script, [&result](base::Result<std::string> json) { result = std::move(json); });
        if (!posted.has_value()) {
            ADD_FAILURE() << posted.error();
            return nullptr;
        }
        if (!support::run_until([&] { return result.has_value(); })) {
            ADD_FAILURE() << "no answer to " << script;
            return nullptr;
        }
        if (!result->has_value()) {
            ADD_FAILURE() << result->error() << " in " << script;
            return nullptr;
        }
        return nlohmann::json::parse(**result);
    }

    // A page API call that answers with JSON text, parsed.
    nlohmann::json eval_json_text(std::string_view script) {
        const nlohmann::json text = eval(script);
        return text.is_string() ? nlohmann::json::parse(text.get<std::string>()) : nlohmann::json();
    }

    // Runs a script in the page without waiting for it.
    void act(std::string_view script) {
        const auto posted = views_->evaluate_on_main(kViewLabel, script);
        EXPECT_TRUE(posted.has_value()) << posted.error();
    }

    // Starts and stops the element picker, in the view's own world, as browser_pick does.
    void start_picker() {
        const auto posted =
            views_->evaluate_in_own_world_on_main(kViewLabel, picker_script(kSignalHost, shell::kOwnWorldHandler));
        EXPECT_TRUE(posted.has_value()) << posted.error();
        settle();
    }
    void stop_picker() {
        const auto posted = views_->evaluate_in_own_world_on_main(kViewLabel, kPickerStopExpression);
        EXPECT_TRUE(posted.has_value()) << posted.error();
        settle();
    }

    // The user's input: a click (button 3 for the menu) on the middle of the element
    // `expression` evaluates to, the pointer moved onto it, a key pressed with `modifiers` held.
    bool click(const std::string& expression, guint button = 1) {
        return support::click_on(widget_, expression, button);
    }
    bool move_to(const std::string& expression) {
        const auto centre = support::element_centre(widget_, expression);
        if (centre) {
            support::move_pointer(widget_, centre->first, centre->second);
        }
        return centre.has_value();
    }
    bool press(guint keyval, GdkModifierType modifiers = static_cast<GdkModifierType>(0)) {
        return support::press_key(widget_, keyval, modifiers);
    }

    bool wait_for(std::string_view expression) {
        return support::run_until([&] { return eval("!!(" + std::string(expression) + ")") == true; });
    }

    // Waits for `count` signal navigations in all (false when they do not come).
    bool wait_for_signals(std::size_t count) {
        return support::run_until([&] { return signals_.size() >= count; }, std::chrono::seconds(5));
    }

    // Lets a signal that would wrongly come arrive: a script posted after the action is answered
    // only once the page handled the action, and the navigation it asked for was decided.
    void settle() {
        eval("0");
        support::pump_a_little();
    }

    WebKitWebView* widget() const { return widget_; }
    shell::ChildWebViews& views() const { return *views_; }
    const std::vector<Signal>& signals() const { return signals_; }
    // The navigations to the signal host, which only the page itself could make; all denied.
    const std::vector<std::string>& forged() const { return forged_; }
    // How often the engine offered its own context menu (the test takes each, so none shows).
    int engine_menus() const { return engine_menus_; }
    // Every URL the hook was asked about, signal or not.
    const std::vector<std::string>& navigations() const { return navigations_; }

private:
    static std::optional<Signal> parse_signal(const std::string& address) {
        const std::string prefix = "https://" + std::string(kSignalHost) + "/";
        if (!address.starts_with(prefix)) {
            return std::nullopt;
        }
        const auto query = address.find('?');
        Signal signal{address.substr(prefix.size() - 1, query - (prefix.size() - 1)), ""};
        const auto equals = query == std::string::npos ? query : address.find('=', query);
        if (equals != std::string::npos) {
            gchar* value = g_uri_unescape_string(address.c_str() + equals + 1, nullptr);
            signal.value = value != nullptr ? value : "";
            g_free(value);
        }
        return signal;
    }

    shell::NavigationVerdict on_navigation(const std::string& address) {
        navigations_.push_back(address);
        if (parse_signal(address)) {
            forged_.push_back(address);
            return shell::NavigationVerdict::deny;
        }
        // Only the test's own pages: nothing else may be reached.
        EXPECT_TRUE(address.starts_with(server_->origin()) || address == "about:blank") << address;
        return shell::NavigationVerdict::allow;
    }

    void open_scene(shell::Application& app, Helper helper, const std::function<void()>& body) {
        auto scene = support::open_main_window_pages(app);
        ASSERT_TRUE(scene.has_value()) << scene.error();
        auto views = shell::ChildWebViews::create_on_main(app, shell::BrowserContextOptions{profile_.path() / "browser"});
        ASSERT_TRUE(views.has_value()) << views.error();
        views_ = *views;

        shell::ChildWebViewOptions options;
        options.label = kViewLabel;
        options.window_label = "main";
        if (helper == Helper::installed) {
            options.top_frame_scripts.push_back(page_helper_script());
            options.own_world_scripts.push_back(page_signals_script(kSignalHost, shell::kOwnWorldHandler, kAllowedKeys));
        }
        options.bounds = {0, 0, 800, 600};
        options.hooks.navigation = [this](const std::string& address) { return on_navigation(address); };
        options.hooks.own_world_message = [this](const std::string& message) {
            auto signal = parse_signal(message);
            EXPECT_TRUE(signal.has_value()) << message;
            if (signal) {
                signals_.push_back(std::move(*signal));
            }
        };
        const auto created = views_->create_on_main(std::move(options));
        ASSERT_TRUE(created.has_value()) << created.error();
        widget_ = shell::gtk::child_webview_widget_on_main(*views_, kViewLabel);
        ASSERT_NE(widget_, nullptr);
        g_signal_connect(widget_, "context-menu",
                         G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                        gpointer data) -> gboolean {
                             ++*static_cast<int*>(data);
                             return TRUE;
                         }),
                         &engine_menus_);
        body();
        // Views go while the loop still runs, before the window's page.
        widget_ = nullptr;
        views_.reset();
        scene->pages.reset();
    }

    support::TempDir profile_;
    std::unique_ptr<support::LoopbackHttpServer> server_;
    std::shared_ptr<shell::ChildWebViews> views_;
    WebKitWebView* widget_ = nullptr;
    std::vector<Signal> signals_;
    std::vector<std::string> forged_;
    std::vector<std::string> navigations_;
    int engine_menus_ = 0;
};

}  // namespace browser::test
