// The window material's decisions without a window system: the mode from the environment, the
// saved setting and what the screen can do; the setting's file; the status record; the
// material asked for in each case with its log lines; and the watch of reduced transparency.

#include "desktop/native_glass.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/os_error.h"
#include "support/log_capture.h"
#include "support/recording_window_material.h"
#include "support/fake_environment.h"
#include "support/temp_dir.h"

namespace native_glass {
namespace {

namespace fs = std::filesystem;

using support::environment;

// The literal is in two pieces because a hex escape takes every hex digit that follows: written in
// one piece, the a of "ass" would join \xff. The byte 0xFF never occurs in valid UTF-8.
const std::string kNotUtf8 = "gl\xff" "ass";

// Whitespace around the value and letter case are ignored, then the whole word must match: "
// GLASS\t" is glass, but "glassy" and "side bar" are nothing. No match gives nullopt rather than
// off, so that decide_mode can tell an explicit "off" from a value to be passed over.
TEST(NativeGlassParseMode, EachValueNamesItsModeOrNone) {
    const std::vector<std::pair<std::string, std::optional<Mode>>> cases = {
        {"0", Mode::off},          {"off", Mode::off},         {"false", Mode::off},     {"OFF", Mode::off},
        {"1", Mode::glass},        {"on", Mode::glass},        {"true", Mode::glass},    {"auto", Mode::glass},
        {"glass", Mode::glass},    {" GLASS\t", Mode::glass},  {"sidebar", Mode::sidebar},
        {"  Sidebar  ", Mode::sidebar}, {"vibrancy", Mode::sidebar}, {"\nVibrancy\n", Mode::sidebar},
        {"yes", std::nullopt},     {"", std::nullopt},         {"   ", std::nullopt},    {"2", std::nullopt},
        {"side bar", std::nullopt}, {"glassy", std::nullopt},  {kNotUtf8, std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse_mode(text), expected) << "value \"" << text << "\"";
    }
}

// Matching here is stricter than in parse_mode: whitespace is trimmed but case counts, so "TRUE"
// gives false. Text other than the three accepted words is still a decision, namely false, and so
// is an empty value. Just an unset variable or one that is not UTF-8 gives nullopt.
TEST(NativeGlassReduceTransparency, TheVariableDecidesWhenSetToText) {
    struct Case {
        std::optional<std::string> value;
        std::optional<bool> expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt},  // the desktop decides
        {"true", true}, {"on", true}, {"1", true}, {"  on  ", true}, {"\ttrue\n", true},
        {"TRUE", false}, {"On", false}, {"yes", false}, {"", false}, {"0", false}, {"off", false},
        {kNotUtf8, std::nullopt},
    };
    for (const auto& c : cases) {
        // The variable is put in the environment only when the case has a value, which keeps
        // "unset" (nullopt) and "set to nothing" (false) as separate cases.
        const auto env = c.value ? environment({{kReduceTransparencyVariable, *c.value}}) : environment({});
        EXPECT_EQ(reduce_transparency_override(env), c.expected) << "value \"" << c.value.value_or("<unset>") << "\"";
    }
}

// ---- The mode: environment × saved setting × screen ----

struct ModeCase {
    std::optional<std::string> variable;
    std::optional<std::string> settings_file;  // none: no file
    // Counts only when the variable does not decide: "glass" with an unsupported screen still
    // yields Mode::glass.
    bool supported;
    Mode expected;
    // Whether the variable was recognised, not whether it was set: "yes" and "" are set and still
    // expect false.
    bool env_override;
};

TEST(NativeGlassMode, FollowsTheVariableThenTheSettingAndTheScreen) {
    const std::string on = "{\n  \"enabled\": true\n}";
    const std::string off = "{\n  \"enabled\": false\n}";
    const std::vector<ModeCase> cases = {
        // A recognised variable decides alone.
        {"glass", off, false, Mode::glass, true},
        {"  Sidebar ", on, true, Mode::sidebar, true},
        {"vibrancy", off, false, Mode::sidebar, true},
        {"off", on, true, Mode::off, true},
        {"0", std::nullopt, true, Mode::off, true},
        // Unset or unrecognised: the setting and the screen.
        {std::nullopt, on, true, Mode::glass, false},
        {std::nullopt, std::nullopt, true, Mode::glass, false},
        {std::nullopt, on, false, Mode::off, false},
        {std::nullopt, off, true, Mode::off, false},
        {std::nullopt, off, false, Mode::off, false},
        {"yes", on, true, Mode::glass, false},
        {"yes", off, true, Mode::off, false},
        {"", on, false, Mode::off, false},
        // An unreadable setting counts as wanted.
        {std::nullopt, "{\"enabled\": \"no\"}", true, Mode::glass, false},
    };
    for (const auto& c : cases) {
        // Each case gets its own empty home, so a settings file from an earlier row cannot stand
        // in for the "no file" rows.
        const support::TempDir home;
        if (c.settings_file) {
            home.write("data/settings/native-glass.json", *c.settings_file);
        }
        const auto env = c.variable ? environment({{kModeVariable, *c.variable}}) : environment({});
        // The variable and the file are read separately and decide_mode combines them. With "yes",
        // a file saying false and a supported screen, env_override gives nothing, read_enabled
        // gives false, and the result is off. With "glass" the other two inputs make no
        // difference.
        const Mode mode = decide_mode(env_override(env), read_enabled(home.path(), env), c.supported);
        EXPECT_EQ(mode, c.expected) << "variable " << c.variable.value_or("<unset>") << ", file "
                                    << c.settings_file.value_or("<none>") << ", supported " << c.supported;
        const GlassStatus status = read_status(mode, c.supported, home.path(), env);
        EXPECT_EQ(status.env_override, c.env_override) << c.variable.value_or("<unset>");
        // Active follows the chosen mode, not the screen: "vibrancy" on an unsupported screen
        // gives active true beside supported false.
        EXPECT_EQ(status.active, c.expected != Mode::off);
        EXPECT_EQ(status.supported, c.supported);
    }
}

TEST(NativeGlassStatus, HasItsFourKeysInOrder) {
    // The type must be ordered_json, which keeps keys in the order they were inserted. Plain
    // nlohmann::json sorts them by name and would put "active" first, and the comparison below is
    // of the exact text. The member env_override appears as "envOverride".
    nlohmann::ordered_json json = GlassStatus{.supported = false, .enabled = false, .active = true, .env_override = true};
    EXPECT_EQ(json.dump(), R"({"supported":false,"enabled":false,"active":true,"envOverride":true})");
}

// ---- The setting's file ----

TEST(NativeGlassSettings, IsWrittenAsTheseBytesAndReadBack) {
    const support::TempDir home;
    const auto env = environment({});
    // ASSERT rather than EXPECT, since the checks that follow are about the file this write leaves
    // behind.
    ASSERT_TRUE(write_settings(home.path(), GlassSettings{.enabled = false}, env));
    const fs::path file = home / "data/settings/native-glass.json";
    EXPECT_EQ(settings_path(home.path(), env), file);
    // The bytes are fixed: an indent of two spaces and no newline at the end.
    EXPECT_EQ(home.read(file), "{\n  \"enabled\": false\n}");
    EXPECT_FALSE(read_enabled(home.path(), env));

    // The second write goes over an existing file, so this also covers replacement, after which no
    // temporary file may remain beside it.
    ASSERT_TRUE(write_settings(home.path(), GlassSettings{.enabled = true}, env));
    EXPECT_EQ(home.read(file), "{\n  \"enabled\": true\n}");
    EXPECT_TRUE(read_enabled(home.path(), env));
    EXPECT_FALSE(fs::exists(home / "data/settings/native-glass.json.tmp"));
}

TEST(NativeGlassSettings, FollowsTheDataDirectoryVariable) {
    const support::TempDir home;
    // The spaces around the path are there to be trimmed. The variable takes the place of the
    // whole "data" folder under home, so the file lands in elsewhere/settings, with no "data" in
    // between.
    const auto env = environment({{"TRELK_DATA_DIR", " " + (home / "elsewhere").string() + " "}});
    ASSERT_TRUE(write_settings(home.path(), GlassSettings{.enabled = false}, env));
    EXPECT_EQ(home.read("elsewhere/settings/native-glass.json"), "{\n  \"enabled\": false\n}");
    EXPECT_FALSE(read_enabled(home.path(), env));
    // Without the variable the same home is read at data/settings, where nothing was written, so
    // the default of true comes back. A false here would mean the write had gone to the usual
    // place as well.
    EXPECT_TRUE(read_enabled(home.path(), environment({})));
}

// False comes only from a single well-formed JSON object whose one "enabled" key is the boolean
// false. Other keys are ignored, but a repeated "enabled" is refused even when both values agree,
// and so is text after the object. The string "false", 0 and null are not booleans and count as
// enabled.
TEST(NativeGlassSettings, AnyContentItCannotReadMeansEnabled) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"{\"enabled\": false}", false},
        {"{\"enabled\": false, \"theme\": \"dark\"}", false},
        {"{\"other\": 1, \"enabled\": false}", false},
        {"{}", true},
        {"not json", true},
        {"", true},
        {"{\"enabled\": \"false\"}", true},
        {"{\"enabled\": 0}", true},
        {"{\"enabled\": null}", true},
        {"{\"enabled\": false, \"enabled\": false}", true},
        {"{\"enabled\": false} {}", true},
        {"[false]", true},
        {"false", true},
    };
    for (const auto& [content, expected] : cases) {
        const support::TempDir home;
        home.write("data/settings/native-glass.json", content);
        EXPECT_EQ(read_enabled(home.path(), environment({})), expected) << content;
    }
    const support::TempDir missing;
    EXPECT_TRUE(read_enabled(missing.path(), environment({})));
    // A folder at the file's path exists but cannot be read as a file, which must end in the
    // default just as a missing file does.
    const support::TempDir folder_in_place;
    fs::create_directories(folder_in_place / "data/settings/native-glass.json");
    EXPECT_TRUE(read_enabled(folder_in_place.path(), environment({})));
}

