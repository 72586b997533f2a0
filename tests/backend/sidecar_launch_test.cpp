/*
 * Runs the search for the desktop sidecar and its start against real files and processes. The
 * fixture lays out a temporary bundle and workspace, launch() describes a start from them, and
 * state_with() supplies the state, with or without an active live build. Where a process runs, the
 * script from place_sidecar() writes what it sees into records under its process id, and finish()
 * waits for its exit before parsing those files into a ChildReport. Tests preset values such as
 * "stale" and "earlier" in the state, so that a value that was cleared, replaced or left alone can
 * be told apart afterwards.
 */
#include "backend/sidecar_launch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/desktop_backend_state.h"
#include "backend/live_link.h"
#include "base/process_environment.h"
#include "base/os_error.h"
#include "base/process.h"
#include "base/unique_fd.h"
#include "support/fake_live_runtime.h"
#include "support/script_file.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using backend::DesktopBackendState;
using backend::LiveSidecar;
using base::ProcessEnvironment;
using backend::SidecarLaunch;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Passed in as the parent's id and expected back as text in KESTROVA_PARENT_PID, so the result
// does not depend on the real id of the test process.
constexpr pid_t kParentPid = 4242;
constexpr const char* kVersion = "0.3.10";

// Writes `content` to `path`, creating its folders.
void write_file(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so the file is flushed and closed by the end of this statement,
    // before a script written here can be started.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string repeat(std::string_view text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) {
        result += text;
    }
    return result;
}

