// Opening a file or an address with the desktop's default application, against a stand-in
// application registered for the file's type in a private set of desktop folders. The opening
// answers on the main loop, also for a caller on another thread.

#include "desktop/open_with_default_app.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "support/fresh_process.h"
#include "support/main_loop_pump.h"
#include "support/stand_in_application.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The outcome of an opening, once the main loop has delivered it.
base::Status outcome_of(const std::function<void(desktop::Opened)>& start) {
    std::optional<base::Status> outcome;
    start([&outcome](base::Status opened) { outcome = std::move(opened); });
    if (!support::pump_until([&outcome] { return outcome.has_value(); })) {
        return base::fail("no outcome");
    }
    return *outcome;
}

base::Status open_path(const fs::path& path) {
    return outcome_of([&](desktop::Opened done) { desktop::open_with_default_app(path, std::move(done)); });
}

// Runs in a fresh process (the desktop's handlers are read once per process): opens a relative
// path whose name starts with "-" from the folder, from the main thread and from another one.
int open_a_file_with_a_stand_in_application() {
    const support::TempDir folder;
    const support::StandInApplication editor(
        folder, "editor", {"application/json", "text/plain", "application/octet-stream"}, "%f");
    ::setenv("XDG_DATA_DIRS", (folder / "no-system-data").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (folder / "no-system-config").c_str(), 1);

    support::Checks check;
    folder.write("work/-mcp.json", "{}\n");
    fs::current_path(folder / "work");
    const base::Status missing = open_path("no-such-file.json");
    check(!missing && missing.error().starts_with("failed to open path: ") && missing.error() != "no outcome",
          "a missing file fails: " + (missing ? std::string("opened") : missing.error()));
    const base::Status unhandled = outcome_of(
        [](desktop::Opened done) { desktop::open_uri_with_default_app("kestrova-no-such-scheme:x", std::move(done)); });
    check(!unhandled && !unhandled.error().empty() && unhandled.error() != "no outcome",
          "an address nothing handles fails with the system's reason");

    // Started from another thread, as a task's work would.
    const base::Status shown = outcome_of([](desktop::Opened done) {
        std::thread([done = std::move(done)]() mutable {
            desktop::open_with_default_app("-mcp.json", std::move(done));
        }).join();
    });
    check(shown.has_value(), "the file opens: " + (shown ? std::string() : shown.error()));
    if (shown) {
        check(support::pump_until([&] { return editor.argument().has_value(); }), "the application never ran");
        check(editor.argument() == (folder / "work/-mcp.json").string(),
              "the application was given \"" + editor.argument().value_or("") + "\"");
    }
    return check.failures == 0 ? 0 : 1;
}

TEST(OpenWithDefaultApp, HandsAFileFromTheWorkingFolderToItsApplication) {
    support::expect_in_fresh_process(open_a_file_with_a_stand_in_application);
}

}  // namespace
