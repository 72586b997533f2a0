/*
 * Checks how a launch chooses between an installed live build and the bundle, and what it leaves
 * in the state file. LaunchFixture puts signed builds and a state.json in a temporary root,
 * select_at_launch works on that root, and the tests compare its choice and the state reloaded
 * from disk with the expected ones. Everything must be arranged before the selection, because
 * selecting rewrites the state: a pending build becomes current and goes on trial, and a trial
 * still open at the next launch counts as failed. The last tests need no disk and derive the
 * runtime folder and interface files from a file list.
 */
#include "live/selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "live/live_state.h"
#include "support/live_states.h"
#include "support/minisign_signer.h"
#include "support/temp_dir.h"

namespace live_update {
namespace {

namespace fs = std::filesystem;

using support::make_live_state;

// Each test makes its own, so builds and state do not pass from one test to another.
class LaunchFixture {
public:
    support::TempDir root;
    // SignedWithAnotherKey relies on its seed, 12, being different from this one.
    support::MinisignKeyPair key = support::MinisignKeyPair::from_seed(11);
    // Must stay below key: members are initialised in the order of declaration, and this one reads
    // key.
    std::string pubkey = key.public_key_base64();

    // Installs a signed build in the live root as the installer leaves it.
    fs::path install(const std::string& build, const std::function<void(LivePayload&)>& tweak = {},
                     const support::MinisignKeyPair* signer = nullptr) {
        // The tweak runs before signing, so a tweaked manifest still verifies. To get a build that
        // differs from what was signed, change its files after this call instead.
        LivePayload payload = support::sample_live_payload(build, 1);
        if (tweak) {
            tweak(payload);
        }
        // Without a signer the fixture's own key signs, the one whose public half select() passes
        // on.
        return support::write_signed_build(root.path(), signer ? *signer : key, payload, support::sample_build_files());
    }