// A secret is 32 bytes written as two hex digits each, hence 64 characters; upper-case digits do
// not pass.
bool is_secret(const std::string& text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// What one fake sidecar saw of its start.
struct ChildReport {
    // Kept as a list in the order received, not as a map, so that a name handed over twice stays
    // visible to count().
    std::vector<std::pair<std::string, std::string>> environment;
    std::string info;  // "key=value" lines, then its open descriptors as `ls -l` shows them

    // Returns the first entry of that name. A variable set to nothing gives "", one that is not
    // set gives nullopt, and the tests rely on the difference.
    std::optional<std::string> variable(std::string_view name) const {
        for (const auto& [key, value] : environment) {
            if (key == name) {
                return value;
            }
        }
        return std::nullopt;
    }
    std::size_t count(std::string_view name) const {
        return static_cast<std::size_t>(
            std::count_if(environment.begin(), environment.end(), [&](const auto& entry) { return entry.first == name; }));
    }
    // Looks for a line that begins with "key=" and returns the rest of it. With
    // "self=/x\ncwd=/w\n", "cwd" skips the first line and gives "/w". A key that was not recorded
    // gives a marker text with its name, so the failing comparison says what was absent.
    std::string fact(std::string_view key) const {
        const std::string prefix = std::string(key) + "=";
        std::size_t start = 0;
        while (start < info.size()) {
            std::size_t end = info.find('\n', start);
            if (end == std::string::npos) {
                end = info.size();
            }
            const std::string_view line(info.data() + start, end - start);
            if (line.starts_with(prefix)) {
                return std::string(line.substr(prefix.size()));
            }
            start = end + 1;
        }
        return "<missing " + std::string(key) + ">";
    }
};

// A fake application bundle (<bundle>/bin/kestrova beside <bundle>/Resources), a workspace, a
// data home, and fake sidecars that write down their environment and surroundings, keyed by
// their process id, into `records`.
class SidecarLaunchTest : public ::testing::Test {
protected:
    support::TempDir bundle;
    support::TempDir workspace;
    support::TempDir home;
    support::TempDir records;
    support::TempDir elsewhere;

    fs::path executable() const { return bundle / "bin" / "kestrova"; }
    fs::path beside(std::string_view name) const { return bundle / "bin" / name; }
    fs::path resources() const { return bundle / "Resources"; }
    fs::path in_resources(std::string_view name) const { return resources() / name; }

    // The launch a bundled program makes, with `extra` added to a minimal environment.
    SidecarLaunch launch(std::vector<std::string> extra = {}) const {
        // The script finds env, readlink and ls through PATH, so a start without this entry could
        // leave its records incomplete.
        std::vector<std::string> entries{"PATH=/usr/bin:/bin"};
        entries.insert(entries.end(), extra.begin(), extra.end());
        return SidecarLaunch{
            .workspace_root = workspace.path().string(),
            .data_home = home.path(),
            .native_version = kVersion,
            .environment = ProcessEnvironment(std::move(entries)),
            .executable = executable(),
            .random_device = "/dev/urandom",
            .parent_pid = kParentPid,
        };
    }

    // Without an active build the link stays null, so this covers a state that has no live runtime
    // at all, not one whose runtime reports no build.
    static std::unique_ptr<DesktopBackendState> state_with(std::optional<LiveSidecar> active = std::nullopt) {
        std::shared_ptr<backend::LiveRuntimeLink> runtime;
        if (active) {
            runtime = std::make_shared<support::FakeLiveRuntime>(std::move(active));
        }
        return std::make_unique<DesktopBackendState>(backend::SupervisionSettings{.live_runtime = runtime});
    }

    // An empty file: enough for the search, not for a start.
    static fs::path place_file(const fs::path& path) {
        write_file(path, "");
        return path;
    }

    // A fake sidecar at `path` that records what it was given and exits.
    fs::path place_sidecar(const fs::path& path) const {
        // The shell's own id, $$, names the files, which matches the id of the started child
        // because the script is run directly. Entries of env -0 end in a zero byte, so a value
        // that contains a line feed stays in one piece. The fifth field of /proc/<pid>/stat is the
        // process group; the split at spaces counts correctly only while the script's file name
        // has no space. Output goes to files, so nobody has to read the child's pipes.
        const std::string script = "#!/bin/sh\n"
                                   "out='" + records.path().string() + "'\n"
                                   "env -0 > \"$out/$$.env\"\n"
                                   "{\n"
                                   "  echo \"self=$0\"\n"
                                   "  echo \"cwd=$(pwd -P)\"\n"
                                   "  echo \"stdin=$(readlink /proc/$$/fd/0)\"\n"
                                   "  read -r stat < /proc/$$/stat; set -- $stat; echo \"pgid=$5\"\n"
                                   "  ls -l /proc/$$/fd/\n"
                                   "} > \"$out/$$.info\"\n";
        write_file(path, script);
        support::make_executable(path);
        return path;
    }

    // Waits for the fake sidecar and reads what it recorded.
    ChildReport finish(const base::Child& child) const {
        // The script writes its files while it runs, so they are complete only after it has
        // exited. The exit status is checked first, to report a broken script as such and not as a
        // wrong environment.
        const auto status = base::wait_for_exit(child.pid());
        EXPECT_TRUE(status.has_value() && status->success()) << "the fake sidecar failed";
        const std::string pid = std::to_string(child.pid());
        ChildReport report;
        const std::string raw = records.read(pid + ".env");
        std::size_t start = 0;
        // Splits the record at the zero bytes: "A=1\0B=\0" gives A with "1" and B with "". Only
        // the first equals sign separates name from value, so a value may contain more of them.
        while (start < raw.size()) {
            std::size_t end = raw.find('\0', start);
            if (end == std::string::npos) {
                end = raw.size();
            }
            const std::string entry = raw.substr(start, end - start);
            const std::size_t equals = entry.find('=');
            report.environment.emplace_back(entry.substr(0, equals),
                                            equals == std::string::npos ? "" : entry.substr(equals + 1));
            start = end + 1;
        }
        report.info = records.read(pid + ".info");
        EXPECT_FALSE(report.info.empty()) << "the fake sidecar left no record";
        return report;
    }

    // Starts and waits for the sidecar; the test fails when the start does.
    std::optional<ChildReport> start_and_finish(const SidecarLaunch& with, DesktopBackendState& state) const {
        auto child = backend::spawn_desktop_backend_process(with, state);
        // This is EXPECT and not ASSERT because an ASSERT returns without a value, which this
        // function cannot do. The message is evaluated only when the check fails, so error() is
        // not asked for after a successful start.
        EXPECT_TRUE(child.has_value()) << child.error();
        if (!child) {
            return std::nullopt;
        }
        return finish(*child);
    }

    // The script creates its .env file as its first step, so an empty folder means that none got
    // as far as running.
    bool any_sidecar_ran() const { return !fs::is_empty(records.path()); }
};

// ---------------------------------------------------------------------------------------------
// Where the resources folder is.

TEST(SidecarResourcesFolder, IsResourcesBesideTheFolderThatHoldsTheExecutable) {
    struct Case {
        std::optional<fs::path> executable;
        std::optional<fs::path> expected;
    };
    // The folder holding the executable is replaced by Resources: /a/b/kestrova drops to /a/b,
    // then /a, and gives /a/Resources. For /a/kestrova that leaves the root, so /Resources. An
    // executable directly in the root has no folder to step out of, and a relative path is refused
    // even when it has a folder part, so both give nothing.
    const Case cases[] = {
        {"/a/b/kestrova", "/a/Resources"},
        {"/Applications/K.app/Contents/MacOS/kestrova", "/Applications/K.app/Contents/Resources"},
        {"/a/kestrova", "/Resources"},
        {"/kestrova", std::nullopt},
        {"/", std::nullopt},
        {"kestrova", std::nullopt},
        {"b/kestrova", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(backend::resources_folder(c.executable), c.expected)
            << (c.executable ? c.executable->string() : "no executable");
    }
}

// ---------------------------------------------------------------------------------------------
// Which executable is chosen.

TEST_F(SidecarLaunchTest, TakesTheFirstExistingCandidateInSearchOrder) {
    const fs::path override_path = elsewhere / "custom" / "my-sidecar";
    const fs::path beside_plain = beside(backend::kSidecarName);
    const fs::path resources_plain = in_resources(backend::kSidecarName);
    const fs::path beside_target = beside(backend::kSidecarTargetName);
    const fs::path resources_target = in_resources(backend::kSidecarTargetName);

    struct Case {
        const char* what;
        bool with_override;
        std::vector<fs::path> present;
        fs::path expected;
    };
    // Together the cases fix the order: the override, the plain name beside the executable, the
    // plain name in the resources, then the suffixed name in the same two places. The third case
    // is the telling one: the plain name in the resources beats the suffixed name beside the
    // executable, so the name outranks the place.
    const Case cases[] = {
        {"an existing override wins over the whole bundle", true,
         {override_path, beside_plain, resources_plain, beside_target, resources_target}, override_path},
        {"beside the executable before the resources", false,
         {beside_plain, resources_plain, beside_target, resources_target}, beside_plain},
        {"the plain name before the target-suffixed one", false, {resources_plain, beside_target}, resources_plain},
        {"the suffixed name beside the executable before the resources", false,
         {beside_target, resources_target}, beside_target},
        {"only the suffixed name in the resources", false, {resources_target}, resources_target},
        {"an override that is missing falls through to the bundle", true, {resources_target}, resources_target},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one bundle, so files placed for an earlier case are removed first; a
        // leftover with a higher rank would win. Removing a path that does not exist is no error.
        for (const fs::path& path : {override_path, beside_plain, resources_plain, beside_target, resources_target}) {
            fs::remove(path);
        }
        for (const fs::path& path : c.present) {
            place_file(path);
        }
        const auto with = launch(c.with_override
                                     ? std::vector<std::string>{"TRELK_CODE_SIDECAR_BIN=" + override_path.string()}
                                     : std::vector<std::string>{});
        const auto chosen = backend::resolve_desktop_backend_binary_path(with);
        ASSERT_TRUE(chosen.has_value()) << chosen.error();
        EXPECT_EQ(*chosen, c.expected);
    }
}

TEST_F(SidecarLaunchTest, WithoutAnExecutablePathOnlyTheOverrideCanBeFound) {
    // A sidecar does lie in the bundle, but without the executable's path there is nothing to
    // locate it from. It must not be chosen in place of the override.
    place_file(beside(backend::kSidecarName));
    const fs::path override_path = place_file(elsewhere / "my-sidecar");

    auto with = launch({"TRELK_CODE_SIDECAR_BIN=" + override_path.string()});
    with.executable = std::nullopt;
    const auto chosen = backend::resolve_desktop_backend_binary_path(with);
    ASSERT_TRUE(chosen.has_value()) << chosen.error();
    EXPECT_EQ(*chosen, override_path);
}

TEST_F(SidecarLaunchTest, RelativeOverrideIsMadeAbsoluteAgainstTheProgramsFolderAndRunsFromTheWorkspace) {
    const fs::path sidecar = place_sidecar(elsewhere / "tools" / "my-sidecar");
    // Taken relative to the test's current folder, because that is the folder a relative override
    // is resolved against, not the workspace.
    const fs::path relative = fs::relative(sidecar, fs::current_path());
    ASSERT_TRUE(relative.is_relative()) << relative;

    const auto with = launch({"TRELK_CODE_SIDECAR_BIN=" + relative.string()});
    const auto chosen = backend::resolve_desktop_backend_binary_path(with);
    ASSERT_TRUE(chosen.has_value()) << chosen.error();
    EXPECT_TRUE(chosen->is_absolute()) << *chosen;
    // The chosen path may still contain ".." steps from the relative form, so the two are compared
    // as files and not as text.
    EXPECT_TRUE(fs::equivalent(*chosen, sidecar)) << *chosen;

    // The workspace is another folder, where the relative path would name nothing.
    auto state = state_with();
    const auto report = start_and_finish(with, *state);
    ASSERT_TRUE(report);
    EXPECT_TRUE(fs::equivalent(report->fact("self"), sidecar)) << report->fact("self");
}

// An override that is set, in any form, turns live builds off; only one that names an existing
// file replaces the bundle. The program's own KESTROVA_LIVE_BUILD and KESTROVA_RUNTIME_DIR pass
// through untouched.
TEST_F(SidecarLaunchTest, AnySetOverrideDisablesLiveBuildsAndOnlyAnExistingOneReplacesTheBundle) {
    const fs::path bundled = place_sidecar(beside(backend::kSidecarName));
    const fs::path override_path = place_sidecar(elsewhere / "my-sidecar");
    const fs::path live_sidecar = place_sidecar(elsewhere / "builds" / "b-7" / "code-sidecar");

    struct Case {
        const char* what;
        std::string value;
        fs::path expected;
    };
    // The first four values are set but name no usable file, so the bundled sidecar runs. The
    // padded path shows that surrounding white space is ignored when looking for the file, while
    // the check on TRELK_CODE_SIDECAR_BIN below expects the child to get the value with its
    // padding.
    const Case cases[] = {
        {"empty", "", bundled},
        {"white space only", " \t\n ", bundled},
        {"not UTF-8", "\xff\xfe", bundled},
        {"naming a missing file", (elsewhere / "missing").string(), bundled},
        {"naming an existing file", override_path.string(), override_path},
        {"naming an existing file, padded with white space", "  " + override_path.string() + "\t", override_path},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The live build offered here has a sidecar that exists and would run if no override were
        // set. That makes a start of the bundled one proof that the override turned live builds
        // off.
        auto state = state_with(LiveSidecar{"b-7", live_sidecar, elsewhere / "runtime"});
        // Preset so that an empty value after the start shows that the start cleared it, not that
        // it was never filled.
        state->live_build.set("stale");
        const auto report = start_and_finish(launch({"TRELK_CODE_SIDECAR_BIN=" + c.value, "KESTROVA_LIVE_BUILD=inherited",
                                                     "KESTROVA_RUNTIME_DIR=/inherited/runtime"}),
                                             *state);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->fact("self"), c.expected.string());
        EXPECT_EQ(state->live_build.get(), std::nullopt);
        EXPECT_EQ(report->variable("KESTROVA_LIVE_BUILD"), "inherited");
        EXPECT_EQ(report->variable("KESTROVA_RUNTIME_DIR"), "/inherited/runtime");
        EXPECT_EQ(report->variable("TRELK_CODE_SIDECAR_BIN"), c.value);
    }
}

TEST_F(SidecarLaunchTest, ActiveLiveBuildRunsItsSidecarAndIsHandedOver) {
    const fs::path bundled = place_sidecar(beside(backend::kSidecarName));
    const fs::path live_sidecar = place_sidecar(elsewhere / "builds" / "b-7" / "code-sidecar");
    const fs::path runtime_dir = elsewhere / "builds" / "b-7" / "runtime";

    struct Case {
        const char* what;
        std::optional<LiveSidecar> active;
        fs::path expected;
        std::optional<std::string> live_build;
        std::optional<std::string> runtime_dir_variable;
    };
    // The build id and the runtime folder are handed over separately: a build without a runtime
    // folder replaces KESTROVA_LIVE_BUILD but leaves the inherited KESTROVA_RUNTIME_DIR. A build
    // whose sidecar file does not exist is passed over as a whole, so its runtime folder is not
    // used either, although one is given.
    const Case cases[] = {
        {"with a runtime folder", LiveSidecar{"b-7", live_sidecar, runtime_dir}, live_sidecar, "b-7",
         runtime_dir.string()},
        {"without a runtime folder", LiveSidecar{"b-7", live_sidecar, std::nullopt}, live_sidecar, "b-7",
         "/inherited/runtime"},
        {"whose sidecar is missing", LiveSidecar{"b-8", elsewhere / "builds" / "b-8" / "code-sidecar", runtime_dir},
         bundled, std::nullopt, "/inherited/runtime"},
        {"none", std::nullopt, bundled, std::nullopt, "/inherited/runtime"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto state = state_with(c.active);
        state->live_build.set("stale");
        const auto report = start_and_finish(
            launch({"KESTROVA_LIVE_BUILD=inherited", "KESTROVA_RUNTIME_DIR=/inherited/runtime"}), *state);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->fact("self"), c.expected.string());
        EXPECT_EQ(state->live_build.get(), c.live_build);
        EXPECT_EQ(report->variable("KESTROVA_LIVE_BUILD"), c.live_build.value_or("inherited"));
        EXPECT_EQ(report->variable("KESTROVA_RUNTIME_DIR"), c.runtime_dir_variable);
        // variable() sees only the first entry of a name, so the count is needed to show that the
        // inherited entry was replaced and not followed or preceded by a second one.
        EXPECT_EQ(report->count("KESTROVA_LIVE_BUILD"), 1U);
        EXPECT_EQ(report->count("KESTROVA_RUNTIME_DIR"), 1U);
    }
}

TEST_F(SidecarLaunchTest, ActiveLiveBuildNeedsNoBundle) {
    const fs::path live_sidecar = place_sidecar(elsewhere / "builds" / "b-7" / "code-sidecar");
    auto state = state_with(LiveSidecar{"b-7", live_sidecar, std::nullopt});
    auto with = launch();
    // With neither an executable path nor an override, the live build is the one source left for a
    // sidecar.
    with.executable = std::nullopt;
    const auto report = start_and_finish(with, *state);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->fact("self"), live_sidecar.string());
    EXPECT_EQ(report->variable("KESTROVA_LIVE_BUILD"), "b-7");
    // The folder is derived from the executable's path, so without one the variable is left out
    // and not set to an empty value.
    EXPECT_EQ(report->variable("DRAVENMILL_RESOURCES_DIR"), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// When nothing can be started.

TEST_F(SidecarLaunchTest, NotFoundNamesBothPlacesAndChangesNothingElse) {
    struct Case {
        const char* what;
        bool with_executable;
        std::vector<std::string> environment;
        std::string expected;
    };
    const std::string bundle_message = "desktop backend sidecar not found in the app bundle (next to " +
                                       executable().string() + " or in " + resources().string() + ")";
    // Without an executable path both places are empty text, which leaves two spaces after "next
    // to" and nothing before the closing bracket.
    const std::string blank_message = "desktop backend sidecar not found in the app bundle (next to  or in )";
    const Case cases[] = {
        {"empty bundle", true, {}, bundle_message},
        {"empty bundle, missing override", true, {"TRELK_CODE_SIDECAR_BIN=" + (elsewhere / "missing").string()},
         bundle_message},
        {"no executable path", false, {}, blank_message},
        {"no executable path, missing override", false,
         {"TRELK_CODE_SIDECAR_BIN=" + (elsewhere / "missing").string()}, blank_message},
    };
    // Not even the active live build helps when its sidecar is gone.
    const LiveSidecar gone{"b-9", elsewhere / "builds" / "b-9" / "code-sidecar", std::nullopt};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto state = state_with(gone);
        // The two presets end differently. The live build is cleared even though the start fails,
        // because no live build is running; the secret stays "earlier", because the search fails
        // before a new one is stored.
        state->live_build.set("stale");
        state->launch_secret.set("earlier");
        auto with = launch(c.environment);
        if (!c.with_executable) {
            with.executable = std::nullopt;
        }

        const auto resolved = backend::resolve_desktop_backend_binary_path(with);
        ASSERT_FALSE(resolved.has_value());
        EXPECT_EQ(resolved.error(), c.expected);

        ::testing::internal::CaptureStderr();
        // Standard error is captured around the start alone, since the launch line is written
        // there and must not appear for a search that found nothing.
        const auto child = backend::spawn_desktop_backend_process(with, *state);
        const std::string written = ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(child.has_value());
        EXPECT_EQ(child.error(), c.expected);
        EXPECT_EQ(written, "") << "no launch line for an attempt that found nothing";
        EXPECT_EQ(state->live_build.get(), std::nullopt);
        EXPECT_EQ(state->launch_secret.get(), "earlier");
        EXPECT_FALSE(any_sidecar_ran());
    }
}

// A found candidate that cannot be run, or a workspace that is gone, fails at the spawn; the
// attempt has already stored its fresh secret by then.
TEST_F(SidecarLaunchTest, SpawnFailureQuotesTheSystemsReason) {
    enum class Found { folder, plain_file, runnable_script };
    struct Case {
        const char* what;
        Found found;
        bool missing_workspace;
        int error;
    };
    // Executing a folder or a file without execute permission is refused with EACCES. In the last
    // case the sidecar itself is fine and ENOENT comes from the workspace folder that the child
    // should run in.
    const Case cases[] = {
        {"a folder named code-sidecar", Found::folder, false, EACCES},
        {"a file without execute permission", Found::plain_file, false, EACCES},
        {"a workspace that does not exist", Found::runnable_script, true, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder of its own for each case keeps the folder, the plain file and the script, which
        // share one name, from getting in each other's way.
        support::TempDir local;
        const fs::path sidecar = local / "bin" / backend::kSidecarName;
        switch (c.found) {
            case Found::folder: fs::create_directories(sidecar); break;
            case Found::plain_file: place_file(sidecar); break;
            case Found::runnable_script: place_sidecar(sidecar); break;
        }
        auto with = launch();
        with.executable = local / "bin" / "kestrova";
        if (c.missing_workspace) {
            with.workspace_root = (local / "no-such-workspace").string();
        }
        // The search asks only whether something exists at the path, so it succeeds for a folder
        // or a file that cannot be run. This check shows that the failure below comes from the
        // start and not from the search.
        const auto resolved = backend::resolve_desktop_backend_binary_path(with);
        ASSERT_TRUE(resolved.has_value()) << resolved.error();
        EXPECT_EQ(*resolved, sidecar);

        auto state = state_with();
        state->launch_secret.set("earlier");
        ::testing::internal::CaptureStderr();
        const auto child = backend::spawn_desktop_backend_process(with, *state);
        const std::string written = ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(child.has_value());
        EXPECT_EQ(child.error(), "failed to start desktop backend sidecar: " + base::os_error_text(c.error));
        // The launch line is expected although the start fails, so it has to be written before the
        // spawn is attempted.
        EXPECT_THAT(written, HasSubstr("desktop backend runtime: sidecar=" + sidecar.string() + " cwd=" +
                                       with.workspace_root + " resources=" + (local / "Resources").string() + "\n"));
        const auto secret = state->launch_secret.get();
        ASSERT_TRUE(secret.has_value());
        EXPECT_TRUE(is_secret(*secret)) << *secret;
        EXPECT_FALSE(any_sidecar_ran());
    }
}

// ---------------------------------------------------------------------------------------------
// The sidecar's environment.

TEST_F(SidecarLaunchTest, FillsInMissingDefaultsAndKeepsInheritedOnesEvenWhenEmpty) {
    place_sidecar(beside(backend::kSidecarName));
    const std::string data = (home / "data").string();
    // Three variables name the data home itself, and the paths under TRELK_DATA_DIR build on its
    // "data" folder. With a home of /h the settings path is
    // /h/data/settings/trelk_mcp_settings.json. The resources folder comes from the executable's
    // path instead.
    const std::pair<std::string, std::string> defaults[] = {
        {"KESTROVA_HOME", home.path().string()},
        {"DRAVENMILL_HOME", home.path().string()},
        {"TRELK_DIR", home.path().string()},
        {"TRELK_DATA_DIR", data},
        {"TRELK_MCP_SETTINGS_PATH", data + "/settings/trelk_mcp_settings.json"},
        {"TRELK_HUB_PORT", "25480"},
        {"TRELK_HUB_DISCOVERY_PATH", data + "/locks/hub/dravenmill.json"},
        {"TRELK_SIDECAR_PORT", "3226"},
        {"DRAVENMILL_RESOURCES_DIR", resources().string()},
    };

    {
        SCOPED_TRACE("nothing inherited");
        auto state = state_with();
        const auto report = start_and_finish(launch({"UNRELATED=kept as is"}), *state);
        ASSERT_TRUE(report);
        for (const auto& [name, value] : defaults) {
            EXPECT_EQ(report->variable(name), value) << name;
        }
        EXPECT_EQ(report->variable("UNRELATED"), "kept as is");
        EXPECT_EQ(report->variable("PATH"), "/usr/bin:/bin");
    }
    // A variable inherited as empty still counts as set, so the default must not replace it.
    // Testing for an empty value in place of an absent one would break the first round.
    for (const std::string inherited : {"", "from-parent"}) {
        SCOPED_TRACE("every default inherited as \"" + inherited + "\"");
        std::vector<std::string> environment;
        for (const auto& entry : defaults) {
            environment.push_back(entry.first + "=" + inherited);
        }
        auto state = state_with();
        const auto report = start_and_finish(launch(environment), *state);
        ASSERT_TRUE(report);
        for (const auto& entry : defaults) {
            EXPECT_EQ(report->variable(entry.first), inherited) << entry.first;
            EXPECT_EQ(report->count(entry.first), 1U) << entry.first;
        }
    }
}

TEST_F(SidecarLaunchTest, WithoutAnExecutablePathNoResourcesFolderIsHandedOver) {
    const fs::path override_path = place_sidecar(elsewhere / "my-sidecar");
    // The override provides the sidecar, since without an executable path the bundle cannot be
    // searched. The other defaults, such as KESTROVA_HOME, do not depend on that path and must
    // still be filled in.
    auto with = launch({"TRELK_CODE_SIDECAR_BIN=" + override_path.string()});
    with.executable = std::nullopt;
    auto state = state_with();
    const auto report = start_and_finish(with, *state);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->variable("DRAVENMILL_RESOURCES_DIR"), std::nullopt);
    EXPECT_EQ(report->variable("KESTROVA_HOME"), home.path().string());
}

TEST_F(SidecarLaunchTest, ParentPidAndVersionAlwaysReplaceInheritedValues) {
    place_sidecar(beside(backend::kSidecarName));
    // These two describe the program that is starting the sidecar now, so unlike the defaults an
    // inherited value is overwritten. The rounds cover no value, a wrong one and an empty one.
    for (const std::vector<std::string>& inherited :
         {std::vector<std::string>{}, std::vector<std::string>{"KESTROVA_PARENT_PID=1", "KESTROVA_NATIVE_VERSION=0.0.1"},
          std::vector<std::string>{"KESTROVA_PARENT_PID=", "KESTROVA_NATIVE_VERSION="}}) {
        SCOPED_TRACE(inherited.empty() ? "none inherited" : inherited.front());
        auto state = state_with();
        const auto report = start_and_finish(launch(inherited), *state);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->variable("KESTROVA_PARENT_PID"), std::to_string(kParentPid));
        EXPECT_EQ(report->variable("KESTROVA_NATIVE_VERSION"), kVersion);
        EXPECT_EQ(report->count("KESTROVA_PARENT_PID"), 1U);
        EXPECT_EQ(report->count("KESTROVA_NATIVE_VERSION"), 1U);
    }
}

