/*
 * Follows the running live build to confirmation or rollback, and runs feed checks one at a time.
 * The sidecar's and the interface's readiness reports meet in maybe_confirm, which records the
 * build as confirmed and starts pruning. A sidecar failure instead goes to rollback on its own
 * thread, which takes the build out of use, marks it bad and runs the restart hook. Checks take
 * turns on check_lock_, and apply_outcome folds each result into the stored status. Status, active
 * build, hook and feed cache each have their own mutex; the readiness flags are atomic.
 */
#include "live/live_runtime.h"

#include <exception>
#include <utility>

#include "base/log.h"
#include "base/run_in_turn.h"
#include "base/runtime.h"
#include "base/thread.h"
#include "live/live_state.h"

namespace live_runtime {
namespace {

constexpr std::string_view kTarget = "live-update";

// An absent value becomes an explicit null, so its key is still present in the status object.
nlohmann::ordered_json optional_text(const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string_view to_string(LivePhase phase) {
    switch (phase) {
        case LivePhase::idle:
            return "idle";
        case LivePhase::unsupported:
            return "unsupported";
        case LivePhase::checking:
            return "checking";
        case LivePhase::downloading:
            return "downloading";
        case LivePhase::available:
            return "available";
        case LivePhase::ready:
            return "ready";
        case LivePhase::error:
            return "error";
    }
    // Reached only for a value outside the enumerators, such as one made by a cast.
    return "idle";
}

nlohmann::ordered_json to_json(const LiveStatus& status) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["state"] = to_string(status.state);
    json["enabled"] = status.enabled;
    json["nativeVersion"] = status.native_version;
    json["nativeAbi"] = status.native_abi;
    json["platform"] = status.platform;
    json["coreReady"] = status.core_ready;
    json["activeBuild"] = optional_text(status.active_build);
    json["pendingBuild"] = optional_text(status.pending_build);
    json["availableBuild"] = optional_text(status.available_build);
    json["error"] = optional_text(status.error);
    json["note"] = optional_text(status.note);
    return json;
}

// The active build, pending build and core_ready set here are only starting values:
// status_with_pending replaces all three in each snapshot it returns.
LiveStatus initial_status(const live_update::NativeInfo& native, const StatusStart& start) {
    return LiveStatus{
        .state = start.supported ? LivePhase::idle : LivePhase::unsupported,
        .enabled = start.live_updates_enabled,
        .native_version = native.version,
        .native_abi = native.abi,
        .platform = native.platform,
        .core_ready = false,
        .active_build = start.active_build,
        .pending_build = start.pending_build,
        .available_build = std::nullopt,
        .error = std::nullopt,
        .note = start.note,
    };
}

// A slot, prune or check function left empty in the options gets a working default. A null runtime
// stays null here and is resolved to base::runtime() when a check is scheduled.
LiveRuntime::LiveRuntime(LiveRuntimeOptions options)
    : root_(std::move(options.root)),
      native_(std::move(options.native)),
      pubkey_(std::move(options.pubkey)),
      ui_slot_(options.ui_slot ? std::move(options.ui_slot) : std::make_shared<live_assets::LiveUiSlot>()),
      supported_(options.supported),
      base_url_(std::move(options.base_url)),
      prune_(options.prune ? std::move(options.prune) : PruneFunction(live_update::prune)),
      check_(options.check ? std::move(options.check) : CheckFunction(live_update::check_for_update)),
      runtime_(options.runtime),
      active_(std::move(options.active)),
      current_status_(std::move(options.status)) {}

// The change runs with status_mutex_ held, so a snapshot sees an edit of several fields either
// whole or not at all.
void LiveRuntime::update_status(const std::function<void(LiveStatus&)>& change) {
    const std::lock_guard lock(status_mutex_);
    change(current_status_);
}

void LiveRuntime::set_enabled(bool enabled) {
    update_status([enabled](LiveStatus& status) { status.enabled = enabled; });
}

std::optional<std::string> LiveRuntime::active_build() const {
    const std::lock_guard lock(active_mutex_);
    if (!active_) {
        return std::nullopt;
    }
    return active_->build;
}

// All three values are taken under one lock, so they describe the same build even when a rollback
// resets active_ right after.
std::optional<ActiveSidecar> LiveRuntime::sidecar() {
    const std::lock_guard lock(active_mutex_);
    if (!active_) {
        return std::nullopt;
    }
    return ActiveSidecar{
        .build = active_->build,
        .executable = active_->dir / active_->payload.sidecar,
        .runtime_dir = active_->runtime_dir(),
    };
}

void LiveRuntime::sidecar_ready(const std::string& build) {
    // A late report from a build already rolled back must not count for what runs now. With no
    // active build the empty optional differs from every name, so the report is dropped too.
    if (active_build() != build) {
        return;
    }
    core_ready_.store(true);
    maybe_confirm();
}

void LiveRuntime::bundled_sidecar_ready() {
    // While a live build is active, the bundled sidecar's health says nothing about it. With none
    // active the flag still matters: maybe_confirm then skips confirming and goes on to pruning.
    if (active_build()) {
        return;
    }
    core_ready_.store(true);
    maybe_confirm();
}

void LiveRuntime::mark_ui_ready() {
    ui_ready_.store(true);
    maybe_confirm();
}

void LiveRuntime::sidecar_failed(std::string build, std::string reason) {
    // The supervisor may hold the sidecar's process slot, which the restart hook needs: the
    // rollback runs on a thread of its own, holding the runtime while it runs.
    auto self = weak_from_this().lock();
    // Empty when no shared_ptr owns the runtime; the detached thread below could then not keep it
    // alive.
    if (!self) {
        base::log::error(kTarget, "live build {} failed, but its runtime is not shared: no rollback", build);
        return;
    }
    auto started = base::start_thread(
        "live-rollback", [self = std::move(self), build = std::move(build), reason = std::move(reason)] {
            self->rollback(build, reason);
        });
    if (!started) {
        // Rolling back here instead could run the restart hook while the caller holds the
        // sidecar's process slot, which the hook needs: the build stays until the next launch
        // finds it unconfirmed and marks it bad.
        base::log::error(kTarget, "failed starting the rollback thread: {}", started.error());
        return;
    }
    started->detach();
}

void LiveRuntime::maybe_confirm() {
    // Whichever report comes second finds both flags set, so their order does not matter. Later
    // calls may pass as well: the checks below make a repeated confirmation or pruning start
    // harmless.
    if (!core_ready_.load() || !ui_ready_.load()) {
        return;
    }
    if (const auto build = active_build()) {
        // The build is looked at again under the state file's lock: a rollback between the
        // first look and the write has already marked it bad (or will, after this write),
        // and confirming it now would bring a failed build back.
        bool still_active = true;
        bool written = false;
        const auto saved = live_update::update_live_state(root_, [&](live_update::LiveState& state) {
            if (active_build() != build) {
                still_active = false;
                return false;
            }
            // A repeated report leaves a settled record alone. A confirmed build that still has a
            // trial noted goes on to mark_confirmed.
            if (state.is_confirmed(*build) && !state.trying) {
                return false;
            }
            state.mark_confirmed(*build);
            written = true;
            return true;
        });
        // Both readiness flags stay set, so a later report tries the save again; pruning waits
        // until then.
        if (!saved) {
            base::log::warn(kTarget, "failed saving live state: {}", saved.error());
            return;
        }
        if (!still_active) {
            return;
        }
        if (written) {
            base::log::info(kTarget, "live build {} confirmed healthy", *build);
        }
    }
    // The exchange comes last so that a runtime without support or a key never sets the mark. Of
    // two threads arriving together, only the one that reads false starts pruning.
    if (!supported_ || !pubkey_ || prune_started_.exchange(true)) {
        return;
    }
    // Captures copies instead of the runtime, so the detached thread does not depend on how long
    // the runtime lives.
    auto started = base::start_thread("live-prune", [prune = prune_, root = root_, key = *pubkey_] { prune(root, key); });
    if (!started) {
        // Nothing lost but disk space; a later report may try again.
        prune_started_.store(false);
        base::log::warn(kTarget, "failed starting the pruning thread: {}", started.error());
        return;
    }
    started->detach();
}

// Reads the state file on every call, so the pending build comes from disk and not from the
// remembered status.
LiveStatus LiveRuntime::status() const { return status_with_pending(live_update::LiveState::load(root_).pending); }

LiveStatus LiveRuntime::status_with_pending(std::optional<std::string> pending_build) const {
    LiveStatus snapshot;
    {
        // Released before active_build() takes active_mutex_, so this function never holds both.
        const std::lock_guard lock(status_mutex_);
        snapshot = current_status_;
    }
    snapshot.active_build = active_build();
    snapshot.pending_build = std::move(pending_build);
    snapshot.core_ready = core_ready_.load();
    return snapshot;
}

// Takes the build out of memory first, then records it as bad, then updates the status and runs
// the hook. Returns false and changes nothing when the build is not the active one, so a second
// failure report for the same build has no effect.
bool LiveRuntime::rollback(const std::string& build, const std::string& reason) {
    {
        const std::lock_guard lock(active_mutex_);
        if (!active_ || active_->build != build) {
            return false;
        }
        // Must come before the state file is written: maybe_confirm looks at the active build
        // again inside its own update and would confirm the failed build if it still found it
        // here.
        active_.reset();
    }
    // Reports gathered under the failed build must not vouch for what runs next, so both are
    // needed afresh, and pruning may start once more.
    core_ready_.store(false);
    ui_ready_.store(false);
    prune_started_.store(false);
    // An empty slot sends page requests back to the embedded files. LiveAssets holds the slot's
    // read lock while it reads and hashes, so this waits for requests in flight.
    ui_slot_->set(std::nullopt);

    const auto saved = live_update::update_live_state(root_, [&build](live_update::LiveState& state) {
        state.mark_bad(build);
        return true;
    });
    // A failed save does not stop the rollback: the build is already out of use in this process,
    // and the status and hook must still follow.
    if (!saved) {
        base::log::warn(kTarget, "failed saving live state: {}", saved.error());
    }

    std::string note = fmt::format("live build {} rolled back: {}", build, reason);
    // Logged before the change below moves the text into the status.
    base::log::error(kTarget, "{}", note);
    update_status([&](LiveStatus& status) {
        // A different build staged in the meantime keeps its place.
        if (status.pending_build == build) {
            status.pending_build.reset();
        }
        status.note = std::move(note);
    });

    // Comes last, so the hook finds the slot, the flags and the status already without the failed
    // build.
    run_rollback_hook();
    return true;
}

// Returns a copy, so the hook runs without hook_mutex_ held.
std::function<void()> LiveRuntime::stored_hook() const {
    const std::lock_guard lock(hook_mutex_);
    return on_rollback_;
}

// Exactly one of the rollback and the installation runs the hook: whoever finds both the hook
// stored and the pending mark set, with the mark taken by an atomic swap.
void LiveRuntime::run_rollback_hook() {
    if (const auto hook = stored_hook()) {
        hook();
        return;
    }
    // Set the mark first, then look again. If the hook is installed between the first look and
    // this store, the installer finds no mark and leaves; the second look then finds the hook and
    // runs it. Without that look the restart would be lost.
    rollback_pending_.store(true);
    const auto hook = stored_hook();
    if (!hook) {
        return;  // the installation will run it
    }
    if (rollback_pending_.exchange(false)) {
        hook();
    }
}

void LiveRuntime::set_on_rollback(std::function<void()> hook) {
    if (!hook) {
        return;
    }
    {
        const std::lock_guard lock(hook_mutex_);
        // The first hook stays; a later one is dropped without looking at the pending mark.
        if (on_rollback_) {
            return;
        }
        on_rollback_ = std::move(hook);
    }
    // The hook is stored before the mark is read, mirroring run_rollback_hook, so at least one
    // side sees the other's write. A rollback that came earlier has its hook run here, on the
    // installing thread.
    if (rollback_pending_.exchange(false)) {
        if (const auto stored = stored_hook()) {
            stored();
        }
    }
}

void LiveRuntime::apply_outcome(const live_update::LiveCheckOutcome& outcome) {
    using Kind = live_update::LiveCheckOutcome::Kind;
    if (outcome.kind == Kind::failed) {
        base::log::warn(kTarget, "live update check failed: {}", outcome.error);
    }
    // run_one_check cleared the error when the check began, so only a failure sets one. A failure
    // leaves the available and pending builds as they were, and an available build leaves the
    // pending one.
    update_status([&outcome](LiveStatus& status) {
        switch (outcome.kind) {
            case Kind::idle:
                status.state = LivePhase::idle;
                status.available_build.reset();
                break;
            case Kind::cleared:
                status.state = LivePhase::idle;
                status.available_build.reset();
                status.pending_build.reset();
                break;
            case Kind::available:
                status.state = LivePhase::available;
                status.available_build = outcome.build;
                break;
            case Kind::staged:
                status.state = LivePhase::ready;
                status.available_build.reset();
                status.pending_build = outcome.build;
                break;
            case Kind::failed:
                status.state = LivePhase::error;
                status.error = outcome.error;
                break;
        }
    });
}

// Both callers hold the turn of check_lock_ around this; the single read of the state file relies
// on it.
LiveStatus LiveRuntime::run_one_check(bool apply) {
    using Kind = live_update::LiveCheckOutcome::Kind;
    // Read only once the turn has come, so a build staged by the check before this one is seen.
    live_update::LiveState state = live_update::LiveState::load(root_);
    // No manifest can be verified without a key, so this leaves before the phase changes to
    // checking.
    if (!pubkey_) {
        return status_with_pending(std::move(state.pending));
    }
    update_status([](LiveStatus& status) {
        status.state = LivePhase::checking;
        status.error.reset();
    });
    // The callbacks capture this and the environment lives in this frame, so the check must be
    // done with them when it returns.
    const live_update::CheckEnvironment environment{
        .live_root = root_,
        .native = native_,
        .base_url = base_url_,
        .active_build = active_build(),
        .state = state,
        .load_cache =
            [this] {
                const std::lock_guard lock(feed_cache_mutex_);
                return feed_cache_;
            },
        .store_cache =
            [this](std::optional<live_update::FeedCache> cache) {
                // An empty value clears the cache, which makes the next check unconditional.
                const std::lock_guard lock(feed_cache_mutex_);
                feed_cache_ = std::move(cache);
            },
        .mark_downloading = [this] { update_status([](LiveStatus& status) { status.state = LivePhase::downloading; }); },
    };
    // A check that throws must still end as a failed check, or the status would stay
    // "checking" for good.
    live_update::LiveCheckOutcome outcome;
    try {
        outcome = check_(environment, *pubkey_, apply);
    } catch (const std::exception& error) {
        outcome = {.kind = Kind::failed, .build = {}, .error = error.what()};
    } catch (...) {
        outcome = {.kind = Kind::failed, .build = {}, .error = "the check failed unexpectedly"};
    }
    apply_outcome(outcome);
    // Only an install or a withdrawal changes the pending build, and checks run one at a time:
    // the state read at the start, with the outcome, is the state now.
    if (outcome.kind == Kind::staged) {
        state.pending = outcome.build;
    } else if (outcome.kind == Kind::cleared) {
        state.pending.reset();
    }
    return status_with_pending(std::move(state.pending));
}

// Blocks the calling thread, first for its turn and then for the whole check. An unsupported
// runtime answers at once, without queueing.
LiveStatus LiveRuntime::check_and_wait(bool apply) {
    if (!supported_) {
        return status();
    }
    const auto turn = check_lock_.lock();
    return run_one_check(apply);
}

void LiveRuntime::schedule_check(bool apply, CheckDone done) {
    schedule_check([apply] { return apply; }, std::move(done));
}

// The choice is asked for when the turn comes, not when the check is queued, so a setting changed
// during the wait counts.
void LiveRuntime::schedule_check(std::function<bool()> apply, CheckDone done) {
    if (!supported_) {
        // Answers on the calling thread, before this function returns.
        done(status());
        return;
    }
    // The queued job owns the runtime through shared_from_this, which throws unless a shared_ptr
    // already holds it.
    base::run_in_turn<LiveStatus>(
        check_lock_, runtime_ != nullptr ? *runtime_ : base::runtime(),
        [self = shared_from_this(), apply = std::move(apply)] { return self->run_one_check(apply()); },
        [done = std::move(done)](base::Result<LiveStatus> status) mutable {
            // A check that merely failed arrives as a status in the error phase; this branch is
            // for a job that gave no status at all.
            if (!status) {
                auto message = fmt::format("the live update check could not run: {}", status.error());
                base::log::warn(kTarget, "{}", message);
                status = base::fail(std::move(message));
            }
            done(std::move(status));
        });
}

nlohmann::ordered_json live_update_status_json(const std::shared_ptr<LiveRuntime>& runtime) {
    if (runtime) {
        return to_json(runtime->status());
    }
    return nullptr;
}

void live_update_ui_ready(const std::shared_ptr<LiveRuntime>& runtime) {
    if (runtime) {
        runtime->mark_ui_ready();
    }
}

void request_check_now(const std::shared_ptr<LiveRuntime>& runtime, const CheckNowInputs& inputs,
                       CheckNowDone done) {
    if (!runtime) {
        done(nlohmann::ordered_json(nullptr));
        return;
    }
    // Shared because the refusal branch needs the callback too: moved into the job, it would be
    // gone when the pool refuses that job.
    const auto answer = std::make_shared<CheckNowDone>(std::move(done));
    // Without a check to run, the status alone, read from the state file on the pool.
    if (!runtime->supported() || (inputs.native_update_in_flight && inputs.native_update_in_flight())) {
        const auto refusal =
            base::runtime().spawn_blocking([runtime, answer] { (*answer)(to_json(runtime->status())); }).refusal();
        if (refusal) {
            (*answer)(base::fail(*refusal));
        }
        return;
    }
    runtime->schedule_check(
        [install = inputs.install, enabled = inputs.live_updates_enabled] { return install || (enabled && enabled()); },
        [answer](base::Result<LiveStatus> status) {
            if (!status) {
                (*answer)(base::fail(std::move(status.error())));
                return;
            }
            (*answer)(to_json(*status));
        });
}

}  // namespace live_runtime
