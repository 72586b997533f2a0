// The update settings file: what each file content yields, where the file is looked for, the
// bytes written back, the native feed address, and the two settings commands.

#include "update/updater_settings.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json_writer.h"
#include "support/named_pipe.h"
#include "support/fake_environment.h"
#include "support/temp_dir.h"

namespace update {
namespace {

namespace fs = std::filesystem;

using support::environment;

// Stands for an environment in which nothing is set, so calls given this lookup resolve the data
// folder to "data" under the home directory.
const base::EnvLookup no_variables = environment({});

// One row of the read table: the raw bytes of the settings file and the whole record that reading
// them must yield.
struct FileCase {
    std::string content;
    UpdaterSettings expected;
};

const UpdaterSettings defaults{};

// Writes each content into a fresh home and compares the whole record, so a value that wrongly
// survives or is wrongly reset shows up whichever key the row is about.
TEST(UpdaterSettingsRead, EachFileContentGivesItsSettings) {
    // Expected values are listed as autoUpdate, channel, liveUpdates. A missing key takes its
    // default (true, "stable", true) and an unknown key such as "theme" is ignored. Two rows mark
    // the length limit of a channel name: "abcdefghijklm-09" has 16 characters and is kept, while
    // "abcdefghijklmnopq" has 17 and reads as "stable".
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
        // A new directory for each row keeps one row's file from being read by the next.
        support::TempDir home;
        home.write("data/settings/updater.json", c.content);
        EXPECT_EQ(read_settings(home.path(), no_variables), c.expected);
    }
}

// Reading must have no side effects: after a read in an empty home, not even the data or settings
// folder may appear.
TEST(UpdaterSettingsRead, AMissingOrUnreadableFileGivesTheDefaultsAndCreatesNothing) {
    support::TempDir home;
    EXPECT_EQ(read_settings(home.path(), no_variables), defaults);
    EXPECT_TRUE(fs::is_empty(home.path()));

    // A folder where the file should be.
    fs::create_directories(home / "data/settings/updater.json");
    EXPECT_EQ(read_settings(home.path(), no_variables), defaults);

    // A named pipe, which start-up reads on the main thread: refused at once.
    support::TempDir piped;
    support::make_named_pipe(piped / "data/settings/updater.json");
    // An ordinary open of a pipe for reading waits until some process opens it for writing. With
    // no writer here, a plain open would hang, so the read runs inside a helper instead of being
    // called directly.
    EXPECT_EQ(support::returns_despite_pipe(piped / "data/settings/updater.json",
                                            [&] { return read_settings(piped.path(), no_variables); }),
              defaults);
}

// Checks the three path functions together, since the settings folder and the file must both
// follow wherever the data folder goes.
TEST(UpdaterSettingsPlace, TheDataDirectoryVariableWinsWhenItHoldsAPath) {
    support::TempDir home;
    const fs::path elsewhere = home / "elsewhere";
    struct PlaceCase {
        // An empty optional means the variable is not set at all, which is a different row from a
        // variable set to an empty string.
        std::optional<std::string> variable;
        fs::path data;
    };
    // Blanks, tabs and newlines around the value are stripped before it is used. A value with
    // nothing left after that falls back to the home's own data folder, and so does one holding
    // the byte FF, which cannot occur in UTF-8 text.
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
    // The same home without the variable has no file under "data", so the default of true comes
    // back. This shows that the false above came from the other folder.
    EXPECT_TRUE(read_settings(home.path(), no_variables).live_updates);
}

// Compares exact bytes, so indentation, key order and the missing final newline are all part of
// the contract, and then reads the file back to prove the round trip.
TEST(UpdaterSettingsWrite, WritesTheThreeKeysInOrderWithoutATrailingNewline) {
    struct WriteCase {
        UpdaterSettings settings;
        std::string bytes;
    };
    const std::vector<WriteCase> cases = {
        {defaults, "{\n  \"autoUpdate\": true,\n  \"channel\": \"stable\",\n  \"liveUpdates\": true\n}"},
        {{false, "beta", false}, "{\n  \"autoUpdate\": false,\n  \"channel\": \"beta\",\n  \"liveUpdates\": false\n}"},
        {{true, "nightly-2", false}, "{\n  \"autoUpdate\": true,\n  \"channel\": \"nightly-2\",\n  \"liveUpdates\": false\n}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        support::TempDir home;
        // The settings folder does not exist yet: writing creates it.
        const auto written = write_settings(home.path(), c.settings, no_variables);
        // The streamed text is evaluated only when the assertion fails, so error() is not called
        // on a successful result.
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(*written, c.settings);
        EXPECT_EQ(home.read("data/settings/updater.json"), c.bytes);
        // The content goes to the ".tmp" name first and is renamed into place, so a leftover here
        // would mean the last step did not happen.
        EXPECT_FALSE(fs::exists(home / "data/settings/updater.json.tmp"));
        EXPECT_EQ(read_settings(home.path(), no_variables), c.settings);
    }
}

TEST(UpdaterSettingsWrite, TheReplyIsCompactWithTheKeysInOrder) {
    EXPECT_EQ(base::json::to_compact(to_json({false, "beta", true})),
              R"({"autoUpdate":false,"channel":"beta","liveUpdates":true})");
}

// Each block puts the wrong kind of entry in the way of a different step: creating the folder,
// writing the ".tmp" file, renaming it. The error must name the path of the step that failed,
// followed by the system's text and number.
TEST(UpdaterSettingsWrite, EachFailedStepNamesItsPathAndTheSystemError) {
    const UpdaterSettings wanted{false, "beta", false};
    {
        support::TempDir home;
        // A plain file named "data" cannot contain "settings", so creating the folder fails with
        // "Not a directory".
        home.write("data", "a file where the data folder belongs");
        const auto written = write_settings(home.path(), wanted, no_variables);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), "failed creating " + (home / "data/settings").string() +
                                       ": Not a directory (os error 20)");
    }
    {
        // The ".tmp" file cannot be opened for writing; the settings file keeps its content.
        support::TempDir home;
        home.write("data/settings/updater.json", "{}");
        // A folder occupying the ".tmp" name cannot be opened for writing.
        fs::create_directories(home / "data/settings/updater.json.tmp");
        const auto written = write_settings(home.path(), wanted, no_variables);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), "failed writing " + (home / "data/settings/updater.json.tmp").string() +
                                       ": Is a directory (os error 21)");
        EXPECT_EQ(home.read("data/settings/updater.json"), "{}");
    }
    {
        // The rename over the settings file fails.
        support::TempDir home;
        // This makes updater.json itself a folder with a file inside. Writing the ".tmp" file
        // still works, and only the rename fails, so the message names the final path rather than
        // the temporary one.
        home.write("data/settings/updater.json/keep", "");
        const auto written = write_settings(home.path(), wanted, no_variables);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), "failed writing " + (home / "data/settings/updater.json").string() +
                                       ": Is a directory (os error 21)");
    }
}