// ---------------------------------------------------------------------------------------------
// The process itself.

TEST_F(SidecarLaunchTest, RunsInTheWorkspaceWithNothingOnStandardInputAndPipedOutput) {
    const fs::path sidecar = place_sidecar(beside(backend::kSidecarName));
    auto state = state_with();
    ::testing::internal::CaptureStderr();
    auto child = backend::spawn_desktop_backend_process(launch(), *state);
    const std::string written = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(child.has_value()) << child.error();
    EXPECT_TRUE(child->stdout_pipe.valid());
    EXPECT_TRUE(child->stderr_pipe.valid());
    // Standard input is connected to /dev/null, so there is no pipe end for the caller to hold.
    // The script confirms this from its side through the link of its descriptor 0.
    EXPECT_FALSE(child->stdin_pipe.valid());
    EXPECT_THAT(written, HasSubstr("desktop backend runtime: sidecar=" + sidecar.string() +
                                   " cwd=" + workspace.path().string() + " resources=" + resources().string() + "\n"));

    const ChildReport report = finish(*child);
    // The script prints its folder with symbolic links resolved (pwd -P), so the workspace path is
    // resolved in the same way before comparing; the temporary folder may lie behind a link.
    EXPECT_EQ(report.fact("cwd"), fs::canonical(workspace.path()).string());
    EXPECT_EQ(report.fact("stdin"), "/dev/null");
}

