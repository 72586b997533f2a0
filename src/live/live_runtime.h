#pragma once
// The owner of everything about live builds while the program runs (one per program): the build
// chosen at launch, the status the page reads, the two readiness reports that confirm a build
// healthy, the rollback of a failing build with the hook that restarts both halves, and what
// the live feed check keeps between runs (its one-at-a-time lock and its answer cache).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/async_mutex.h"
#include "base/result.h"
#include "build_settings.h"
#include "live/compatibility.h"
#include "live/live_check.h"
#include "live/live_ui.h"
#include "live/prune.h"
#include "live/selection.h"

namespace base {
class Runtime;
}

namespace live_runtime {

// The sidecar of the active live build, as the sidecar's supervisor launches it.
struct ActiveSidecar {
    std::string build;                                // handed over as KESTROVA_LIVE_BUILD
    std::filesystem::path executable;                 // not checked for existence here
    std::optional<std::filesystem::path> runtime_dir; // handed over as KESTROVA_RUNTIME_DIR
};

// What the page is told about live builds.
enum class LivePhase { idle, unsupported, checking, downloading, available, ready, error };

// The phase as the page reads it: "idle", "unsupported", "checking", …
std::string_view to_string(LivePhase phase);

struct LiveStatus {
    LivePhase state = LivePhase::idle;
    bool enabled = true;  // the liveUpdates setting as last known
    std::string native_version;
    std::uint32_t native_abi = 0;
    std::string platform;
    bool core_ready = false;
    std::optional<std::string> active_build{};
    std::optional<std::string> pending_build{};
    std::optional<std::string> available_build{};  // found by the last check and not installed
    std::optional<std::string> error{};            // of the last failed check
    std::optional<std::string> note{};             // why the bundle runs, or the last rollback

    friend bool operator==(const LiveStatus&, const LiveStatus&) = default;
};

// The eleven keys in their fixed order; absent values are written as null.
nlohmann::ordered_json to_json(const LiveStatus& status);

// What the status starts from at setup.
struct StatusStart {
    bool supported = false;                    // live builds are in use this run
    bool live_updates_enabled = true;          // the liveUpdates setting
    std::optional<std::string> active_build{};   // the build chosen at launch
    std::optional<std::string> pending_build{};  // the state file's pending build
    std::optional<std::string> note{};           // why the launch fell back to the bundle
};

// "idle" when supported, else "unsupported", with the application's version, platform and ABI.
LiveStatus initial_status(const live_update::NativeInfo& native, const StatusStart& start);

using PruneFunction = std::function<void(const std::filesystem::path& live_root, std::string_view pubkey)>;
using CheckFunction = std::function<live_update::LiveCheckOutcome(const live_update::CheckEnvironment& environment,
                                                                 const std::string& pubkey, bool apply)>;

struct LiveRuntimeOptions {
    std::filesystem::path root;  // the live root
    live_update::NativeInfo native;
    std::optional<std::string> pubkey;  // the updater public key text
    std::optional<live_update::ActiveLive> active;
    // The slot the asset provider reads; a private empty one when not given.
    std::shared_ptr<live_assets::LiveUiSlot> ui_slot;
    bool supported = false;
    LiveStatus status;
    std::string base_url{build_settings::release_base_url};  // the release service
    // Seams for tests; the real pruning and feed check by default.
    PruneFunction prune = live_update::prune;
    CheckFunction check = live_update::check_for_update;
    // Where scheduled checks run (schedule_check): its blocking pool; the process-wide
    // runtime's when null.
    base::Runtime* runtime = nullptr;
};

// Thread-safe throughout. Lock discipline: the `active` and status locks are never held
// together, nor while the state file's lock is taken, except that confirmation reads the
// active build while holding the state file's lock (state lock, then `active`); a rollback
// takes `active` and releases it before it takes the state file's lock, so the order is
// never reversed. No runtime lock is held while the rollback hook runs or while a check waits
// on the network.
class LiveRuntime final : public std::enable_shared_from_this<LiveRuntime> {
public:
    explicit LiveRuntime(LiveRuntimeOptions options);

    const std::filesystem::path& root() const { return root_; }
    const live_update::NativeInfo& native() const { return native_; }
    const std::optional<std::string>& pubkey() const { return pubkey_; }
    const std::shared_ptr<live_assets::LiveUiSlot>& ui_slot() const { return ui_slot_; }
    bool supported() const { return supported_; }

    // The liveUpdates setting changed.
    void set_enabled(bool enabled);

    // The id of the live build in use; none while the bundle runs.
    std::optional<std::string> active_build() const;

    // The active build's sidecar; none while the bundle runs.
    std::optional<ActiveSidecar> sidecar();

