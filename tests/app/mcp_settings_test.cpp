// The MCP settings file: where it is, that a missing one is created with an empty server table
// and its folders, that anything already there is left alone, and that every failure reaches
// the user with its cause.

#include "app/mcp_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_environment.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using support::environment;

struct PathCase {
    const char* what;
    // nullopt leaves the variable out of the lookup, which is a different case from an empty
    // value.
    std::optional<std::string> variable;
    fs::path expected;  // relative to the data home when it does not start with "/"
};

// Blank and invalid UTF-8 values fall back to the file under the data home. Trimming covers
// Unicode blanks too, so U+3000 and U+00A0 are removed around /tmp/mcp.json.
TEST(McpSettingsPath, ComesFromTheTrimmedVariableOrTheDataHome) {
    const fs::path home = "/home/u/.kestrova";
    const fs::path fallback = home / "data/settings/trelk_mcp_settings.json";
    const PathCase cases[] = {
        {"unset", std::nullopt, fallback},
        {"empty", "", fallback},
        {"blanks only", " \t\n ", fallback},
        {"blanks around", "  /tmp/mcp.json  ", "/tmp/mcp.json"},
        {"Unicode blanks around", "\u3000/tmp/mcp.json\u00a0", "/tmp/mcp.json"},
        {"relative", "conf/mcp.json", "conf/mcp.json"},
        {"invalid UTF-8", "/tmp/\xff.json", fallback},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.what);
        // TRELK_DATA_DIR is set in every case to show that it has no influence here: the fallback
        // comes from the home passed in.
        std::map<std::string, std::string> variables = {{"TRELK_DATA_DIR", "/elsewhere"}};
        if (c.variable) {
            variables[app::kMcpSettingsPathVariable] = *c.variable;
        }
        EXPECT_EQ(app::mcp_settings_path(environment(variables), home), c.expected);
    }
}

// A private data home and an opener that records what it was given.
class OpenMcpSettings : public ::testing::Test {
  protected:
    OpenMcpSettings() {
        // The opener calls done before it returns, which open_with relies on. It reads
        // opener_failure_ at call time, so a test can set the failure after the fixture is built.
        opener_ = [this](const fs::path& path, std::move_only_function<void(base::Status)> done) {
            // Recorded before the outcome is chosen, so a failing open is listed as well.
            opened_.push_back(path);
            done(opener_failure_ ? base::Status(base::fail(*opener_failure_)) : base::Status());
        };
    }

    // With no variables given, the path is the default one under home().
    base::Result<std::string> open(std::map<std::string, std::string> variables = {}) {
        return open_with(environment(std::move(variables)), home());
    }

    // The command's answer, which this opener gives at once.
    base::Result<std::string> open_with(const base::EnvLookup& env, const fs::path& data_home) {
        // The callback writes to this local by reference, so it must run before open_with returns.
        // If it has not run by then, the value stays empty and the test sees "no answer".
        std::optional<base::Result<std::string>> answer;
        app::open_mcp_settings_file(env, data_home, opener_,
                                    [&answer](base::Result<std::string> given) { answer = std::move(given); });
        return answer.value_or(base::fail("no answer"));
    }

    // The fixture does not create this folder, so the tests can see the code under test create it.
    fs::path home() const { return dir_ / "home"; }
    fs::path default_path() const { return home() / "data/settings/trelk_mcp_settings.json"; }

    support::TempDir dir_;
    app::PathOpener opener_;
    std::optional<std::string> opener_failure_;
    std::vector<fs::path> opened_;
};

TEST_F(OpenMcpSettings, CreatesAMissingFileWithAnEmptyServerTableAndItsFolders) {
    // The process mask can be read only by setting another one, so it is set to 0 and put back at
    // once.
    const mode_t mask = ::umask(0);
    ::umask(mask);

    const base::Result<std::string> answer = open();
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, default_path().string());
    EXPECT_EQ(opened_, std::vector<fs::path>{default_path()});

    const std::string content = dir_.read(default_path());
    EXPECT_EQ(content, "{\n  \"mcpServers\": {}\n}\n");
    // 2 bytes for the opening line, 19 for the mcpServers line and 2 for the closing line make 23.
    // Later tests use this size as a short sign that the new-file text was written.
    EXPECT_EQ(content.size(), 23U);
    for (const fs::path& folder : {home(), home() / "data", home() / "data/settings"}) {
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0) << folder;
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        // New folders get 0777 less the mask: with a mask of 022 that is 0755. Comparing under
        // 07777 also shows that no setuid, setgid or sticky bit is set.
        EXPECT_EQ(info.st_mode & 07777, 0777 & ~mask) << folder;
    }
}

TEST_F(OpenMcpSettings, LeavesAnExistingFileAsItIsEvenWhenItIsNotJson) {
    // Broken JSON makes it visible if the file were parsed, repaired or replaced on the way to the
    // opener.
    dir_.write(default_path(), "{ not json,,");
    const base::Result<std::string> answer = open();
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(dir_.read(default_path()), "{ not json,,");
    EXPECT_EQ(opened_, std::vector<fs::path>{default_path()});
}