TEST_F(SidecarLaunchTest, SidecarLeadsAProcessGroupOfItsOwn) {
    place_sidecar(beside(backend::kSidecarName));
    auto state = state_with();
    auto child = backend::spawn_desktop_backend_process(launch(), *state);
    ASSERT_TRUE(child.has_value()) << child.error();
    const ChildReport report = finish(*child);
    // A process whose group id equals its own id leads that group. Signals sent to the group then
    // reach the sidecar and children that stay in it, but not the program, whose group the next
    // check shows to be another.
    EXPECT_EQ(report.fact("pgid"), std::to_string(child->pid()));
    EXPECT_NE(report.fact("pgid"), std::to_string(::getpgrp()));
}

TEST_F(SidecarLaunchTest, SidecarDoesNotInheritTheProgramsOtherDescriptors) {
    place_sidecar(beside(backend::kSidecarName));
    const fs::path held = elsewhere.write("held-open-by-the-program", "x");
    // Opened the careless way, without close-on-exec.
    const base::UniqueFd descriptor(::open(held.c_str(), O_RDONLY));
    ASSERT_TRUE(descriptor.valid());
    // Makes sure the descriptor really would pass through an exec. With close-on-exec set, the
    // kernel would close it anyway and the test would pass without showing anything about the
    // start.
    ASSERT_EQ(::fcntl(descriptor.get(), F_GETFD) & FD_CLOEXEC, 0);

    auto state = state_with();
    const auto report = start_and_finish(launch(), *state);
    ASSERT_TRUE(report);
    // The listing must show something known to be there. If ls had failed, the record would not
    // contain the held file either, and the next check would pass for the wrong reason.
    EXPECT_THAT(report->info, HasSubstr("-> /dev/null")) << "the descriptor listing is working";
    EXPECT_THAT(report->info, Not(HasSubstr(held.string())));
}

