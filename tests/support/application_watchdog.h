#pragma once
// Ends a test's application run that a fault would otherwise keep going forever. The watchdog
// removes itself when the run ends, so it can never fire into a later run of the same process.

#include <glib.h>
#include <gtest/gtest.h>

#include "shell/application.h"

namespace support {

class RunWatchdog {
public:
    RunWatchdog() = default;
    RunWatchdog(const RunWatchdog&) = delete;
    RunWatchdog& operator=(const RunWatchdog&) = delete;
    ~RunWatchdog() { disarm(); }

    // Call from the run's setup, on the main thread.
    void arm(shell::Application& app, const char* what = "the test");
    void disarm() {
        if (source_ != 0) {
            g_source_remove(source_);
            source_ = 0;
        }
    }

private:
    guint source_ = 0;
};

inline void RunWatchdog::arm(shell::Application& app, const char* what) {
    disarm();
    struct Watch {
        shell::Application* app;
        const char* what;
        guint* source;
    };
    source_ = g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, 20,
        [](gpointer data) {
            const auto* watch = static_cast<Watch*>(data);
            *watch->source = 0;
            ADD_FAILURE() << watch->what << " did not finish in time";
            watch->app->exit(99);
            return G_SOURCE_REMOVE;
        },
        new Watch{&app, what, &source_}, [](gpointer data) { delete static_cast<Watch*>(data); });
}

}  // namespace support