    // Readiness reports: the sidecar of `build`, the bundle's sidecar, the page. Each may
    // confirm the active build and start pruning; repeated reports are harmless.
    void sidecar_ready(const std::string& build);
    void bundled_sidecar_ready();
    void mark_ui_ready();
    bool ui_ready() const { return ui_ready_.load(); }
    bool core_ready() const { return core_ready_.load(); }

    // Starts a rollback of `build` on a thread of its own and returns at once, so that a
    // caller holding the sidecar's process slot never waits for the restart hook. Needs the
    // runtime to be owned by a shared_ptr.
    void sidecar_failed(std::string build, std::string reason);

    // Once both halves are ready: marks the active build confirmed (unless it already is) and
    // starts pruning once.
    void maybe_confirm();

    // The status with the active build, the state file's pending build and the core flag of
    // this moment.
    LiveStatus status() const;

    // Rolls `build` back when it is the active one: drops it, stops serving its interface,
    // marks it bad and runs the restart hook. False, with nothing changed, otherwise.
    bool rollback(const std::string& build, const std::string& reason);

    // Keeps the first hook; runs it here when a rollback happened before it was installed.
    void set_on_rollback(std::function<void()> hook);

    // One live feed check, one at a time; the status after it. Blocks its thread while an
    // earlier check runs, and for the whole check: call it from a thread of the blocking pool
    // (the update loop's), which also runs the install.
    LiveStatus check_and_wait(bool apply);

    // What a scheduled check hands its caller: the status after the check, or why it could not
    // run (the pool took no more work).
    using CheckDone = std::move_only_function<void(base::Result<LiveStatus>)>;

    // The same check for callers that must not hold a thread while they wait for their turn
    // (the page's check command, which the page may repeat during a long download): returns
    // at once, queues behind the checks asked for before it, and runs on the blocking pool
    // when its turn comes; `done` is called there, once. Without live builds `done` is called
    // here, at once, with the status. Needs the runtime to be owned by a shared_ptr.
    void schedule_check(bool apply, CheckDone done);
    // The same, with the choice to install asked in the check's turn, on the blocking pool (it
    // may read the settings file).
    void schedule_check(std::function<bool()> apply, CheckDone done);

private:
    std::function<void()> stored_hook() const;
    void run_rollback_hook();
    void update_status(const std::function<void(LiveStatus&)>& change);
    void apply_outcome(const live_update::LiveCheckOutcome& outcome);
    // The status with the given pending build, and the active build and core flag of this moment.
    LiveStatus status_with_pending(std::optional<std::string> pending_build) const;
    // One check, run while holding the check turn: reads the state file once, runs the check
    // with it and sets the status from the outcome.
    LiveStatus run_one_check(bool apply);

    const std::filesystem::path root_;
    const live_update::NativeInfo native_;
    const std::optional<std::string> pubkey_;
    const std::shared_ptr<live_assets::LiveUiSlot> ui_slot_;
    const bool supported_;
    const std::string base_url_;
    const PruneFunction prune_;
    const CheckFunction check_;
    base::Runtime* const runtime_;

    mutable std::mutex active_mutex_;
    std::optional<live_update::ActiveLive> active_;

    mutable std::mutex status_mutex_;
    LiveStatus current_status_;

    base::AsyncMutex check_lock_;

    mutable std::mutex feed_cache_mutex_;
    std::optional<live_update::FeedCache> feed_cache_;

    mutable std::mutex hook_mutex_;
    std::function<void()> on_rollback_;

    std::atomic<bool> core_ready_{false};
    std::atomic<bool> ui_ready_{false};
    std::atomic<bool> prune_started_{false};
    std::atomic<bool> rollback_pending_{false};
};

// The live_update_status command: the status, or null when the program runs without one.
nlohmann::ordered_json live_update_status_json(const std::shared_ptr<LiveRuntime>& runtime);

// The live_update_ui_ready command: the page loaded.
void live_update_ui_ready(const std::shared_ptr<LiveRuntime>& runtime);

struct CheckNowInputs {
    bool install = false;                         // the page asked for the build to be installed
    std::function<bool()> live_updates_enabled;   // the liveUpdates setting as saved now
    std::function<bool()> native_update_in_flight;
};

using CheckNowDone = std::move_only_function<void(base::Result<nlohmann::ordered_json>)>;

// The live_update_check_now command: null without a runtime; the status as it is while a
// native update runs; otherwise a check scheduled behind those asked for before it, installing
// what it finds when the page asked for it or live updates are on. `done` gets the status.
// Called on the main thread: what reads a file (the status, the setting, the check) runs in one
// hop onto the blocking pool, where `done` is called.
void request_check_now(const std::shared_ptr<LiveRuntime>& runtime, const CheckNowInputs& inputs,
                       CheckNowDone done);

}  // namespace live_runtime
