// The program's window-event and run-event handlers on a real application: closing the main
// window or the avatar overlay only hides it, focusing the main window asks for an update
// check, quitting releases the terminals before the sidecar, and a reopen shows the main window.

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "app/run_events.h"
#include "support/application_harness.h"
#include "config/app_config.h"
#include "shell/gtk/window_core.h"
#include "support/window_checks.h"

namespace {

using support::mapped;
using support::pump_until;

using support::window_entry;

// A real application whose window and run events go to the program's handlers, with services
// that record what they were asked to do.
class ProgramHandlers : public ::testing::Test {
protected:
    ProgramHandlers() {
        services_.close_terminals = [this] { calls_.push_back("close_terminals"); };
        services_.stop_backend = [this] { calls_.push_back("stop_backend"); };
        services_.main_window_focused = [this] { calls_.push_back("main_window_focused"); };
    }

    int run(const std::function<void(shell::Application&)>& body) {
        return support::run_application(
            "events", body,
            support::RunHooks{
                .before_run =
                    [this](shell::Application& app) {
                        app.on_window_event([this](const shell::Window& window, shell::WindowEvent& event) {
                            app::handle_window_event(window, event, services_);
                        });
                    },
                .on_run_event =
                    [this](shell::Application& app, const shell::RunEvent& event) {
                        app::handle_run_event(app, event, services_);
                    },
            });
    }

    // Builds a window and waits until it is on screen.
    static shell::Window shown_window(shell::Application& app, const std::string& label) {
        auto window = app.create_window(window_entry(label));
        EXPECT_TRUE(window.has_value()) << window.error();
        EXPECT_TRUE(pump_until([&] { return mapped(*window); }));
        return *window;
    }

    std::size_t count(const std::string& call) const { return std::ranges::count(calls_, call); }

    app::EventServices services_;
    std::vector<std::string> calls_;
};

// ---- close requests ----

class CloseRequest : public ProgramHandlers, public ::testing::WithParamInterface<const char*> {};

TEST_P(CloseRequest, OfAKeptWindowHidesItAndKeepsItAlive) {
    const std::string label = GetParam();
    const int status = run([&](shell::Application& app) {
        const shell::Window window = shown_window(app, label);

        window.request_close();
        EXPECT_TRUE(window.is_alive());
        EXPECT_FALSE(window.is_visible());
        ASSERT_TRUE(pump_until([&] { return !mapped(window); }));
        EXPECT_EQ(app.window(label), window);

        // Closed again after coming back, it hides again.
        window.show();
        ASSERT_TRUE(pump_until([&] { return mapped(window); }));
        window.request_close();
        EXPECT_TRUE(window.is_alive());
        EXPECT_FALSE(window.is_visible());
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(count("close_terminals"), 2u) << "closing a window is not quitting";
}

INSTANTIATE_TEST_SUITE_P(KeptWindows, CloseRequest, ::testing::Values("main", "avatar-overlay"),
                         [](const ::testing::TestParamInfo<const char*>& param_info) {
                             return param_info.param == std::string("main") ? std::string("Main")
                                                                            : std::string("AvatarOverlay");
                         });

TEST_F(ProgramHandlers, AnyOtherWindowClosesNormally) {
    const int status = run([&](shell::Application& app) {
        for (const char* label : {"settings", "Main", "avatar-overlay-2"}) {
            const shell::Window window = shown_window(app, label);
            window.request_close();
            EXPECT_FALSE(window.is_alive()) << label;
            EXPECT_FALSE(app.window(label).has_value()) << label;
        }
    });
    EXPECT_EQ(status, 0);
}

// ---- focus ----

TEST_F(ProgramHandlers, FocusOfTheMainWindowCallsTheFocusServiceAndOfAnotherWindowDoesNot) {
    const int status = run([&](shell::Application& app) {
        const shell::Window other = shown_window(app, "settings");
        other.focus();
        ASSERT_TRUE(pump_until([&] { return other.is_focused(); }));
        support::pump_a_little();
        EXPECT_EQ(count("main_window_focused"), 0u);

        const shell::Window main = shown_window(app, "main");
        main.focus();
        ASSERT_TRUE(pump_until([&] { return main.is_focused(); }));
        EXPECT_EQ(count("main_window_focused"), 1u);

        // Losing the focus to the other window is not a focus of the main window; gaining it
        // back is.
        other.focus();
        ASSERT_TRUE(pump_until([&] { return other.is_focused() && !main.is_focused(); }));
        EXPECT_EQ(count("main_window_focused"), 1u);
        main.focus();
        ASSERT_TRUE(pump_until([&] { return main.is_focused(); }));
        EXPECT_EQ(count("main_window_focused"), 2u);
    });
    EXPECT_EQ(status, 0);
}

// ---- run events ----

TEST_F(ProgramHandlers, QuittingClosesTheTerminalsBeforeStoppingTheSidecarOnBothExitEvents) {
    const int status = run([&](shell::Application& app) {
        shown_window(app, "main");
        EXPECT_TRUE(calls_.empty());
    });
    EXPECT_EQ(status, 0);
    // The exit request, then the exit itself: the same two steps each time, in order.
    const std::vector<std::string> expected{"close_terminals", "stop_backend", "close_terminals", "stop_backend"};
    EXPECT_EQ(calls_, expected);
}

TEST_F(ProgramHandlers, QuittingWithoutServicesStillEndsTheRun) {
    services_ = {};
    EXPECT_EQ(run([](shell::Application& app) { shown_window(app, "main"); }), 0);
    EXPECT_TRUE(calls_.empty());
}

TEST_F(ProgramHandlers, ReopeningTheRunningApplicationShowsTheHiddenMainWindow) {
    const int status = run([&](shell::Application& app) {
        const shell::Window main = shown_window(app, "main");
        main.request_close();
        ASSERT_TRUE(pump_until([&] { return !mapped(main); }));

        // What a desktop launcher does to a running instance: activate it again.
        GApplication* running = g_application_get_default();
        ASSERT_NE(running, nullptr);
        g_application_activate(running);
        ASSERT_TRUE(pump_until([&] { return mapped(main); }));
        EXPECT_TRUE(main.is_visible());
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