TEST_F(OpenMcpSettings, OpensAFolderStandingAtThePathWithoutCreatingAnything) {
    // Anything standing at the path counts as present, so a folder is handed to the opener and no
    // file is written into it.
    fs::create_directories(default_path());
    const base::Result<std::string> answer = open();
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_TRUE(fs::is_directory(default_path()));
    EXPECT_TRUE(fs::is_empty(default_path()));
    EXPECT_EQ(opened_, std::vector<fs::path>{default_path()});
}

TEST_F(OpenMcpSettings, UsesTheTrimmedOverride) {
    // The folder elsewhere does not exist yet, so this also covers creating the parent of an
    // override.
    const fs::path override_path = dir_ / "elsewhere/mcp.json";
    const base::Result<std::string> answer =
        open({{"TRELK_MCP_SETTINGS_PATH", "  " + override_path.string() + "\t"}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, override_path.string());
    EXPECT_EQ(dir_.read(override_path).size(), 23U);
    // The override replaces the default path; the default file is not created beside it.
    EXPECT_FALSE(fs::exists(default_path()));
}

// Runs the test from inside the temporary folder, and goes back afterwards.
class OpenMcpSettingsFromFolder : public OpenMcpSettings {
  protected:
    // The working folder belongs to the whole process. TearDown leaves the temporary folder before
    // dir_ is destroyed with the fixture.
    void SetUp() override {
        saved_ = fs::current_path();
        fs::current_path(dir_.path());
    }
    void TearDown() override { fs::current_path(saved_); }

  private:
    fs::path saved_;
};

TEST_F(OpenMcpSettingsFromFolder,
       ARelativeOverrideIsCreatedFromTheWorkingFolderAndAnsweredAsGiven) {
    const base::Result<std::string> answer = open({{"TRELK_MCP_SETTINGS_PATH", "conf/mcp.json"}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, "conf/mcp.json");
    // The opener gets the relative path too, not one made absolute.
    EXPECT_EQ(opened_, std::vector<fs::path>{"conf/mcp.json"});
    // Read through dir_, which shows that the relative path was resolved against the working
    // folder.
    EXPECT_EQ(dir_.read("conf/mcp.json").size(), 23U);
}

TEST_F(OpenMcpSettings, AnswersThePathWithInvalidUtf8Replaced) {
    // The byte 0xFF does not occur in valid UTF-8, but a Linux file name may contain it.
    const fs::path odd_home = dir_ / "h\xffme";
    const base::Result<std::string> answer = open_with(environment({}), odd_home);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, (dir_ / "h\uFFFDme/data/settings/trelk_mcp_settings.json").string());
    // Just the answer is cleaned up: the file lies under the original bytes, so the answered text
    // does not name it.
    EXPECT_TRUE(fs::exists(odd_home / "data/settings/trelk_mcp_settings.json"));
}

TEST_F(OpenMcpSettings, AFolderThatCannotBeCreatedIsReportedAndNothingOpened) {
    // A regular file in the middle of the path makes creating the folders below it fail with
    // ENOTDIR, which is 20.
    dir_.write("home/data", "a file where a folder should be");
    const base::Result<std::string> answer = open();
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(),
              "failed creating MCP settings directory: Not a directory (os error 20)");
    EXPECT_TRUE(opened_.empty());
}

// In these cases the parent folder is already there, so the failure comes from writing the file,
// and the message has the writing prefix instead of the directory one.
TEST_F(OpenMcpSettings, AFileThatCannotBeWrittenIsReportedAndNothingOpened) {
    struct WriteCase {
        const char* what;
        // Called inside the loop, so a skipped case leaves nothing behind in the folder.
        std::function<fs::path()> prepare;  // gives the path to use
        std::string error;
        bool stops_the_superuser = true;  // permission bits do not
    };
    const WriteCase cases[] = {
        {"a name longer than the system allows", [&] { return dir_ / std::string(300, 'n'); },
         "File name too long (os error 36)"},
        {"a link to a folder that does not exist",
         [&] {
             // The link's own folder exists, so there is no folder to create for it. Writing
             // follows the link into missing/, which is not there, and gives error 2.
             fs::create_symlink(dir_ / "missing/target.json", dir_ / "dangling.json");
             return dir_ / "dangling.json";
         },
         "No such file or directory (os error 2)"},
        {"a folder that may not be written",
         [&] {
             fs::create_directories(dir_ / "locked");
             // Read and execute let the folder be entered and listed, but a new file in it needs
             // the write bit.
             fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
             return dir_ / "locked/mcp.json";
         },
         "Permission denied (os error 13)", false},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The superuser may write in spite of the permission bits, so the expected error would not
        // come.
        if (!c.stops_the_superuser && ::geteuid() == 0) {
            continue;
        }
        const base::Result<std::string> answer =
            open({{"TRELK_MCP_SETTINGS_PATH", c.prepare().string()}});
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), "failed writing MCP settings file: " + c.error);
    }
    // opened_ gathers paths over the whole loop, so one check at the end covers every case that
    // ran.
    EXPECT_TRUE(opened_.empty());
}

TEST_F(OpenMcpSettings, AnOpenerFailureIsPassedOnAndTheNewFileStays) {
    // This text has to arrive unchanged, without a prefix like the ones creation errors get.
    opener_failure_ = "failed to open path: no application handles this file";
    const base::Result<std::string> answer = open();
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "failed to open path: no application handles this file");
    // The file is written before the opener is called, and a failed open does not remove it.
    EXPECT_EQ(dir_.read(default_path()).size(), 23U);
}

}  // namespace