TEST(UpdaterFeedUrl, OnlyAValidChannelOtherThanStableIsAskedFor) {
    // The address already has a query, which is why the channel is joined with "&" and not "?".
    const std::string base = "https://releases.example.test/v1/releases/latest?format=kestrova-v1";
    struct UrlCase {
        std::string channel;
        std::string url;
    };
    // An invalid name yields the plain address, just as "stable" does. The rule also keeps
    // "beta&x=1" from adding a parameter of its own, and "stable " with its trailing blank is not
    // trimmed into a match.
    const std::vector<UrlCase> cases = {
        {"stable", base},
        {"beta", base + "&channel=beta"},
        {"abcdefghijklm-09", base + "&channel=abcdefghijklm-09"},
        {"Beta", base},
        {"beta_2", base},
        {"", base},
        {"abcdefghijklmnopq", base},
        {"beta&x=1", base},
        {"stable ", base},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channel);
        EXPECT_EQ(feed_url(c.channel, "https://releases.example.test"), c.url);
    }
    // Without a second argument a built-in server is used; only the end of the address is checked,
    // so the test does not depend on which one.
    EXPECT_TRUE(feed_url("beta").ends_with("/v1/releases/latest?format=kestrova-v1&channel=beta"));
}

// A home whose settings file holds a hand-written channel and records what the live side is told.
class UpdaterSettingsCommand : public ::testing::Test {
protected:
    // The content has one key and no line breaks, unlike anything the writer produces, so any
    // rewrite is visible as a change of bytes.
    void SetUp() override { home.write("data/settings/updater.json", R"({"channel": "beta"})"); }

