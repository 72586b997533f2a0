// The folder the workspace chooser starts in, from the path the page suggests.

#include "desktop/workspace_picker.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(WorkspacePickerStartTest, TrimsTheSuggestionAndIgnoresABlankOne) {
    struct Case {
        std::optional<std::string> suggested;
        std::optional<std::string> start;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {" \t\r\n ", std::nullopt},
        // Unicode white space too (no-break and ideographic spaces).
        {"\u00a0\u3000", std::nullopt},
        {"  /home/ada/projects \n", "/home/ada/projects"},
        {"\u00a0/srv/work\u3000", "/srv/work"},
        // Inner spaces are part of the name; nothing is expanded, resolved or checked.
        {"/home/ada/my project", "/home/ada/my project"},
        {" ~/work ", "~/work"},
        {"relative/../dir", "relative/../dir"},
        {"/does/not/exist", "/does/not/exist"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(desktop::picker_start_folder(c.suggested), c.start)
            << c.suggested.value_or("<none>");
    }
}

}  // namespace