// ---------------------------------------------------------------------------------------------
// The hub launch secret.

TEST_F(SidecarLaunchTest, EveryStartMakesAFreshSecretAndHandsOverTheStoredOne) {
    place_sidecar(beside(backend::kSidecarName));
    // Both starts use the same state, so the second one finds a secret already stored and must
    // still make a new one.
    auto state = state_with();

    const auto first = start_and_finish(launch(), *state);
    ASSERT_TRUE(first);
    // Read before the second start, which overwrites the stored value.
    const auto first_secret = state->launch_secret.get();
    ASSERT_TRUE(first_secret.has_value());
    EXPECT_EQ(first->variable("DRAVENMILL_HUB_LAUNCH_SECRET"), first_secret);

    const auto second = start_and_finish(launch(), *state);
    ASSERT_TRUE(second);
    const auto second_secret = state->launch_secret.get();
    ASSERT_TRUE(second_secret.has_value());
    EXPECT_EQ(second->variable("DRAVENMILL_HUB_LAUNCH_SECRET"), second_secret);
    EXPECT_EQ(second->count("DRAVENMILL_HUB_LAUNCH_SECRET"), 1U);

    EXPECT_TRUE(is_secret(*first_secret)) << *first_secret;
    EXPECT_TRUE(is_secret(*second_secret)) << *second_secret;
    EXPECT_NE(*first_secret, *second_secret);
    EXPECT_EQ(state->hub_launch_secret(), second_secret);
}

