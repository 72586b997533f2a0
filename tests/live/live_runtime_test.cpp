/*
 * Drives a LiveRuntime through its public calls and checks where its decisions show: the status
 * record, the state file under the live root, and the slot that holds the running interface. A
 * typical test saves a state file, builds a runtime with make(), reports readiness or failure to
 * it, and reads the file back from disk. Pruning and feed checks are injected functions, so a test
 * can count, block or fail them. Pruning, scheduled checks and rollbacks reported by the
 * supervisor finish on other threads, so the tests wait for those results with a time limit.
 */
#include "live/live_runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <latch>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/runtime.h"
#include "live/live_state.h"
#include "support/eventually.h"
#include "support/small_runtime.h"
#include "support/temp_dir.h"

namespace live_runtime {
namespace {

namespace fs = std::filesystem;
using live_update::CheckEnvironment;
using live_update::LiveCheckOutcome;
using live_update::LiveState;
using namespace std::chrono_literals;

const std::string kKey = "the-updater-key";

// Calls of the pruning seam, which runs on threads of its own.
class PruneLog {
public:
    // Runs on a pruning thread while the test thread may be waiting in wait_for(). The key is
    // stored as a string of its own, so the log does not depend on what the view points to after
    // the call.
    void record(const fs::path& root, std::string_view key) {
        {
            // The lock ends with this block, before notify_all(), so a woken waiter does not run
            // straight into a mutex that is still held.
            const std::lock_guard lock(mutex_);
            calls_.emplace_back(root, std::string(key));
        }
        changed_.notify_all();
    }
    // Waits until `count` calls arrived (or a long time passed); the calls so far.
    std::vector<std::pair<fs::path, std::string>> wait_for(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        // The condition is tested before sleeping, so calls that arrived earlier count too. A
        // timeout is not an error: to show that no further call comes, a test asks for one more
        // than it expects and checks the size of what it gets.
        changed_.wait_for(lock, limit, [&] { return calls_.size() >= count; });
        // The copy is made while the lock is held, so the caller can inspect it while pruning
        // threads go on recording.
        return calls_;
    }
    // A snapshot without waiting: a pruning that has started but has not yet called record() is
    // not in it.
    std::size_t count() {
        const std::lock_guard lock(mutex_);
        return calls_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<fs::path, std::string>> calls_;
};

// Describes a build in memory only; no folder or file is created for it. The listed files cover
// the sidecar, the runtime folder and the interface, and every path is relative to the build's own
// folder.
live_update::ActiveLive active_live(const fs::path& root, const std::string& build) {
    live_update::ActiveLive active;
    active.build = build;
    active.dir = root / build;
    active.payload.build = build;
    active.payload.sidecar = "bin/sidecar";
    active.payload.files = {{"bin/sidecar", std::string(64, 'a')},
                            {"runtime/core.js", std::string(64, 'b')},
                            {"ui/index.html", std::string(64, 'c')}};
    return active;
}

// Leaves the bad list at its default, so a build found there after a test was put there by the
// runtime. An empty optional means that no build has that role.
LiveState make_state(std::optional<std::string> current, std::optional<std::string> pending,
                     std::optional<std::string> trying, std::vector<std::string> confirmed = {}) {
    LiveState state;
    state.current = std::move(current);
    state.pending = std::move(pending);
    state.trying = std::move(trying);
    state.confirmed = std::move(confirmed);
    state.max_seq = 5;
    return state;
}

const live_update::NativeInfo kNative{.version = "0.3.10", .platform = "linux-x86_64", .commit_time = 1700000000, .abi = 9};

// The temporary folder, the slot and the prune log belong to the fixture and are new for each
// test. Runtimes made within one test share them, which matters where a test calls make() in a
// loop.
class LiveRuntimeTest : public testing::Test {
protected:
    struct Setup {
        // Left empty, the runtime starts on the bundle, with no live build to confirm or roll
        // back.
        std::optional<std::string> active{};  // the build chosen at launch
        bool supported = true;
        std::optional<std::string> pubkey = kKey;
        CheckFunction check{};
        // Not owned: a test that passes a runtime here has to keep it alive as long as the
        // LiveRuntime that uses it.
        base::Runtime* runtime = nullptr;
    };

