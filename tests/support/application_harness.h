#pragma once
// Runs window code inside a real application under GTK: a fresh identifier per run (so no two
// runs ever meet as instances of each other), a bounded main loop, and a watchdog that ends a
// stuck run and is removed with it.

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "config/window_icon.h"
#include "shell/application.h"
#include "support/main_loop_pump.h"

namespace support {

// A valid application identifier no other run of any test process uses.
inline std::string unique_identifier(std::string_view group) {
    static int counter = 0;
    return "com.kestrova.tests." + std::string(group) + ".p" + std::to_string(getpid()) + ".n" +
           std::to_string(++counter);
}

// Ends a run that a fault would otherwise keep going forever, with status 99 and a failure.
// Removed when the object goes, so it can never fire into a later run of the same process.
class RunWatchdog {
public:
    RunWatchdog() = default;
    RunWatchdog(const RunWatchdog&) = delete;
    RunWatchdog& operator=(const RunWatchdog&) = delete;
    ~RunWatchdog() { disarm(); }

    // Call from the run's setup, on the main thread.
    void arm(shell::Application& app, const char* what = "the test", unsigned seconds = 30) {
        disarm();
        app_ = &app;
        what_ = what;
        source_ = g_timeout_add_seconds(seconds, &RunWatchdog::fire, this);
    }

    void disarm() {
        if (source_ != 0) {
            g_source_remove(source_);
            source_ = 0;
        }
    }

private:
    static gboolean fire(gpointer data) {
        auto* self = static_cast<RunWatchdog*>(data);
        self->source_ = 0;
        ADD_FAILURE() << self->what_ << " did not finish in time";
        self->app_->exit(99);
        return G_SOURCE_REMOVE;
    }

    shell::Application* app_ = nullptr;
    const char* what_ = "";
    guint source_ = 0;
};

struct RunHooks {
    // Called before the loop starts: the place to install window-event and second-launch
    // handlers.
    std::function<void(shell::Application&)> before_run;
    // The run-event callback of the loop.
    shell::RunEventHandler on_run_event;
    // How long the run may take before the watchdog ends it.
    unsigned watchdog_seconds = 30;
};

// Creates an application with a fresh identifier, runs its loop with `body` as the setup step
// and ends the loop with status 0 when `body` returns. Gives the loop's exit status.
inline int run_application(std::string_view group, const std::function<void(shell::Application&)>& body,
                           const RunHooks& hooks = {}) {
    auto created = shell::Application::create({unique_identifier(group), {"kestrova"}, config::default_window_icon()});
    if (!created) {
        ADD_FAILURE() << created.error();
        return -1;
    }
    shell::Application& app = **created;
    if (hooks.before_run) {
        hooks.before_run(app);
    }
    RunWatchdog watchdog;
    return app.run(
        [&](shell::Application& running) -> base::Status {
            watchdog.arm(running, "the test", hooks.watchdog_seconds);
            body(running);
            running.exit(0);
            return {};
        },
        hooks.on_run_event);
}

}  // namespace support
