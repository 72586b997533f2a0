// What a terminal starts with: its id, shell, folder and environment, decided without
// starting anything.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "desktop/terminal.h"
#include "desktop/terminal_id.h"
#include "desktop/terminal_launch.h"
#include "desktop/terminal_session.h"
#include "support/temp_dir.h"

namespace {

using terminal::ShellSources;

// Both sides of the length limit are tried: 64 characters pass, 65 do not. The last case builds
// its string with an explicit length of 5, because a plain literal would stop at the NUL and leave
// "pa", which is a valid id.
TEST(TerminalId, AcceptsOnlyShortAsciiNamesOfLettersDigitsDashAndUnderscore) {
    const struct {
        std::string id;
        bool valid;
    } cases[] = {
        {"a", true},
        {std::string(64, 'x'), true},
        {"Pane-7_main", true},
        {"", false},
        {std::string(65, 'x'), false},
        {"pane.1", false},
        {"pane 1", false},
        {"caf\xc3\xa9", false},
        {"pane/1", false},
        {std::string("pa\0ne", 5), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(terminal::is_valid_terminal_id(c.id), c.valid) << '"' << c.id << '"';
    }
}

// The cases fix the order of choice: login shell, then SHELL, then /bin/bash, then /bin/sh. A
// source is passed over when it is blank, not UTF-8 or missing on disk, and the last one is
// returned even when nothing exists.
TEST(TerminalShell, TakesTheFirstUsableSourceAsFound) {
    const struct {
        const char* what;
        // Login shell first, SHELL second; std::nullopt means that the source has no value at all.
        ShellSources sources;
        // Blank and malformed names are listed here too, so their refusal has to come from the
        // text itself. With " \t" present, for example, /bin/dash is still chosen.
        std::set<std::string> existing;
        std::string chosen;
    } cases[] = {
        {"login shell", {"/usr/bin/fish", "/bin/dash"}, {"/usr/bin/fish", "/bin/dash", "/bin/bash"}, "/usr/bin/fish"},
        {"login shell kept untrimmed", {" /opt/sh ", "/bin/dash"}, {" /opt/sh ", "/bin/dash"}, " /opt/sh "},
        {"login shell missing on disk", {"/usr/bin/fish", "/bin/dash"}, {"/bin/dash", "/bin/bash"}, "/bin/dash"},
        {"blank login shell", {" \t", "/bin/dash"}, {" \t", "/bin/dash"}, "/bin/dash"},
        {"Unicode-blank login shell", {"\xc2\xa0", "/bin/dash"}, {"\xc2\xa0", "/bin/dash"}, "/bin/dash"},
        {"login shell not UTF-8", {"/bin/\xff", "/bin/dash"}, {"/bin/\xff", "/bin/dash"}, "/bin/dash"},
        {"no login shell", {std::nullopt, "/bin/dash"}, {"/bin/dash", "/bin/bash"}, "/bin/dash"},
        {"SHELL blank", {std::nullopt, "  "}, {"  ", "/bin/bash", "/bin/sh"}, "/bin/bash"},
        {"SHELL not UTF-8", {std::nullopt, "/bin/\xfe"}, {"/bin/\xfe", "/bin/bash"}, "/bin/bash"},
        {"SHELL missing on disk", {std::nullopt, "/bin/zsh"}, {"/bin/sh"}, "/bin/sh"},
        {"nothing usable exists", {"/bin/zsh", "/bin/zsh"}, {}, "/bin/sh"},
    };
    for (const auto& c : cases) {
        // Answers from the case's own set instead of the disk, so the result does not depend on
        // which shells this machine has.
        const auto exists = [&](const std::string& path) { return c.existing.contains(path); };
        EXPECT_EQ(terminal::choose_shell(c.sources, exists), c.chosen) << c.what;
    }
}

TEST(TerminalShell, ExistenceFollowsLinksAndIgnoresTheKindOfFile) {
    support::TempDir dir;
    const auto file = dir.write("plain", "");
    std::filesystem::create_symlink(file, dir / "link");
    // Making a link to a missing target succeeds, so the directory entry is there while the file
    // it names is not. A check that did not follow links would report it as existing.
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
    EXPECT_TRUE(terminal::path_exists(file.string()));
    EXPECT_TRUE(terminal::path_exists(dir.path().string()));
    EXPECT_TRUE(terminal::path_exists((dir / "link").string()));
    EXPECT_FALSE(terminal::path_exists((dir / "dangling").string()));
}

// Each candidate has to be an existing folder, not merely an existing path; when neither cwd nor
// HOME is one, the answer is "/".
TEST(TerminalWorkingDirectory, FallsBackFromCwdToHomeToRoot) {
    support::TempDir dir;
    const std::string folder = (dir / "work").string();
    const std::string home = (dir / "home").string();
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(home);
    // This path exists but is no folder, which separates the folder check from a plain existence
    // check. It serves as a bad cwd in some cases and as a bad HOME in another.
    const std::string file = dir.write("notes.txt", "x").string();
    const std::string missing = (dir / "missing").string();

    const struct {
        const char* what;
        // An empty string and std::nullopt are different inputs here, and both fall through to
        // HOME.
        std::optional<std::string> cwd;
        std::optional<std::string> home;
        std::string expected;
    } cases[] = {
        {"existing folder", folder, home, folder},
        {"a file", file, home, home},
        {"a missing path", missing, home, home},
        {"empty", "", home, home},
        {"no cwd", std::nullopt, home, home},
        {"a file, HOME unset", file, std::nullopt, "/"},
        {"HOME not a folder", std::nullopt, file, "/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(terminal::working_directory(c.cwd, c.home), c.expected) << c.what;
    }
}

// The expected order is part of the check: the inherited entries that remain, in their own order,
// then the three terminal variables, then LANG if a default had to be added.
TEST(TerminalEnvironment, SetsTheTerminalsVariablesAndWithholdsSecrets) {
    // Names are matched whole: OTHER_SECRET is dropped while OTHER_SECRETS stays.
    const std::vector<std::string> withheld = {"DRAVENMILL_HUB_LAUNCH_SECRET", "OTHER_SECRET"};
    const std::vector<std::string> added = {"TERM=xterm-256color", "COLORTERM=truecolor", "TERM_PROGRAM=Kestrova"};
    // Builds an expected list around the three added variables. The entries are taken by value, so
    // appending changes only the copy; `tail` holds what must follow the added ones, such as a
    // default LANG.
    const auto with_added = [&](std::vector<std::string> entries, std::vector<std::string> tail = {}) {
        entries.insert(entries.end(), added.begin(), added.end());
        entries.insert(entries.end(), tail.begin(), tail.end());
        return entries;
    };
    const struct {
        const char* what;
        std::vector<std::string> inherited;
        std::vector<std::string> expected;
    } cases[] = {
        {"LANG inherited unchanged", {"PATH=/bin", "LANG=de_DE.UTF-8"}, with_added({"PATH=/bin", "LANG=de_DE.UTF-8"})},
        {"LANG defaulted when absent", {"PATH=/bin"}, with_added({"PATH=/bin"}, {"LANG=en_US.UTF-8"})},
        {"LANG empty is still a LANG", {"LANG="}, with_added({"LANG="})},
        {"LANG not UTF-8 is replaced", {"LANG=\xff", "A=1"}, with_added({"A=1"}, {"LANG=en_US.UTF-8"})},
        {"inherited terminal variables replaced",
         {"TERM=dumb", "LANG=C", "COLORTERM=no", "TERM_PROGRAM=other", "TERMINFO=/x"},
         with_added({"LANG=C", "TERMINFO=/x"})},
        {"secrets withheld",
         {"DRAVENMILL_HUB_LAUNCH_SECRET=abc", "LANG=C", "OTHER_SECRET=x", "OTHER_SECRETS=kept"},
         with_added({"LANG=C", "OTHER_SECRETS=kept"})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(terminal::shell_environment(c.inherited, withheld), c.expected) << c.what;
    }
}

// HOMEDIR stands ahead of HOME to show that a name has to match up to the "=", and looking up
// "HOM" shows the same from the other side. Of the two HOME entries the earlier one wins.
TEST(TerminalEnvironment, FindsTheFirstEntryOfAName) {
    const std::vector<std::string> entries = {"HOMEDIR=/x", "HOME=/home/a", "HOME=/home/b", "EMPTY="};
    EXPECT_EQ(terminal::find_variable(entries, "HOME"), "/home/a");
    // A variable set to nothing is found, with an empty value; std::nullopt is kept for a name
    // that is absent.
    EXPECT_EQ(terminal::find_variable(entries, "EMPTY"), "");
    EXPECT_EQ(terminal::find_variable(entries, "HOM"), std::nullopt);
}

TEST(TerminalPayloads, CarryTheIdBase64BytesAndAnOptionalCode) {
    // The explicit length keeps the leading NUL. The bytes 00 fe ff split into the six-bit values
    // 0, 15, 59 and 63, which are the base64 characters A, P, 7 and /.
    EXPECT_EQ(terminal::data_payload("p1", std::string("\x00\xfe\xff", 3)),
              (nlohmann::ordered_json{{"id", "p1"}, {"data", "AP7/"}}));
    EXPECT_EQ(terminal::exit_payload("p1", 3), (nlohmann::ordered_json{{"id", "p1"}, {"code", 3}}));
    // Without a code the key stays in the payload and holds JSON null.
    EXPECT_EQ(terminal::exit_payload("p1", std::nullopt), (nlohmann::ordered_json{{"id", "p1"}, {"code", nullptr}}));
}

// An id can be reused after a close, so the id alone does not say which session is meant. The
// generation does: work left over from an earlier session must not remove the one that now has its
// id.
TEST(TerminalSessions, OnlyTheOwningGenerationTakesASessionOut) {
    const auto first = terminal::next_generation();
    const auto second = terminal::next_generation();
    EXPECT_LT(first, second);

    terminal::SessionMap sessions;
    // The session is stored under the later generation, so `first` plays the part of an earlier
    // owner of the same id.
    sessions.emplace("pane", terminal::Session{.master = nullptr, .child = 42, .generation = second});

    EXPECT_FALSE(terminal::take_owned_session(sessions, "pane", first));
    EXPECT_FALSE(terminal::take_owned_session(sessions, "other", second));
    // A refused attempt has to leave the map as it was.
    EXPECT_EQ(sessions.size(), 1U);

    const auto taken = terminal::take_owned_session(sessions, "pane", second);
    // Stops the test here on failure, since the next line dereferences the result.
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->child, 42);
    EXPECT_TRUE(sessions.empty());
}

}  // namespace