    // Fills the slot before the runtime exists, as if the interface were already being served at
    // launch. Without an active build the slot is left as it is, not emptied.
    std::shared_ptr<LiveRuntime> make(const Setup& setup) {
        std::optional<live_update::ActiveLive> active;
        if (setup.active) {
            active = active_live(root(), *setup.active);
            slot_->set(live_assets::LiveUi{.build = active->build, .dir = active->dir / "ui", .files = active->ui_files()});
        }
        // The options and the initial status are built from the same setup values, so they cannot
        // contradict each other. The prune function holds its own shared pointer to the log, so a
        // pruning thread that finishes late still has a log to write to.
        LiveRuntimeOptions options{
            .root = root(),
            .native = kNative,
            .pubkey = setup.pubkey,
            .active = active,
            .ui_slot = slot_,
            .supported = setup.supported,
            .status = initial_status(kNative, {.supported = setup.supported,
                                               .live_updates_enabled = true,
                                               .active_build = setup.active,
                                               .pending_build = std::nullopt,
                                               .note = std::nullopt}),
            .base_url = "https://releases.test",
            .prune = [log = prunes_](const fs::path& live_root, std::string_view key) { log->record(live_root, key); },
            .check = setup.check,
            .runtime = setup.runtime,
        };
        return std::make_shared<LiveRuntime>(std::move(options));
    }

    // ASSERT_TRUE needs a function returning void and leaves only this helper, so a failed save
    // marks the test as failed but the test itself goes on.
    void save(const LiveState& state) { ASSERT_TRUE(state.save(root()).has_value()); }
    // Reads from disk on each call, so the tests see what was persisted and not what a runtime
    // holds in memory.
    LiveState load() const { return LiveState::load(root()); }
    fs::path state_path() const { return live_update::state_file(root()); }
    std::string state_bytes() const { return dir_.read("live/state.json"); }

