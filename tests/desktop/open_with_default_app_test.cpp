// Opening a file with the desktop's default application, against a stand-in application
// registered for the file's type in a private set of desktop folders.

#include "desktop/open_with_default_app.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Runs in a fresh process (the desktop's handlers are read once per process): registers a
// stand-in application for JSON and plain files that writes down what it was given, opens a
// relative path whose name starts with "-" from the folder, and answers 0, or prints what went
// wrong and answers 1.
int open_a_file_with_a_stand_in_application() {
    const support::TempDir folder;
    const fs::path opened = folder / "opened";
    const fs::path handler =
        folder.write("handler", "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.tmp\" && mv \"$0.tmp\" \"" +
                                    opened.string() + "\"\n");
    fs::permissions(handler, fs::perms::owner_all);
    const std::string types = "application/json;text/plain;application/octet-stream;";
    folder.write("data/applications/kestrova-test-editor.desktop",
                 "[Desktop Entry]\nType=Application\nName=Editor stand-in\nExec=" +
                     handler.string() + " %f\nMimeType=" + types + "\n");
    std::string cache = "[MIME Cache]\n";
    for (std::string_view type : {"application/json", "text/plain", "application/octet-stream"}) {
        cache += std::string(type) + "=kestrova-test-editor.desktop;\n";
    }
    folder.write("data/applications/mimeinfo.cache", cache);
    ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (folder / "no-system-data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (folder / "no-system-config").c_str(), 1);

    int failures = 0;
    auto check = [&failures](bool ok, const std::string& what) {
        if (!ok) {
            std::fprintf(stderr, "%s\n", what.c_str());
            ++failures;
        }
    };

    folder.write("work/-mcp.json", "{}\n");
    fs::current_path(folder / "work");
    const base::Status missing = desktop::open_with_default_app("no-such-file.json");
    check(!missing && missing.error().starts_with("failed to open path: "),
          "a missing file fails: " + (missing ? std::string("opened") : missing.error()));

    const base::Status shown = desktop::open_with_default_app("-mcp.json");
    check(shown.has_value(), "the file opens: " + (shown ? std::string() : shown.error()));
    if (shown) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(opened) && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const std::string given = folder.read("opened");
        check(given == (folder / "work/-mcp.json").string(),
              "the application was given \"" + given + "\"");
    }
    return failures == 0 ? 0 : 1;
}

TEST(OpenWithDefaultAppDeathTest, HandsAFileFromTheWorkingFolderToItsApplication) {
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(open_a_file_with_a_stand_in_application()), ::testing::ExitedWithCode(0),
                "");
    GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