TEST(NativeGlassSettings, AFailedWriteNamesItsStep) {
    const auto env = environment({});
    {
        // The settings folder cannot be made: a file stands where it goes.
        const support::TempDir home;
        // With a plain file named "data", making data/settings fails with ENOTDIR, before any
        // settings file is begun.
        home.write("data", "a file");
        const auto written = write_settings(home.path(), GlassSettings{.enabled = false}, env);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), "failed creating " + (home / "data/settings").string() + ": " +
                                       base::os_error_text(ENOTDIR));
    }
    {
        // The rename cannot replace a folder in the settings file's place; that folder stays.
        const support::TempDir home;
        // Writing a file inside the path makes native-glass.json a folder with something in it.
        // Renaming a file over a folder fails with EISDIR, and the message names the final path
        // rather than the temporary one.
        home.write("data/settings/native-glass.json/inside", "kept");
        const auto written = write_settings(home.path(), GlassSettings{.enabled = false}, env);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), "failed writing " + (home / "data/settings/native-glass.json").string() + ": " +
                                       base::os_error_text(EISDIR));
        EXPECT_EQ(home.read("data/settings/native-glass.json/inside"), "kept");
        // The temporary file is removed when the rename fails, so a failed write leaves nothing
        // new in the folder.
        EXPECT_FALSE(fs::exists(home / "data/settings/native-glass.json.tmp"));
    }
}

