#pragma once
// The program as its setup step builds it, in this test process, with the demo sidecar standing
// in for the real one and a real main window:
//
//   support::with_program([](shell::Application& app, app::Program& program, WebKitWebView* page) {
//       ... the page's calls, the sidecar, the tray ...
//   });

#include <gtest/gtest.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "app/launch_context.h"
#include "app/setup.h"
#include "config/access_grants.h"
#include "config/app_config.h"
#include "config/embedded_ui.h"
#include "shell/gtk/window_core.h"
#include "support/application_harness.h"
#include "support/gtk_harness.h"
#include "support/temp_dir.h"

namespace support {

// The test process's environment for one test: the demo sidecar stands in for the real one.
class SidecarEnvironment {
public:
    SidecarEnvironment() { ::setenv("TRELK_CODE_SIDECAR_BIN", KESTROVA_DEMO_SIDECAR, 1); }
    ~SidecarEnvironment() { ::unsetenv("TRELK_CODE_SIDECAR_BIN"); }
    SidecarEnvironment(const SidecarEnvironment&) = delete;
    SidecarEnvironment& operator=(const SidecarEnvironment&) = delete;
};

inline app::Program program_for_test(shell::Application& app, const std::string& workspace) {
    app::Program program;
    program.config = &config::app_config();
    program.assets = std::make_shared<const config::EmbeddedUi>();
    program.access = std::make_shared<const shell::AccessControl>(config::make_access_control());
    program.context = std::make_shared<app::LaunchContext>(app::LaunchContext{workspace, workspace});
    app::create_records(app, program);
    return program;
}

// Runs `body` in the program as its setup step builds it, with the demo sidecar, once the main
// window's page has its bridge; the pages go at the end, on the main thread.
inline void with_program(const std::function<void(shell::Application&, app::Program&, WebKitWebView*)>& body) {
    SidecarEnvironment sidecar;
    TempDir workspace;
    const int status = run_application("setup", [&](shell::Application& app) {
        app::Program program = program_for_test(app, workspace.path().string());
        auto setup = app::run_setup(app, program);
        ASSERT_TRUE(setup.has_value()) << setup.error();
        const auto window = app.window("main");
        ASSERT_TRUE(window.has_value());
        auto* view = WEBKIT_WEB_VIEW(shell::gtk::content(*window));
        ASSERT_TRUE(wait_for_js(view, "window.__KESTROVA_STANDIN__ && window.__CASEMENT__"));
        body(app, program, view);
        app::release_pages(program);
        program.backend_state->stop();
    });
    EXPECT_EQ(status, 0);
}

}  // namespace support