    // Replaces state.json directly, without update_live_state, so a case can start from a state
    // that no earlier launch produced.
    void write_state(const LiveState& state) { root.write("state.json", state_file_text(state)); }
    LiveState state() const { return LiveState::load(root.path()); }
    // Counts as one launch. It is const here but changes the files under the root, so a second
    // call can give another answer, as the test of several launches shows.
    LaunchSelection select() const { return select_at_launch(root.path(), pubkey, support::sample_live_app()); }
};

std::string never_healthy(const std::string& id) {
    return "live build " + id + " never came up healthy; using the bundle";
}
// Also used with just the beginning of a reason, to build the prefix that the unproven cases look
// for.
std::string not_used(const std::string& id, const std::string& reason) {
    return "live build " + id + " not used: " + reason;
}

// ---- One launch, from the state before to the choice and the state after ----

struct LaunchCase {
    const char* name;
    // Has to write state.json itself if the case needs one; the test body adds nothing before
    // selecting.
    std::function<void(LaunchFixture&)> arrange;
    std::optional<std::string> live;  // the build chosen; none: the bundle runs
    // Compared just when live is empty, so cases that choose a build leave it as nullopt.
    std::optional<std::string> note;  // of the bundle
    LiveState after;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LaunchCase. It makes a failure show the case's name instead of the raw bytes of the struct.
void PrintTo(const LaunchCase& c, std::ostream* os) { *os << c.name; }

class SelectAtLaunch : public testing::TestWithParam<LaunchCase> {};

TEST_P(SelectAtLaunch, ChoosesAndRecordsWhatItLearnt) {
    const LaunchCase& c = GetParam();
    LaunchFixture fixture;
    c.arrange(fixture);

    const LaunchSelection selection = fixture.select();

    if (c.live) {
        EXPECT_EQ(selection.choice, LaunchChoice{LaunchChoice::Live{*c.live}});
        // Stops the test here if nothing is active, since the lines below dereference the
        // optional.
        ASSERT_TRUE(selection.active.has_value());
        EXPECT_EQ(selection.active->build, *c.live);
        EXPECT_EQ(selection.active->dir, fixture.root / *c.live);
        // Compares with the untweaked sample, so a case that expects a live build has to install
        // it without a tweak.
        EXPECT_EQ(selection.active->payload, support::sample_live_payload(*c.live, 1));
    } else {
        EXPECT_EQ(selection.choice, LaunchChoice{LaunchChoice::Bundle{c.note}});
        EXPECT_FALSE(selection.active.has_value());
    }
    // Both sides go through state_file_text, so the whole state is compared and a mismatch prints
    // as readable text. The left side is reloaded from disk and therefore covers what was saved,
    // not what the selection held in memory.
    EXPECT_EQ(state_file_text(fixture.state()), state_file_text(c.after));
}

// The arguments of make_live_state are, in order, the current build, the pending build, the build
// on trial, the builds confirmed healthy, the bad builds and the highest sequence number. The last
// one stays the same in each case, as selecting a build does not change it.
INSTANTIATE_TEST_SUITE_P(
    States, SelectAtLaunch,
    testing::Values(
        LaunchCase{"NoStateFileRunsTheBundleAndWritesTheDefaults", [](LaunchFixture&) {}, std::nullopt, std::nullopt,
                   LiveState{}},
        LaunchCase{"ConfirmedBuildRunsWithoutATrial",
                   [](LaunchFixture& f) {
                       f.install("b1");
                       // b1 is current with no trial open, so the launch leaves the state as it
                       // found it.
                       f.write_state(make_live_state("b1", std::nullopt, std::nullopt, {"b1"}, {}, 5));
                   },
                   "b1", std::nullopt, make_live_state("b1", std::nullopt, std::nullopt, {"b1"}, {}, 5)},
        LaunchCase{"PendingBuildIsPromotedAndPutOnTrial",
                   [](LaunchFixture& f) {
                       f.install("b1");
                       f.install("b2");
                       // b2 moves from pending to current and is put on trial in the same step. b1
                       // stays on the healthy list, but nothing else in the state remembers that
                       // it was current.
                       f.write_state(make_live_state("b1", "b2", std::nullopt, {"b1"}, {}, 6));
                   },
                   "b2", std::nullopt, make_live_state("b2", std::nullopt, "b2", {"b1"}, {}, 6)},
        LaunchCase{"StaleTrialIsMarkedBadAndTheBundleRuns",
                   [](LaunchFixture& f) {
                       f.install("b2");
                       // This is the state that a launch of b2 leaves when no confirmation
                       // follows. b2 is installed intact, so the open trial alone is what turns it
                       // down.
                       f.write_state(make_live_state("b2", std::nullopt, "b2", {"b1"}, {}, 6));
                   },
                   std::nullopt, never_healthy("b2"), make_live_state(std::nullopt, std::nullopt, std::nullopt, {"b1"}, {"b2"}, 6)},
        LaunchCase{"StaleTrialDoesNotFallBackToAnOlderHealthyBuild",
                   [](LaunchFixture& f) {
                       f.install("b1");
                       f.install("b2");
                       // b1 is installed and listed as healthy here, and the bundle is still
                       // chosen.
                       f.write_state(make_live_state("b2", std::nullopt, "b2", {"b1"}, {}, 6));
                   },
                   std::nullopt, never_healthy("b2"), make_live_state(std::nullopt, std::nullopt, std::nullopt, {"b1"}, {"b2"}, 6)},
        LaunchCase{"StaleTrialThenANewerPendingBuildRunsWithoutANote",
                   [](LaunchFixture& f) {
                       f.install("b2");
                       f.install("b3");
                       // Two steps in one launch: b2 is first moved to the bad list for its open
                       // trial, then b3 is promoted and gets a trial of its own. The note about b2
                       // is not reported, because a note belongs to the choice of the bundle.
                       f.write_state(make_live_state("b2", "b3", "b2", {}, {}, 7));
                   },
                   "b3", std::nullopt, make_live_state("b3", std::nullopt, "b3", {}, {"b2"}, 7)},
        LaunchCase{"StaleTrialThatIsAlsoPendingIsNotPromoted",
                   [](LaunchFixture& f) {
                       f.install("b2");
                       // The trial has to be judged before the pending build is looked at. In the
                       // other order b2 would be promoted again and get a second trial.
                       f.write_state(make_live_state(std::nullopt, "b2", "b2", {}, {}, 7));
                   },
                   std::nullopt, never_healthy("b2"), make_live_state(std::nullopt, std::nullopt, std::nullopt, {}, {"b2"}, 7)},
        LaunchCase{"PendingBuildThatFailedBeforeIsDropped",
                   [](LaunchFixture& f) {
                       f.install("b1");
                       f.install("b2");
                       // b2 is installed and intact, but its place on the bad list is enough to
                       // clear it from pending. b1 then runs as a confirmed build, without a trial
                       // or a note.
                       f.write_state(make_live_state("b1", "b2", std::nullopt, {"b1"}, {"b2"}, 6));
                   },
                   "b1", std::nullopt, make_live_state("b1", std::nullopt, std::nullopt, {"b1"}, {"b2"}, 6)},
        LaunchCase{"ChangedSidecarMarksTheBuildBad",
                   [](LaunchFixture& f) {
                       f.install("b1");
                       // Written after signing, so the manifest still verifies while the file no
                       // longer has the signed digest. That proves the build itself is wrong: b1
                       // goes on the bad list and also loses its place on the healthy one.
                       f.root.write("b1/bin/sidecar", "#!/bin/sh\necho something else\n");
                       f.write_state(make_live_state("b1", std::nullopt, std::nullopt, {"b1"}, {}, 5));
                   },
                   std::nullopt, not_used("b1", "sidecar does not match its signed sha256"),
                   make_live_state(std::nullopt, std::nullopt, std::nullopt, {}, {"b1"}, 5)},
        LaunchCase{"ManifestOfAnotherBuildMarksTheBuildBad",
                   [](LaunchFixture& f) {
                       f.install("b9");
                       // The manifest is authentic but names b9, while the folder and the state
                       // say b1. The id that goes on the bad list is b1, the one from the state.
                       fs::rename(f.root / "b9", f.root / "b1");
                       f.write_state(make_live_state("b1", std::nullopt, std::nullopt, {}, {}, 5));
                   },
                   std::nullopt, not_used("b1", "manifest names another build"),
                   make_live_state(std::nullopt, std::nullopt, std::nullopt, {}, {"b1"}, 5)},
        LaunchCase{"BuildNeedingANewerAppIsOnlyDropped",
                   [](LaunchFixture& f) {
                       // The build is authentic and intact and merely too new for the sample app,
                       // so it stays healthy and off the bad list. A newer app could still run it.
                       f.install("b1", [](LivePayload& p) { p.min_native_version = "9.0.0"; });
                       f.write_state(make_live_state("b1", std::nullopt, std::nullopt, {"b1"}, {}, 5));
                   },
                   std::nullopt, not_used("b1", "needs app 9.0.0 or newer"),
                   make_live_state(std::nullopt, std::nullopt, std::nullopt, {"b1"}, {}, 5)},
        LaunchCase{"DeletedBuildIsOnlyDropped",
                   [](LaunchFixture& f) { f.write_state(make_live_state("b1", std::nullopt, std::nullopt, {"b1"}, {}, 5)); },
                   std::nullopt, not_used("b1", "No such file or directory (os error 2)"),
                   make_live_state(std::nullopt, std::nullopt, std::nullopt, {"b1"}, {}, 5)},
        // The id is never used as a path, even where it would lead to an authentic build.
        LaunchCase{"IdBreakingTheRuleIsOnlyDropped",
                   [](LaunchFixture& f) {
                       f.install("b1");
                       // The folder x has to exist for x/../b1 to resolve to the real b1 on disk.
                       // Without it the path would fail to open anyway, and the case would not
                       // show that the id itself is refused.
                       fs::create_directory(f.root / "x");
                       f.write_state(make_live_state("x/../b1", std::nullopt, std::nullopt, {}, {}, 5));
                   },
                   std::nullopt, not_used("x/../b1", "invalid build id"),
                   make_live_state(std::nullopt, std::nullopt, std::nullopt, {}, {}, 5)}));

TEST(SelectAtLaunchPayload, DigestsMatchWithoutRegardToCaseAndInterfaceFilesAreNotHashedAtLaunch) {
    LaunchFixture f;
    f.install("b1", [](LivePayload& p) {
        for (char& ch : p.files.at("bin/sidecar")) {
            // The cast to unsigned char is needed because toupper is undefined for negative values
            // other than EOF.
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        }
        // Compared only when the file is served.
        p.files["ui/index.html"] = std::string(64, 'A');
    });
    f.write_state(make_live_state("b1", std::nullopt, std::nullopt, {"b1"}, {}, 5));
    const LaunchSelection selection = f.select();
    ASSERT_TRUE(selection.active.has_value());
    // The payload keeps the digest as it was signed; the lower-case form comes from ui_files().
    EXPECT_EQ(selection.active->payload.files.at("ui/index.html"), std::string(64, 'A'));
    // ui_files() turns the listed path ui/index.html into the key /index.html and lowers the
    // digest, so 64 times A comes back as 64 times a.
    EXPECT_EQ(selection.active->ui_files().at("/index.html"), std::string(64, 'a'));
}

// ---- Builds whose manifest proves nothing are dropped, never listed as bad ----

struct UnprovenCase {
    const char* name;
    std::function<void(LaunchFixture&)> arrange;  // leaves b1 as the current build
    // Compared as a prefix, because the rest can be detail from a lower layer, such as what
    // follows the colon after a failed signature check.
    std::string reason_start;
};

void PrintTo(const UnprovenCase& c, std::ostream* os) { *os << c.name; }

class SelectAtLaunchUnproven : public testing::TestWithParam<UnprovenCase> {};

TEST_P(SelectAtLaunchUnproven, OnlyDropsTheBuildFromUse) {
    LaunchFixture f;
    GetParam().arrange(f);
    // Written after arrange, so the cases below need to prepare nothing but the build folder.
    f.write_state(make_live_state("b1", std::nullopt, std::nullopt, {"b1"}, {}, 5));

    const LaunchSelection selection = f.select();

    const auto* bundle = selection.choice.if_bundle();
    // Both assertions guard the dereferences below: the pointer is null when a live build was
    // chosen, and the note can be absent.
    ASSERT_NE(bundle, nullptr);
    ASSERT_TRUE(bundle->note.has_value());
    EXPECT_TRUE(bundle->note->starts_with(not_used("b1", GetParam().reason_start))) << *bundle->note;
    // b1 is no longer current but stays healthy and off the bad list. Compare
    // ChangedSidecarMarksTheBuildBad, where the manifest did verify and the build is blamed.
    EXPECT_EQ(state_file_text(f.state()),
              state_file_text(make_live_state(std::nullopt, std::nullopt, std::nullopt, {"b1"}, {}, 5)));
}

INSTANTIATE_TEST_SUITE_P(
    Manifests, SelectAtLaunchUnproven,
    testing::Values(
        UnprovenCase{"SignedWithAnotherKey",
                     [](LaunchFixture& f) {
                         const auto other = support::MinisignKeyPair::from_seed(12);
                         f.install("b1", {}, &other);
                     },
                     "signature does not verify: "},
        UnprovenCase{"NotJson",
                     [](LaunchFixture& f) {
                         f.install("b1");
                         f.root.write("b1/manifest.json", "{\"payload\":");
                     },
                     ""},
        UnprovenCase{"MissingSignature",
                     [](LaunchFixture& f) {
                         f.install("b1");
                         f.root.write("b1/manifest.json", R"({"payload":"{}"})");
                     },
                     "missing field `signature`"},
        UnprovenCase{"ManifestIsAFolder",
                     [](LaunchFixture& f) {
                         f.install("b1");
                         // The name must be free first, since create_directory fails where a
                         // regular file exists.
                         fs::remove(f.root / "b1/manifest.json");
                         fs::create_directory(f.root / "b1/manifest.json");
                     },
                     "Is a directory (os error 21)"},
        UnprovenCase{"ManifestIsALink",
                     [](LaunchFixture& f) {
                         f.install("b1");
                         // The link leads to a properly signed manifest, so the refusal comes from
                         // the link itself. Had it been followed, the reason would be about b2's
                         // manifest instead.
                         f.install("b2");
                         fs::remove(f.root / "b1/manifest.json");
                         fs::create_symlink(f.root / "b2/manifest.json", f.root / "b1/manifest.json");
                     },
                     "Too many levels of symbolic links (os error 40)"}));

TEST(SelectAtLaunchFiles, AnAuthenticBuildWithoutItsSidecarIsMarkedBad) {
    LaunchFixture f;
    const fs::path dir = f.install("b1");
    fs::remove(dir / "bin/sidecar");
    f.write_state(make_live_state("b1", std::nullopt, std::nullopt, {"b1"}, {}, 5));

    const LaunchSelection selection = f.select();

    // The reason contains the full path in the temporary root, known just at run time, so this
    // case cannot be a row in the table above.
    const std::string reason = (dir / "bin/sidecar").string() + ": No such file or directory (os error 2)";
    EXPECT_EQ(selection.choice, LaunchChoice{LaunchChoice::Bundle{not_used("b1", reason)}});
    EXPECT_EQ(state_file_text(f.state()),
              state_file_text(make_live_state(std::nullopt, std::nullopt, std::nullopt, {}, {"b1"}, 5)));
}

TEST(SelectAtLaunchFiles, AFailedSaveDoesNotStopTheLaunch) {
    LaunchFixture f;
    f.install("b2");
    f.write_state(make_live_state(std::nullopt, "b2", std::nullopt, {}, {}, 6));
    // Saving goes through state.json.tmp. A folder with something in it at that name blocks the
    // save, while state.json itself stays readable. It has to come after write_state, which
    // prepares the starting state.
    fs::create_directories(f.root / "state.json.tmp/x");

    const LaunchSelection selection = f.select();

    // The promotion made in memory still decides this launch, although it could not be saved.
    EXPECT_EQ(selection.choice, LaunchChoice{LaunchChoice::Live{"b2"}});
    // The trial is not on record: the file is as it was.
    EXPECT_EQ(state_file_text(f.state()), state_file_text(make_live_state(std::nullopt, "b2", std::nullopt, {}, {}, 6)));
}

// ---- Several launches ----

TEST(SelectAtLaunchRuns, ABuildIsTriedOnceConfirmedOnceAndAFailedSuccessorIsNeverRetried) {
    LaunchFixture f;
    // ASSERT_TRUE returns from the lambda alone, so after a failure the test goes on to its next
    // step.
    const auto install_pending = [&](const std::string& build, std::uint64_t seq) {
        f.install(build);
        ASSERT_TRUE(update_live_state(f.root.path(), [&](LiveState& s) {
            s.pending = build;
            // The sequence number can rise but not fall: with 5 stored, 6 gives 6, while 4 would
            // leave 5.
            s.max_seq = std::max(s.max_seq, seq);
            return true;
        }));
    };
    const auto confirm = [&](const std::string& build) {
        ASSERT_TRUE(update_live_state(f.root.path(), [&](LiveState& s) {
            // Closes the trial and adds the build to the healthy list, as the state expected after
            // confirm("b1") shows.
            s.mark_confirmed(build);
            return true;
        }));
    };
    const auto expect_state = [&](const LiveState& expected) {
        EXPECT_EQ(state_file_text(f.state()), state_file_text(expected));
    };

    install_pending("b1", 5);
    expect_state(make_live_state(std::nullopt, "b1", std::nullopt, {}, {}, 5));

    EXPECT_EQ(f.select().choice, LaunchChoice{LaunchChoice::Live{"b1"}});
    expect_state(make_live_state("b1", std::nullopt, "b1", {}, {}, 5));

    // Without this step the next select() would find b1 still on trial and mark it bad.
    confirm("b1");
    expect_state(make_live_state("b1", std::nullopt, std::nullopt, {"b1"}, {}, 5));

    // A confirmed build can be launched again and again: no new trial opens and the state stays as
    // it is.
    EXPECT_EQ(f.select().choice, LaunchChoice{LaunchChoice::Live{"b1"}});
    expect_state(make_live_state("b1", std::nullopt, std::nullopt, {"b1"}, {}, 5));

    install_pending("b2", 6);
    expect_state(make_live_state("b1", "b2", std::nullopt, {"b1"}, {}, 6));

    EXPECT_EQ(f.select().choice, LaunchChoice{LaunchChoice::Live{"b2"}});
    expect_state(make_live_state("b2", std::nullopt, "b2", {"b1"}, {}, 6));

    // b2 is never confirmed.
    EXPECT_EQ(f.select().choice, LaunchChoice{LaunchChoice::Bundle{never_healthy("b2")}});
    expect_state(make_live_state(std::nullopt, std::nullopt, std::nullopt, {"b1"}, {"b2"}, 6));

    // b2 is on the bad list and neither current nor pending, so there is nothing left to report
    // and the note is gone. b1 is healthy and still installed but is not brought back.
    EXPECT_EQ(f.select().choice, LaunchChoice{LaunchChoice::Bundle{std::nullopt}});
}

// ---- What the chosen build offers ----

struct FilesCase {
    const char* name;
    std::vector<std::string> paths;
    bool runtime;
    // In sorted order, not in the order of paths: InterfaceFilesOnly lists ui/index.html first and
    // expects /assets/app.js first.
    std::vector<std::string> ui_keys;
};

void PrintTo(const FilesCase& c, std::ostream* os) { *os << c.name; }

class ActiveLiveFiles : public testing::TestWithParam<FilesCase> {};

TEST_P(ActiveLiveFiles, RuntimeFolderAndInterfaceFilesComeFromTheFileList) {
    // The folder need not exist, as both answers come from the payload's file list.
    ActiveLive active{.build = "b1", .dir = "/live/b1", .payload = {}};
    for (const auto& path : GetParam().paths) {
        // Upper case on purpose: the loop below expects the digests in lower case.
        active.payload.files[path] = std::string(64, 'F');
    }
    // The first branch names its optional type because a bare path and nullopt have no common type
    // in a conditional expression.
    EXPECT_EQ(active.runtime_dir(), GetParam().runtime ? std::optional<fs::path>("/live/b1/runtime") : std::nullopt);

    std::vector<std::string> keys;
    for (const auto& [key, digest] : active.ui_files()) {
        keys.push_back(key);
        EXPECT_EQ(digest, std::string(64, 'f'));
    }
    EXPECT_EQ(keys, GetParam().ui_keys);
}

// A path counts when it starts with the folder name and a slash. So runtime alone, runtimes/x and
// bin/runtime/y give no runtime folder, and neither uix/a nor ui gives an interface key.
INSTANTIATE_TEST_SUITE_P(
    FileLists, ActiveLiveFiles,
    testing::Values(FilesCase{"RuntimeFile", {"bin/s", "runtime/node", "ui/index.html"}, true, {"/index.html"}},
                    FilesCase{"NestedRuntimeFile", {"runtime/lib/x.so"}, true, {}},
                    FilesCase{"OnlyLookalikes", {"runtime", "runtimes/x", "bin/runtime/y"}, false, {}},
                    FilesCase{"InterfaceFilesOnly",
                              {"bin/s", "ui/index.html", "ui/assets/app.js", "uix/a", "ui"},
                              false,
                              {"/assets/app.js", "/index.html"}}));

}  // namespace
}  // namespace live_update
