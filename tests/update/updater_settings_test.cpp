// The update settings file as the program reads it: what each file content yields, and where
// the file is looked for.

#include "update/updater_settings.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace updater_feed {
namespace {

namespace fs = std::filesystem;

base::EnvLookup environment(std::map<std::string, std::string> variables) {
    return [variables = std::move(variables)](const char* name) -> std::optional<std::string> {
        const auto found = variables.find(name);
        if (found == variables.end()) return std::nullopt;
        return found->second;
    };
}

const base::EnvLookup no_variables = environment({});

struct FileCase {
    std::string content;
    UpdaterSettings expected;
};

const UpdaterSettings defaults{};

TEST(UpdaterSettingsRead, EachFileContentGivesItsSettings) {
    const std::vector<FileCase> cases = {
        {R"({"autoUpdate": false, "channel": "beta", "liveUpdates": false})", {false, "beta", false}},
        {"{\n  \"autoUpdate\": true,\n  \"channel\": \"stable\",\n  \"liveUpdates\": false\n}", {true, "stable", false}},
        {R"({"channel": "beta"})", {true, "beta", true}},
        {R"({})", defaults},
        {R"({"liveUpdates": false, "theme": "dark"})", {true, "stable", false}},
        // A channel that breaks the name rule reads as "stable"; the booleans stay.
        {R"({"autoUpdate": false, "channel": "Beta"})", {false, "stable", true}},
        {R"({"channel": "beta_2", "liveUpdates": false})", {true, "stable", false}},
        {R"({"channel": ""})", defaults},
        {R"({"channel": "abcdefghijklmnopq"})", defaults},
        {R"({"channel": "abcdefghijklm-09"})", {true, "abcdefghijklm-09", true}},
        {R"({"channel": "9beta"})", defaults},
        {R"({"channel": "b\u00e9ta"})", defaults},
        // Anything invalid gives the defaults whole.
        {R"({"autoUpdate": false, "autoUpdate": false})", defaults},
        {R"({"autoUpdate": "no", "liveUpdates": false})", defaults},
        {R"({"autoUpdate": null, "liveUpdates": false})", defaults},
        {R"({"channel": 5, "liveUpdates": false})", defaults},
        {R"({"liveUpdates": false} {})", defaults},
        {R"([false])", defaults},
        {"{\"liveUpdates\": false, \"x\": \"\xFF\"}", defaults},
        {"", defaults},
        {"not json", defaults},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        support::TempDir home;
        home.write("data/settings/updater.json", c.content);
        EXPECT_EQ(read_settings(home.path(), no_variables), c.expected);
    }
}

TEST(UpdaterSettingsRead, AMissingOrUnreadableFileGivesTheDefaultsAndCreatesNothing) {
    support::TempDir home;
    EXPECT_EQ(read_settings(home.path(), no_variables), defaults);
    EXPECT_TRUE(fs::is_empty(home.path()));

    // A folder where the file should be.
    fs::create_directories(home / "data/settings/updater.json");
    EXPECT_EQ(read_settings(home.path(), no_variables), defaults);
}

TEST(UpdaterSettingsPlace, TheDataDirectoryVariableWinsWhenItHoldsAPath) {
    support::TempDir home;
    const fs::path elsewhere = home / "elsewhere";
    struct PlaceCase {
        std::optional<std::string> variable;
        fs::path data;
    };
    const std::vector<PlaceCase> cases = {
        {std::nullopt, home / "data"},
        {elsewhere.string(), elsewhere},
        {" \t" + elsewhere.string() + " \n", elsewhere},
        {"   ", home / "data"},
        {"", home / "data"},
        {"/tmp/\xFF", home / "data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable.value_or("(unset)"));
        const auto env = c.variable ? environment({{"TRELK_DATA_DIR", *c.variable}}) : no_variables;
        EXPECT_EQ(data_dir(home.path(), env), c.data);
        EXPECT_EQ(settings_dir(home.path(), env), c.data / "settings");
        EXPECT_EQ(settings_path(home.path(), env), c.data / "settings" / "updater.json");
    }

    // The settings are then read from there.
    home.write("elsewhere/settings/updater.json", R"({"liveUpdates": false})");
    EXPECT_FALSE(read_settings(home.path(), environment({{"TRELK_DATA_DIR", "  " + elsewhere.string()}})).live_updates);
    EXPECT_TRUE(read_settings(home.path(), no_variables).live_updates);
}

}  // namespace
}  // namespace updater_feed
