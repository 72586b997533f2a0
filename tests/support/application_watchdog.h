#pragma once
// Ends a test's application run that a fault would otherwise keep going forever.

#include <glib.h>
#include <gtest/gtest.h>

#include "shell/application.h"

namespace support {

inline void add_run_watchdog(shell::Application& app, const char* what = "the test") {
    struct Watch {
        shell::Application* app;
        const char* what;
    };
    g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, 20,
        [](gpointer data) {
            const auto* watch = static_cast<Watch*>(data);
            ADD_FAILURE() << watch->what << " did not finish in time";
            watch->app->exit(99);
            return G_SOURCE_REMOVE;
        },
        new Watch{&app, what}, [](gpointer data) { delete static_cast<Watch*>(data); });
}

}  // namespace support