// ---- The material asked for, and what is logged ----

struct MaterialCase {
    const char* name;
    Mode mode;
    // False stands for reduced transparency: set_glass then stops after clearing, whatever the
    // mode.
    bool enabled;
    // What the recording material answers when asked for glass; none means that it succeeds. The
    // next field does the same for the sidebar.
    std::optional<GlassFailure> glass_failure;
    std::optional<std::string> sidebar_failure;
    std::vector<std::string> calls;
    std::string log;
};

// Both materials are cleared before anything is applied, so no earlier one stays underneath. Glass
// falls back to the sidebar material only when the system does not support it; any other glass
// failure is logged as a warning and nothing more is tried.
TEST(NativeGlassSetGlass, AsksForTheModesMaterialAndLogsTheOutcome) {
    const std::vector<std::string> cleared = {"clear glass", "clear vibrancy"};
    // Puts the two clearing calls in front of what a case adds: then({"apply glass"}) gives "clear
    // glass", "clear vibrancy", "apply glass".
    auto then = [&](std::vector<std::string> more) {
        std::vector<std::string> all = cleared;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    // The kind, not the message, decides about the fallback, hence one failure of each kind.
    const GlassFailure unsupported{.kind = GlassFailure::Kind::unsupported_by_system, .message = "no blur"};
    const GlassFailure broken{.kind = GlassFailure::Kind::other, .message = "no compositor"};
    const std::vector<MaterialCase> cases = {
        {"reduced glass", Mode::glass, false, std::nullopt, std::nullopt, cleared,
         "[native-glass][INFO] cleared (reduce transparency)"},
        {"reduced sidebar", Mode::sidebar, false, std::nullopt, std::nullopt, cleared,
         "[native-glass][INFO] cleared (reduce transparency)"},
        {"sidebar", Mode::sidebar, true, std::nullopt, std::nullopt, then({"apply sidebar"}),
         "[native-glass][INFO] applied the Sidebar material"},
        {"sidebar refused", Mode::sidebar, true, std::nullopt, "no compositor", then({"apply sidebar"}),
         "[native-glass][WARN] vibrancy failed: no compositor"},
        {"glass", Mode::glass, true, std::nullopt, std::nullopt, then({"apply glass"}),
         "[native-glass][INFO] applied Liquid Glass"},
        {"glass unsupported", Mode::glass, true, unsupported, std::nullopt, then({"apply glass", "apply sidebar"}),
         "[native-glass][INFO] applied the Sidebar material"},
        {"glass unsupported, sidebar refused", Mode::glass, true, unsupported, "no compositor",
         then({"apply glass", "apply sidebar"}), "[native-glass][WARN] vibrancy failed: no compositor"},
        {"glass refused", Mode::glass, true, broken, std::nullopt, then({"apply glass"}),
         "[native-glass][WARN] liquid glass failed: no compositor"},
    };
    for (const auto& c : cases) {
        support::LogCapture log;
        support::RecordingWindowMaterial material;
        material.glass_failure = c.glass_failure;
        material.sidebar_failure = c.sidebar_failure;
        set_glass(material, c.mode, c.enabled);
        // The calls are compared whole, so an extra call or another order fails; the log line need
        // only occur somewhere in the captured text.
        EXPECT_EQ(material.calls, c.calls) << c.name;
        EXPECT_NE(log.text().find(c.log), std::string::npos) << c.name << "\n" << log.text();
    }
}

// The names are matched with their case, so "Dark" is not dark but falls to Theme::system, as a
// missing value does.
TEST(NativeGlassTheme, LightAndDarkAreNamedAndAnythingElseFollowsTheDesktop) {
    EXPECT_EQ(theme_from("light"), Theme::light);
    EXPECT_EQ(theme_from("dark"), Theme::dark);
    EXPECT_EQ(theme_from("Dark"), Theme::system);
    EXPECT_EQ(theme_from("system"), Theme::system);
    EXPECT_EQ(theme_from(std::nullopt), Theme::system);
}

TEST(NativeGlassWatch, ReportsEachChangeOnce) {
    std::vector<bool> seen;
    // The watch starts from a known value, here false, and calls back only when a report differs
    // from the last one. The reports false, true, true, false therefore give two calls: true, then
    // false.
    ReduceTransparencyWatch watch(false, [&](bool now) { seen.push_back(now); });
    watch.report(false);
    watch.report(true);
    watch.report(true);
    watch.report(false);
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace native_glass