    // Runs the set command on this home; an empty optional leaves that value as the file has it.
    base::Result<UpdaterSettings> set(std::optional<bool> auto_update, std::optional<bool> live_updates) {
        return updater_settings_set(
            home.path(), auto_update, live_updates, [this](bool enabled) { told.push_back(enabled); }, no_variables);
    }
    std::string file() const { return home.read("data/settings/updater.json"); }

    support::TempDir home;
    // Holds one entry for each announcement, in order, so both a missing call and a surplus one
    // are caught.
    std::vector<bool> told;
};

TEST_F(UpdaterSettingsCommand, GetReadsTheFileAndCreatesNothing) {
    // The extra parentheses keep the commas inside the braces from being taken as separators of
    // macro arguments.
    EXPECT_EQ(updater_settings_get(home.path(), no_variables), (UpdaterSettings{true, "beta", true}));
    support::TempDir empty;
    EXPECT_EQ(updater_settings_get(empty.path(), no_variables), defaults);
    EXPECT_TRUE(fs::is_empty(empty.path()));
}

TEST_F(UpdaterSettingsCommand, NeitherValueWritesNothing) {
    const auto result = set(std::nullopt, std::nullopt);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, (UpdaterSettings{true, "beta", true}));
    EXPECT_EQ(file(), R"({"channel": "beta"})");
    EXPECT_TRUE(told.empty());
}

TEST_F(UpdaterSettingsCommand, OneValueRewritesTheWholeRecordAndOnlyLiveUpdatesIsAnnounced) {
    auto result = set(std::nullopt, false);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, (UpdaterSettings{true, "beta", false}));
    EXPECT_EQ(file(), settings_text({true, "beta", false}));
    EXPECT_EQ(told, std::vector<bool>{false});

    // The second change starts from what the first one saved: liveUpdates stays false although it
    // is not passed, and the list of announcements does not grow.
    result = set(false, std::nullopt);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, (UpdaterSettings{false, "beta", false}));
    EXPECT_EQ(file(), settings_text({false, "beta", false}));
    EXPECT_EQ(told, std::vector<bool>{false});
}

// The bad channel is not merely read as "stable": the next save also writes "stable" to the file
// in its place.
TEST_F(UpdaterSettingsCommand, BothValuesAreSavedAndAnInvalidChannelBecomesStable) {
    home.write("data/settings/updater.json", R"({"channel": "Beta", "liveUpdates": false})");
    const auto result = set(false, true);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, (UpdaterSettings{false, "stable", true}));
    EXPECT_EQ(file(), settings_text({false, "stable", true}));
    EXPECT_EQ(told, std::vector<bool>{true});
}

// Saving comes before announcing. If the order were reversed, the live side could be switched
// while the file still held the old value.
TEST_F(UpdaterSettingsCommand, AFailedWriteEndsTheChangeBeforeLiveUpdatesIsTouched) {
    fs::create_directories(home / "data/settings/updater.json.tmp");
    const auto result = set(false, false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "failed writing " + (home / "data/settings/updater.json.tmp").string() +
                                  ": Is a directory (os error 21)");
    EXPECT_EQ(file(), R"({"channel": "beta"})");
    EXPECT_TRUE(told.empty());
}

}  // namespace
}  // namespace update