TEST_F(SidecarLaunchTest, InheritedSecretIsPassedOnAndNothingIsGenerated) {
    place_sidecar(beside(backend::kSidecarName));
    // An empty inherited secret is treated like a given one: it is passed on as it is, and nothing
    // is made in its place.
    for (const std::string inherited : {"given-by-the-parent", ""}) {
        SCOPED_TRACE("inherited \"" + inherited + "\"");
        auto state = state_with();
        auto with = launch({"DRAVENMILL_HUB_LAUNCH_SECRET=" + inherited});
        // The random device is never read, so its absence does not matter.
        with.random_device = elsewhere / "no-random-device";
        const auto report = start_and_finish(with, *state);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->variable("DRAVENMILL_HUB_LAUNCH_SECRET"), inherited);
        EXPECT_EQ(report->count("DRAVENMILL_HUB_LAUNCH_SECRET"), 1U);
        // The state stores only a secret that was generated by a start, so after an inherited one
        // it is still empty.
        EXPECT_EQ(state->launch_secret.get(), std::nullopt);
    }
}

TEST_F(SidecarLaunchTest, UnusableRandomDeviceStopsTheStartWithoutAGuessableSecret) {
    place_sidecar(beside(backend::kSidecarName));
    const fs::path short_device = elsewhere.write("short-device", "0123456789");
    const fs::path missing_device = elsewhere / "missing-device";
    const fs::path folder_device = elsewhere / "folder-device";
    fs::create_directories(folder_device);

    // The three devices fail in different ways: one cannot be opened because it does not exist,
    // one ends after 10 of the 32 bytes needed, and the folder exists but cannot be read as a
    // file. In each case the start ends before a process runs, and the earlier secret is kept.
    for (const fs::path& device : {missing_device, short_device, folder_device}) {
        SCOPED_TRACE(device.filename().string());
        auto state = state_with();
        state->launch_secret.set("earlier");
        auto with = launch();
        with.random_device = device;
        const auto child = backend::spawn_desktop_backend_process(with, *state);
        ASSERT_FALSE(child.has_value());
        EXPECT_THAT(child.error(), StartsWith("could not make the desktop backend launch secret"));
        EXPECT_EQ(state->launch_secret.get(), "earlier");
        EXPECT_FALSE(any_sidecar_ran());
    }
}