    // Puts the state file's time far in the past, so that any rewrite shows.
    void age_state_file() { fs::last_write_time(state_path(), fs::file_time_type(std::chrono::seconds(1'000'000'000))); }
    // Compares the bytes and the time, because a rewrite with equal content would pass a
    // comparison of bytes alone. It can only hold if age_state_file() ran after the last expected
    // write.
    bool state_file_untouched(const std::string& bytes) const {
        return state_bytes() == bytes &&
               fs::last_write_time(state_path()) == fs::file_time_type(std::chrono::seconds(1'000'000'000));
    }

    // The slot hands its reader a null pointer when no interface is set.
    bool slot_holds_ui() const { return slot_->read([](const live_assets::LiveUi* ui) { return ui != nullptr; }); }

    // One level below the temporary folder, so that a test can put a plain file where the live
    // root would be.
    fs::path root() const { return dir_.path() / "live"; }

    support::TempDir dir_;
    std::shared_ptr<live_assets::LiveUiSlot> slot_ = std::make_shared<live_assets::LiveUiSlot>();
    std::shared_ptr<PruneLog> prunes_ = std::make_shared<PruneLog>();
};

// ---- Status record ----

TEST(LiveStatusJson, WritesTheElevenKeysInOrderWithNulls) {
    // The pending build is set although updates are unsupported, which shows that it is written
    // regardless of the state.
    LiveStatus status = initial_status(kNative, {.supported = false,
                                                 .live_updates_enabled = false,
                                                 .active_build = std::nullopt,
                                                 .pending_build = "b2",
                                                 .note = std::nullopt});
    // Compares the dumped text and not the parsed value, since the order of the keys is part of
    // what is checked. The native commit time has no key of its own in it.
    EXPECT_EQ(to_json(status).dump(),
              R"({"state":"unsupported","enabled":false,"nativeVersion":"0.3.10","nativeAbi":9,)"
              R"("platform":"linux-x86_64","coreReady":false,"activeBuild":null,"pendingBuild":"b2",)"
              R"("availableBuild":null,"error":null,"note":null})");

    status.state = LivePhase::error;
    status.core_ready = true;
    status.active_build = "b1";
    status.available_build = "b3";
    status.error = "feed answered 503 Service Unavailable";
    status.note = "why";
    const auto json = to_json(status);
    EXPECT_EQ(json["coreReady"], true);
    EXPECT_EQ(json["activeBuild"], "b1");
    EXPECT_EQ(json["availableBuild"], "b3");
    EXPECT_EQ(json["error"], "feed answered 503 Service Unavailable");
    EXPECT_EQ(json["note"], "why");
}

TEST(LiveStatusJson, InitialStateFollowsSupport) {
    EXPECT_EQ(initial_status(kNative, {.supported = true}).state, LivePhase::idle);
    EXPECT_EQ(initial_status(kNative, {.supported = false}).state, LivePhase::unsupported);
}

// ---- Sidecar answer ----

TEST_F(LiveRuntimeTest, AnswersTheActiveBuildsSidecarOrNone) {
    const auto live = make({.active = "b1"});
    const auto sidecar = live->sidecar();
    // Stops here when there is no sidecar, since the lines below dereference the optional.
    ASSERT_TRUE(sidecar.has_value());
    EXPECT_EQ(sidecar->build, "b1");
    EXPECT_EQ(sidecar->executable, root() / "b1" / "bin/sidecar");
    EXPECT_EQ(sidecar->runtime_dir, root() / "b1" / "runtime");
    EXPECT_EQ(live->active_build(), "b1");

    EXPECT_FALSE(make({})->sidecar().has_value());
}

// ---- Confirmation and pruning ----

TEST_F(LiveRuntimeTest, ConfirmsOnceBothHalvesReportedAndPrunesOnce) {
    // The state of a build on trial: b1 is both current and trying, and no build is confirmed yet.
    save(make_state("b1", std::nullopt, "b1"));
    const auto live = make({.active = "b1"});

    live->mark_ui_ready();
    EXPECT_EQ(load().trying, "b1") << "the interface alone confirms nothing";
    EXPECT_FALSE(live->status().core_ready);

    // The second of the two reports completes the confirmation, and it does so before the call
    // returns: the file is read right after it without waiting. Only the pruning needs a wait.
    live->sidecar_ready("b1");
    const LiveState confirmed = load();
    EXPECT_EQ(confirmed.confirmed, std::vector<std::string>{"b1"});
    EXPECT_FALSE(confirmed.trying.has_value());
    EXPECT_TRUE(live->status().core_ready);
    const auto calls = prunes_->wait_for(1, support::kGenerousWait);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, root());
    EXPECT_EQ(calls[0].second, kKey);

    // Every later report is harmless: no rewrite, no second pruning.
    age_state_file();
    // Read after the confirmation has been written and the file's time set back, so the comparison
    // below covers the later reports alone.
    const std::string bytes = state_bytes();
    live->sidecar_ready("b1");
    live->mark_ui_ready();
    live->maybe_confirm();
    EXPECT_TRUE(state_file_untouched(bytes));
    // Asks for a second call that must not come, so the full 200 ms pass and the one call from
    // before is still the only one.
    EXPECT_EQ(prunes_->wait_for(2, 200ms).size(), 1u);
}

TEST_F(LiveRuntimeTest, ReportsThatDoNotConcernTheActiveBuildChangeNothing) {
    // b1 is on trial here, so a report wrongly credited to it would complete the confirmation,
    // rewrite the file and start a pruning.
    save(make_state("b1", std::nullopt, "b1"));
    age_state_file();
    const std::string bytes = state_bytes();
    const auto live = make({.active = "b1"});

    live->mark_ui_ready();
    live->sidecar_ready("b0");       // another build's sidecar
    live->bundled_sidecar_ready();   // the bundle's sidecar while a live build runs

    EXPECT_FALSE(live->core_ready());
    EXPECT_FALSE(live->status().core_ready);
    EXPECT_TRUE(state_file_untouched(bytes));
    EXPECT_EQ(prunes_->count(), 0u);
}

TEST_F(LiveRuntimeTest, BuildConfirmedInAnEarlierRunIsNotRewritten) {
    // b1 is already the newest confirmed build, so confirming it again would produce the same list
    // and very likely the same bytes. The file time set back below is what would give away such a
    // rewrite.
    save(make_state("b1", std::nullopt, std::nullopt, {"b0", "b1"}));
    age_state_file();
    const std::string bytes = state_bytes();
    const auto live = make({.active = "b1"});

    live->sidecar_ready("b1");
    live->mark_ui_ready();

    EXPECT_TRUE(state_file_untouched(bytes));
    // Pruning does not depend on a write: it starts once both halves have reported, also for a
    // build that was confirmed before this run.
    EXPECT_EQ(prunes_->wait_for(1, support::kGenerousWait).size(), 1u);
}

struct BundleCase {
    const char* name;
    bool supported;
    std::optional<std::string> pubkey;
    // How many prunings the reports may start in total, either 0 or 1.
    std::size_t prunings;
};

// GoogleTest finds this overload by argument lookup and prints the case's name in place of the raw
// bytes of the struct.
void PrintTo(const BundleCase& c, std::ostream* os) { *os << c.name; }

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class BundleReadiness : public LiveRuntimeTest, public testing::WithParamInterface<BundleCase> {};

// Here the sidecar reports before the interface, the reverse of the confirmation test above, and
// then reports again. Neither the order nor the repetition may change the number of prunings.
TEST_P(BundleReadiness, BothReportsOnlyStartPruningWhenLiveBuildsAreInUse) {
    const auto& c = GetParam();
    const auto live = make({.supported = c.supported, .pubkey = c.pubkey});

    live->bundled_sidecar_ready();
    live->mark_ui_ready();
    live->bundled_sidecar_ready();

    EXPECT_TRUE(live->status().core_ready);
    EXPECT_FALSE(fs::exists(state_path())) << "the bundle has no build to confirm";
    // For an expected count of 0 the condition holds at once and nothing is waited for. The next
    // check then gives an unwanted call 100 ms to appear.
    EXPECT_EQ(prunes_->wait_for(c.prunings, c.prunings ? support::kGenerousWait : 0ms).size(),
              c.prunings);
    EXPECT_EQ(prunes_->wait_for(c.prunings + 1, 100ms).size(), c.prunings);
}

// The rows drop one requirement at a time: only the row with both support and a key expects a
// pruning. The names become part of the test names, so they use only letters and underscores.
INSTANTIATE_TEST_SUITE_P(LiveRuntime, BundleReadiness,
                         testing::Values(BundleCase{"supported", true, kKey, 1},
                                         BundleCase{"unsupported", false, kKey, 0},
                                         BundleCase{"without_key", true, std::nullopt, 0}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Pruning depends on the confirmation having reached the disk, not merely on both reports having
// arrived.
TEST_F(LiveRuntimeTest, FailedConfirmationSaveStartsNoPruning) {
    const auto live = make({.active = "b1"});
    // The live root cannot be created where a plain file stands.
    fs::create_directories(root().parent_path());
    // With a file at the path of the live root, the state file below it can be neither created nor
    // written.
    dir_.write("live", "not a folder");

    live->sidecar_ready("b1");
    live->mark_ui_ready();

    EXPECT_EQ(prunes_->wait_for(1, 100ms).size(), 0u);
}

// ---- Rollback ----

TEST_F(LiveRuntimeTest, RollbackDropsTheBuildMarksItBadAndRunsTheHook) {
    // b1 holds the roles of current, pending and trying at once, so the rollback has to clear all
    // three. b0 is there to show that another confirmed build survives.
    save(make_state("b1", "b1", "b1", {"b0"}));
    const auto live = make({.active = "b1"});
    int hooks = 0;
    live->set_on_rollback([&] { ++hooks; });
    live->mark_ui_ready();
    live->sidecar_ready("b0");  // keeps core_ready false; b1's own report follows
    // Makes sure the slot is filled first; otherwise finding it empty after the rollback would
    // prove nothing.
    ASSERT_TRUE(slot_holds_ui());

    // This call does its work before it returns, on the calling thread. That is why a plain int
    // can count the hooks and why the results are checked at once.
    EXPECT_TRUE(live->rollback("b1", "sidecar exited with status 1"));

    EXPECT_EQ(hooks, 1);
    EXPECT_FALSE(slot_holds_ui());
    EXPECT_FALSE(live->sidecar().has_value());
    // The report the interface made earlier is forgotten too, so it cannot count towards a later
    // confirmation.
    EXPECT_FALSE(live->ui_ready());
    const LiveState state = load();
    EXPECT_EQ(state.bad, std::vector<std::string>{"b1"});
    EXPECT_FALSE(state.current.has_value());
    EXPECT_EQ(state.confirmed, std::vector<std::string>{"b0"});

    const LiveStatus status = live->status();
    EXPECT_EQ(status.state, LivePhase::idle);
    EXPECT_FALSE(status.active_build.has_value());
    EXPECT_FALSE(status.pending_build.has_value());
    EXPECT_FALSE(status.core_ready);
    // The note joins the build and the caller's reason into one sentence, so the reason is written
    // to fit after the colon.
    EXPECT_EQ(status.note, "live build b1 rolled back: sidecar exited with status 1");

    // The rolled-back build's late reports neither confirm it nor start pruning.
    live->sidecar_ready("b1");
    live->mark_ui_ready();
    EXPECT_FALSE(load().is_confirmed("b1"));
    EXPECT_EQ(prunes_->wait_for(1, 100ms).size(), 0u);
    EXPECT_FALSE(live->rollback("b1", "again")) << "a build is rolled back once";
    EXPECT_EQ(hooks, 1);
}

TEST_F(LiveRuntimeTest, RollbackOfABuildThatIsNotActiveChangesNothing) {
    // Runs once with b1 active and once with no live build. The slot, the folder and the state
    // file carry over from the first round to the second.
    for (const auto& active : {std::optional<std::string>("b1"), std::optional<std::string>()}) {
        SCOPED_TRACE(active.value_or("bundle"));
        // b2 is pending, so the state file knows it, but it is not running. The rollback must go
        // by the active build and not by any mention in the file.
        save(make_state("b1", "b2", "b1"));
        age_state_file();
        const std::string bytes = state_bytes();
        const auto live = make({.active = active});
        int hooks = 0;
        live->set_on_rollback([&] { ++hooks; });
        const LiveStatus before = live->status();
        // Read anew in each round and not assumed: make() does not empty the slot when no build is
        // active.
        const bool slot_before = slot_holds_ui();

        EXPECT_FALSE(live->rollback("b2", "crashed"));

        EXPECT_EQ(hooks, 0);
        EXPECT_TRUE(state_file_untouched(bytes));
        EXPECT_EQ(live->status(), before);
        EXPECT_EQ(slot_holds_ui(), slot_before);
        EXPECT_EQ(live->active_build(), active);
    }
}

TEST_F(LiveRuntimeTest, HookInstalledAfterARollbackRunsOnceAtInstallation) {
    const auto live = make({.active = "b1"});
    // No state file was saved before, and the rollback still succeeds: a missing file counts as
    // the default state.
    ASSERT_TRUE(live->rollback("b1", "the UI did not load within 60s"));

    int first = 0;
    int second = 0;
    // The hook missed the rollback, so it runs inside this call, before it returns. A program that
    // installs its hook late still learns of the failure.
    live->set_on_rollback([&] { ++first; });
    EXPECT_EQ(first, 1);
    // The second hook neither replaces the first nor runs for the rollback that has already been
    // handled.
    live->set_on_rollback([&] { ++second; });
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0) << "only the first hook is kept";
}

TEST_F(LiveRuntimeTest, HookRunsExactlyOnceWhenRollbackAndInstallationRace) {
    // A runtime runs its hook at most once, so each round needs a new one. The state file is
    // shared by all rounds, which is why every round uses a build name of its own.
    for (int round = 0; round < 300; ++round) {
        const auto live = make({.active = "b" + std::to_string(round)});
        // Atomic because the hook runs on whichever thread comes second: the one rolling back or
        // the one installing.
        std::atomic<int> hooks{0};
        // Holds both threads until each has started, so that their calls overlap as closely as
        // possible.
        std::latch start(2);
        std::thread installer([&] {
            start.arrive_and_wait();
            live->set_on_rollback([&] { hooks.fetch_add(1); });
        });
        std::thread roller([&] {
            start.arrive_and_wait();
            EXPECT_TRUE(live->rollback("b" + std::to_string(round), "crashed"));
        });
        installer.join();
        roller.join();
        ASSERT_EQ(hooks.load(), 1) << "round " << round;
    }
}

TEST_F(LiveRuntimeTest, ConfirmationRacingARollbackNeverRevivesTheBuild) {
    for (int round = 0; round < 200; ++round) {
        const std::string build = "b" + std::to_string(round);
        // Replaces the whole file, so the bad list of the round before is gone and this round's
        // build starts on trial again.
        save(make_state(build, std::nullopt, build));
        const auto live = make({.active = build});
        // With the interface already reported, the sidecar's report in the race is the last one
        // missing, so it can really confirm the build.
        live->mark_ui_ready();
        std::latch start(2);
        std::thread reporter([&] {
            start.arrive_and_wait();
            live->sidecar_ready(build);
        });
        std::thread roller([&] {
            start.arrive_and_wait();
            live->rollback(build, "crashed");
        });
        reporter.join();
        roller.join();
        // Both orders must end alike. If the confirmation wins, the rollback takes the build off
        // the confirmed list again; if the rollback wins, the late report no longer concerns the
        // active build.
        const LiveState state = load();
        ASSERT_TRUE(state.is_bad(build)) << "round " << round;
        ASSERT_FALSE(state.is_confirmed(build)) << "round " << round;
    }
}

// ---- Feed checks ----

TEST_F(LiveRuntimeTest, CheckReturnsAtOnceWithoutLiveBuildsOrKey) {
    std::atomic<int> calls{0};
    const CheckFunction counting = [&](const CheckEnvironment&, const std::string&, bool) {
        calls.fetch_add(1);
        return LiveCheckOutcome{};
    };

    EXPECT_EQ(make({.supported = false, .check = counting})->check_and_wait(true).state, LivePhase::unsupported);
    EXPECT_EQ(make({.pubkey = std::nullopt, .check = counting})->check_and_wait(true).state, LivePhase::idle);
    // The count is the real proof: a check returning a default outcome would also end in idle, so
    // the status alone could not show that the check was skipped.
    EXPECT_EQ(calls.load(), 0);
}

TEST_F(LiveRuntimeTest, CheckHandsTheRuntimesViewToTheCheckAndTracksItsProgress) {
    // Declared before it is made because the check below captures it by reference and asks it for
    // its status. It is assigned by the time the first check runs.
    std::shared_ptr<LiveRuntime> live;
    std::vector<LivePhase> states_seen;
    std::vector<std::optional<live_update::FeedCache>> caches_seen;
    live = make({.active = "b1", .check = [&](const CheckEnvironment& environment, const std::string& key, bool apply) {
        EXPECT_EQ(environment.live_root, root());
        EXPECT_EQ(environment.native, kNative);
        EXPECT_EQ(environment.base_url, "https://releases.test");
        EXPECT_EQ(environment.active_build, "b1");
        EXPECT_EQ(environment.state, LiveState::load(root())) << "the state as the check began";
        EXPECT_EQ(key, kKey);
        EXPECT_TRUE(apply);
        // The cache is read before it is stored, so the first check sees none and the second sees
        // what the first one left.
        caches_seen.push_back(environment.load_cache());
        environment.store_cache(live_update::FeedCache{.etag = "\"v1\"", .body = "{}"});
        states_seen.push_back(live->status().state);
        // The status changes while the check is still running, and reading it from inside the
        // check must not block.
        environment.mark_downloading();
        states_seen.push_back(live->status().state);
        return LiveCheckOutcome{.kind = LiveCheckOutcome::Kind::staged, .build = "b2", .error = {}};
    }});

    EXPECT_EQ(live->check_and_wait(true).state, LivePhase::ready);
    live->check_and_wait(true);

    // Two entries for each check. The second check begins at checking again, although the first
    // one ended in ready.
    EXPECT_EQ(states_seen, (std::vector<LivePhase>{LivePhase::checking, LivePhase::downloading, LivePhase::checking, LivePhase::downloading}));
    ASSERT_EQ(caches_seen.size(), 2u);
    EXPECT_FALSE(caches_seen[0].has_value()) << "the first check of a run is unconditional";
    EXPECT_EQ(caches_seen[1], (live_update::FeedCache{.etag = "\"v1\"", .body = "{}"}));
}

TEST_F(LiveRuntimeTest, CheckOutcomesSetTheStatus) {
    using Kind = LiveCheckOutcome::Kind;
    struct Step {
        LiveCheckOutcome outcome;
        LivePhase state;
        // A failed check keeps the build found before: after b2 was available, the failure still
        // shows b2 next to its error. The idle, staged and cleared outcomes empty the field.
        std::optional<std::string> available;
        std::optional<std::string> error;
    };
    // One run through the outcomes; each step starts from the status the one before left.
    const std::vector<Step> steps = {
        {{Kind::available, "b2", ""}, LivePhase::available, "b2", std::nullopt},
        {{Kind::failed, "", "feed answered 503 Service Unavailable"}, LivePhase::error, "b2",
         "feed answered 503 Service Unavailable"},
        {{Kind::idle, "", ""}, LivePhase::idle, std::nullopt, std::nullopt},
        {{Kind::available, "b3", ""}, LivePhase::available, "b3", std::nullopt},
        {{Kind::staged, "b3", ""}, LivePhase::ready, std::nullopt, std::nullopt},
        {{Kind::available, "b4", ""}, LivePhase::available, "b4", std::nullopt},
        {{Kind::cleared, "", ""}, LivePhase::idle, std::nullopt, std::nullopt},
    };
    // Shared between the loop and the check by reference. The loop advances it only after
    // check_and_wait() has returned, so the check and the expectations use the same step.
    std::size_t next = 0;
    const auto live = make({.check = [&](const CheckEnvironment& environment, const std::string&, bool) {
        // The state file changes as with the real check: an install records the pending build,
        // a withdrawal drops it.
        const LiveCheckOutcome& outcome = steps[next].outcome;
        if (outcome.kind == Kind::staged) {
            // EXPECT_TRUE asks whether the result holds a value, that is whether the change went
            // through without an error, and not what the bool inside it says.
            EXPECT_TRUE(live_update::update_live_state(environment.live_root, [&](LiveState& state) {
                state.pending = outcome.build;
                return true;
            }));
        } else if (outcome.kind == Kind::cleared) {
            EXPECT_TRUE(live_update::clear_live(environment.live_root));
        }
        return outcome;
    }});
    for (; next < steps.size(); ++next) {
        SCOPED_TRACE(next);
        const LiveStatus status = live->check_and_wait(false);
        EXPECT_EQ(status.state, steps[next].state);
        EXPECT_EQ(status.available_build, steps[next].available);
        EXPECT_EQ(status.error, steps[next].error);
        // The returned status and the one stored in the runtime must be the same record.
        EXPECT_EQ(live->status(), status);
    }
}

TEST_F(LiveRuntimeTest, ThrowingCheckEndsAsAFailedCheck) {
    // The return type is spelled out because the body only throws; deduced, it would be void and
    // the lambda would not fit CheckFunction.
    const auto live = make({.check = [](const CheckEnvironment&, const std::string&, bool) -> LiveCheckOutcome {
        throw std::runtime_error("boom");
    }});
    const LiveStatus status = live->check_and_wait(true);
    EXPECT_EQ(status.state, LivePhase::error);
    // The exception's own text becomes the error, without a prefix, and the exception does not
    // reach the caller.
    EXPECT_EQ(status.error, "boom");
}

TEST_F(LiveRuntimeTest, ConcurrentChecksRunOneAfterTheOther) {
    std::mutex mutex;
    std::condition_variable entered;
    int inside = 0;
    int most_inside = 0;
    int finished = 0;
    const auto live = make({.check = [&](const CheckEnvironment&, const std::string&, bool) {
        std::unique_lock lock(mutex);
        // Counts the checks that are inside at the same moment and keeps the highest number; a
        // single overlap would raise it to 2.
        most_inside = std::max(most_inside, ++inside);
        entered.notify_all();
        // Gives an overlapping check the chance to show up.
        entered.wait_for(lock, 20ms, [&] { return inside > 1; });
        --inside;
        ++finished;
        return LiveCheckOutcome{};
    }});
    std::vector<std::thread> checkers;
    for (int i = 0; i < 6; ++i) {
        checkers.emplace_back([&] { EXPECT_EQ(live->check_and_wait(false).state, LivePhase::idle); });
    }
    for (auto& checker : checkers) {
        checker.join();
    }
    // Read without the lock, since all the threads have been joined.
    EXPECT_EQ(most_inside, 1);
    EXPECT_EQ(finished, 6) << "a waiting check runs in full afterwards";
}

TEST_F(LiveRuntimeTest, QueuedChecksReturnAtOnceAndEachRunsInFullInItsTurn) {
    std::mutex order_mutex;
    std::vector<bool> applied;  // of each check, in the order they ran
    // The first check uses this to say that it is running, and then waits on the other promise.
    // The test thus decides how long the turn is taken, without relying on sleeps.
    std::promise<void> first_entered;
    std::promise<void> release_first;
    std::shared_future<void> first_may_go = release_first.get_future().share();
    const auto live = make({.check = [&](const CheckEnvironment&, const std::string&, bool apply) {
        bool first = false;
        {
            const std::lock_guard lock(order_mutex);
            applied.push_back(apply);
            first = applied.size() == 1;
        }
        // Only the first check may do this: setting a promise a second time throws.
        if (first) {
            first_entered.set_value();
            first_may_go.wait();
        }
        // The outcome follows from the apply flag, so an answer shows which check it belongs to:
        // true gives idle, false gives available with b9.
        return LiveCheckOutcome{.kind = apply ? LiveCheckOutcome::Kind::idle : LiveCheckOutcome::Kind::available,
                                .build = apply ? "" : "b9",
                                .error = {}};
    }});

    std::mutex mutex;
    std::condition_variable answered;
    std::vector<std::string> answers;
    // Returns the callback for one check. The tag is copied into it because the parameter is gone
    // once this function returns; the rest is captured by reference and outlives the callbacks as
    // long as all three answers arrive.
    const auto record = [&](std::string tag) {
        return [&, tag](base::Result<LiveStatus> status) {
            const std::lock_guard lock(mutex);
            answers.push_back(tag + ":" + (status ? std::string(to_string(status->state)) : status.error()));
            answered.notify_all();
        };
    };
    live->schedule_check(true, record("first"));
    // Without this wait the next two checks might be scheduled before the first one runs, and they
    // would not be queued behind it.
    ASSERT_EQ(first_entered.get_future().wait_for(support::kGenerousWait),
              std::future_status::ready);
    // Behind the running check: these return at once, holding no thread while they wait.
    live->schedule_check(false, record("second"));
    live->schedule_check(true, record("third"));
    {
        const std::lock_guard lock(mutex);
        EXPECT_TRUE(answers.empty());
    }
    release_first.set_value();

    std::unique_lock lock(mutex);
    answered.wait_for(lock, support::kGenerousWait, [&] { return answers.size() == 3; });
    // A check answers after passing the lock on, so answers may cross; the checks ran in turn.
    EXPECT_THAT(answers, testing::UnorderedElementsAre("first:idle", "second:available", "third:idle"));
    // This is the only place that holds both mutexes: a check takes one and an answer takes the
    // other, so no opposite order can lead to a deadlock.
    const std::lock_guard order_lock(order_mutex);
    EXPECT_EQ(applied, (std::vector<bool>{true, false, true})) << "each waiting check runs in full, in its turn";
}

TEST_F(LiveRuntimeTest, ACheckThePoolDoesNotTakeFailsAndPassesItsTurnOn) {
    const auto refusing = support::small_runtime();
    ASSERT_NE(refusing, nullptr);
    // Shut down before it is handed over, so the pool refuses the very first task given to it.
    refusing->shutdown();
    std::atomic<int> checks{0};
    const auto live = make({.check = [&](const CheckEnvironment&, const std::string&, bool) {
                                checks.fetch_add(1);
                                return LiveCheckOutcome{};
                            },
                            .runtime = refusing.get()});

    // Set by the callback without a lock, because the answer has to come before schedule_check()
    // returns. The outer optional tells whether an answer came, the inner result whether it was a
    // failure.
    std::optional<base::Result<LiveStatus>> answer;
    live->schedule_check(true, [&](base::Result<LiveStatus> status) { answer = std::move(status); });
    ASSERT_TRUE(answer.has_value()) << "answered when the pool refused, not left open";
    ASSERT_FALSE(answer->has_value());
    EXPECT_EQ(answer->error(), "the live update check could not run: the runtime has shut down");
    EXPECT_EQ(checks.load(), 0);
    // This check does not need the pool, so it still runs. It would wait without end if the
    // refused check had kept its turn.
    EXPECT_EQ(live->check_and_wait(false).state, LivePhase::idle) << "the lock went on to the next check";
    EXPECT_EQ(checks.load(), 1);
}

// ---- The runtime as the commands and the sidecar's supervisor reach it ----

TEST_F(LiveRuntimeTest, TheCommandEntriesAndTheSupervisorActOnTheRuntimeTheyAreHanded) {
    // A program without live builds: the status is null and the page's report changes nothing.
    EXPECT_EQ(live_update_status_json(nullptr), nullptr);
    live_update_ui_ready(nullptr);

    save(make_state("b1", std::nullopt, "b1"));
    const auto live = make({.active = "b1"});
    // Carries the id of the thread the hook ran on. It can be set only once, so it also relies on
    // the hook not running twice.
    std::promise<std::thread::id> hook_thread;
    live->set_on_rollback([&] { hook_thread.set_value(std::this_thread::get_id()); });

    EXPECT_EQ(live_update_status_json(live), to_json(live->status()));
    live_update_ui_ready(live);
    EXPECT_TRUE(live->ui_ready());

    // The supervisor reports the failure and goes on; the rollback follows on another thread.
    live->sidecar_failed("b1", "sidecar exited with status 3");
    auto ran_on = hook_thread.get_future();
    ASSERT_EQ(ran_on.wait_for(support::kGenerousWait), std::future_status::ready);
    EXPECT_NE(ran_on.get(), std::this_thread::get_id());
    // The hook's signal is all that was waited for. The rollback therefore has to drop the build,
    // set the note and save the state before it calls the hook.
    EXPECT_FALSE(live->active_build().has_value());
    EXPECT_EQ(live_update_status_json(live)["note"], "live build b1 rolled back: sidecar exited with status 3");
    EXPECT_TRUE(load().is_bad("b1"));
}

}  // namespace
}  // namespace live_runtime
