// The permissions table as the page asks for it, through its bridge and the program's desktop
// rows, with this system's probe: what lies at the probed places never holds the probe up.

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/desktop_commands.h"
#include "desktop/os_permission_probe.h"
#include "shell/command_table.h"
#include "shell/gtk/window_core.h"
#include "support/application_harness.h"
#include "support/main_window_pages.h"
#include "support/named_pipe.h"
#include "support/page_calls.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The full-disk row's status in the page's answer, or what came instead.
std::string full_disk_status(const std::string& outcome) {
    const auto answer = nlohmann::json::parse(outcome, nullptr, false);
    if (answer.is_object() && answer.contains("ok") && answer["ok"].is_array()) {
        for (const auto& row : answer["ok"]) {
            if (row.value("id", "") == "full_disk_access") {
                return row.value("status", "");
            }
        }
    }
    return outcome;
}

TEST(PermissionsPage, ANamedPipeAtTheProtectedFileIsPassedOverAtOnce) {
    const support::TempDir home;
    const auto paths = os_permissions::full_disk_probe_paths(home.path().string());
    ASSERT_TRUE(paths.has_value());
    support::make_named_pipe(paths->protected_file);
    const int status = support::run_application("permissionspage", [&](shell::Application& app) {
        auto table = std::make_shared<shell::commands::CommandTable>();
        table->add(desktop::desktop_command_rows({.permission_probe = os_permissions::make_system_probe({
                                                      .full_disk = paths,
                                                      .bus_address = "unix:path=" + (home / "no-bus").string(),
                                                  })}));
        auto scene = support::open_main_window_pages(app, 640, 480, table);
        ASSERT_TRUE(scene) << scene.error();
        auto* view = WEBKIT_WEB_VIEW(shell::gtk::content(scene->window));
        ASSERT_TRUE(support::wait_for_js(view, "window.__CASEMENT__"));

        // Nothing readable says anything, so the folder decides: absent, then there.
        EXPECT_EQ(full_disk_status(support::invoke(view, "os_permissions_check", "{}")), "unknown");
        fs::create_directories(paths->protected_folder);
        EXPECT_EQ(full_disk_status(support::invoke(view, "os_permissions_check", "{}")), "granted");
        scene->pages.reset();
    });
    EXPECT_EQ(status, 0);
    // A probe that waited on the pipe after all must not outlive the test.
    support::release_pipe_waiters(paths->protected_file);
}

}  // namespace
