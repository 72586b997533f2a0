// The folder the workspace chooser starts in, from the path the page suggests, and the one
// chooser that every call waiting while it is open shares.

#include "desktop/workspace_picker.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// Stands in for the desktop's chooser: records each one opened and answers when told to.
struct ScriptedChooser {
    std::vector<std::optional<std::string>> opened_on;
    std::vector<desktop::PickDone> on_screen;

    desktop::WorkspacePicker::Chooser chooser() {
        return [this](const shell::Application*, std::optional<std::string> start,
                      desktop::PickDone answered) {
            opened_on.push_back(std::move(start));
            on_screen.push_back(std::move(answered));
        };
    }
    void answer(desktop::PickedFolder folder) {
        auto answered = std::move(on_screen.back());
        on_screen.pop_back();
        answered(std::move(folder));
    }
};

using Answers = std::vector<desktop::PickedFolder>;

desktop::PickDone keep_in(Answers& answers) {
    return [&answers](desktop::PickedFolder folder) { answers.push_back(std::move(folder)); };
}

TEST(WorkspacePickerTest, ACallWhileTheChooserIsOpenWaitsForItsAnswer) {
    ScriptedChooser desk;
    desktop::WorkspacePicker picker(desk.chooser());
    Answers first;
    Answers second;
    picker.pick(nullptr, " /start ", keep_in(first));
    EXPECT_TRUE(picker.chooser_open());
    picker.pick(nullptr, "/elsewhere", keep_in(second));
    EXPECT_EQ(desk.opened_on, (std::vector<std::optional<std::string>>{"/start"}));
    EXPECT_TRUE(first.empty());

    desk.answer(std::optional<std::string>("/chosen"));
    EXPECT_EQ(first, (Answers{std::optional<std::string>("/chosen")}));
    EXPECT_EQ(second, first);
    EXPECT_FALSE(picker.chooser_open());

    // The next call opens a chooser of its own; a cancel and a failure reach each waiting
    // caller as well.
    for (const desktop::PickedFolder& outcome :
         {desktop::PickedFolder(std::nullopt), desktop::PickedFolder(base::fail(desktop::kSystemDialogFailed))}) {
        Answers a;
        Answers b;
        picker.pick(nullptr, std::nullopt, keep_in(a));
        picker.pick(nullptr, std::nullopt, keep_in(b));
        desk.answer(outcome);
        EXPECT_EQ(a, Answers{outcome});
        EXPECT_EQ(b, Answers{outcome});
    }
    EXPECT_EQ(desk.opened_on.size(), 3u);
}

TEST(WorkspacePickerTest, ACallerAnsweredMayOpenTheNextChooserAtOnce) {
    ScriptedChooser desk;
    desktop::WorkspacePicker picker(desk.chooser());
    Answers again;
    picker.pick(nullptr, "/first", [&](desktop::PickedFolder) {
        picker.pick(nullptr, "/second", keep_in(again));
    });
    desk.answer(std::optional<std::string>("/a"));
    EXPECT_EQ(desk.opened_on, (std::vector<std::optional<std::string>>{"/first", "/second"}));
    EXPECT_TRUE(picker.chooser_open());
    desk.answer(std::optional<std::string>("/b"));
    EXPECT_EQ(again, (Answers{std::optional<std::string>("/b")}));
}

TEST(WorkspacePickerTest, AChooserThatCannotOpenAnswersAtOnceAndLeavesNoneOpen) {
    desktop::WorkspacePicker picker([](const shell::Application*, std::optional<std::string>,
                                       desktop::PickDone answered) {
        answered(base::fail(desktop::kSystemDialogFailed));
    });
    for (int call = 0; call < 2; ++call) {
        Answers answers;
        picker.pick(nullptr, std::nullopt, keep_in(answers));
        EXPECT_EQ(answers, Answers{desktop::PickedFolder(base::fail(desktop::kSystemDialogFailed))});
        EXPECT_FALSE(picker.chooser_open());
    }
}

}  // namespace