TEST(FreshHubLaunchSecret, WritesTheFirst32BytesAsLowerCaseHexInOrder) {
    support::TempDir dir;
    std::string counting;
    for (int byte = 0; byte < 32; ++byte) {
        // The bytes are 0, 8, 16 up to 248, so they all differ and a changed order shows in the
        // result, which begins 000810 and ends in f8. Values from 128 on are negative in a signed
        // char, which would reveal a conversion to hex that extends the sign.
        counting.push_back(static_cast<char>(byte * 8));
    }
    std::string expected_counting;
    for (int byte = 0; byte < 32; ++byte) {
        expected_counting += fmt::format("{:02x}", byte * 8);
    }

    struct Case {
        const char* what;
        fs::path device;
        std::optional<std::string> expected;
    };
    // Exactly 32 bytes are taken, whatever follows: the eight 01 bytes of the longer file leave no
    // trace, and reading /dev/zero has to stop by itself because that device never ends. With 31
    // bytes the result is an error, not a shorter secret.
    const Case cases[] = {
        {"exactly 32 bytes", dir.write("counting", counting), expected_counting},
        {"more than 32 bytes", dir.write("longer", std::string(32, '\xab') + std::string(8, '\x01')),
         repeat("ab", 32)},
        {"an endless device", "/dev/zero", std::string(64, '0')},
        {"31 bytes", dir.write("short", std::string(31, '\x11')), std::nullopt},
        {"an empty file", dir.write("empty", ""), std::nullopt},
        {"a missing file", dir / "missing", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto secret = backend::fresh_hub_launch_secret(c.device);
        if (c.expected) {
            ASSERT_TRUE(secret.has_value()) << secret.error();
            EXPECT_EQ(*secret, *c.expected);
        } else {
            // A secret that should not have been made is printed when this check fails; the value
            // is read only in that case, since a failed result holds none.
            ASSERT_FALSE(secret.has_value()) << *secret;
            EXPECT_THAT(secret.error(), StartsWith("could not make the desktop backend launch secret"));
        }
    }
}

}  // namespace
