/*
 * Runs an update from the feed check to the installed version, reporting each outcome through the
 * run's status callback instead of a return value. The blocking entry and the queued one both lead
 * to the same routine, which relies on the check lock being held for its whole length: it reads
 * the waiting version once and bases its later statuses on it. The page's command wraps the queued
 * entry and turns the final state into JSON. The probe for forced versions only asks the feed and
 * installs nothing.
 */
#include "update/check_and_install.h"

#include <utility>

#include "base/log.h"
#include "base/run_in_turn.h"
#include "update/version_rules.h"

namespace update {
namespace {

constexpr std::string_view kLogTarget = "updater";

void record_if_forced(UpdateState& state, const UpdateRun& run, const std::string& offered) {
    if (is_forced_update(run.running_version, offered)) {
        state.set_forced_version(offered);
    }
}

// The run proper, while holding the check lock.
void run_holding_lock(UpdateState& state, const UpdateRun& run) {
    // Read before any status changes. While a version waits, "checking" and "idle" are left out,
    // so a check that finds nothing new does not replace "ready".
    const std::optional<std::string> waiting = state.ready_version();
    if (!waiting) {
        run.set_status(UpdatePhase::checking, std::nullopt, std::nullopt);
    }

    auto updater = run.make_updater();
    if (!updater) {
        // Over a waiting update the status setter keeps "ready" and logs the failure.
        run.set_status(UpdatePhase::error, std::nullopt, updater.error());
        return;
    }

    auto offer = (*updater)->check();
    if (!offer) {
        base::log::warn(kLogTarget, "update check failed: {}", offer.error());
        if (!waiting) {
            run.set_status(UpdatePhase::error, std::nullopt, offer.error());
        }
        return;
    }
    if (!*offer) {
        if (!waiting) {
            run.set_status(UpdatePhase::idle, std::nullopt, std::nullopt);
        }
        return;
    }
    const NativeOffer& offered = **offer;
    // Compares with the installed version that waits, not with the running one: the running
    // program is still the old version, so the feed goes on offering the update until the restart.
    if (waiting && offered.version == *waiting) {
        return;
    }

    record_if_forced(state, run, offered.version);
    run.set_status(UpdatePhase::downloading, offered.version, std::nullopt);
    const auto installed = (*updater)->download_and_install(
        offered, [&state](std::uint64_t chunk_length, std::optional<std::uint64_t> content_length) {
            state.add_progress(chunk_length, content_length);
        });
    if (!installed) {
        if (waiting) {
            // A failed install leaves the installation as it was: the update installed before
            // is still there and still starts at the next launch.
            base::log::warn(kLogTarget, "update to {} failed; {} still waits for a restart: {}", offered.version,
                            *waiting, installed.error());
            // Undoes the "downloading" status set above: with 1.2.0 waiting and 1.3.0 failing, the
            // status goes back to ready with 1.2.0, without an error.
            run.set_status(UpdatePhase::ready, *waiting, std::nullopt);
            return;
        }
        run.set_status(UpdatePhase::error, offered.version, installed.error());
        return;
    }

    if (run.notify_ready) {
        run.notify_ready(offered.version);
    }
    run.set_status(UpdatePhase::ready, offered.version, std::nullopt);
}

}  // namespace

void check_and_install_update(UpdateState& state, const UpdateRun& run) {
    // The lock needs this named variable; a discarded temporary would release it before the run
    // begins.
    const auto held = state.check_lock().lock();
    run_holding_lock(state, run);
}

void check_and_install_later(std::shared_ptr<UpdateState> state, UpdateRun run, base::Runtime& runtime,
                             std::move_only_function<void(base::Status)> done) {
    // Taken before `state` is moved into the closure below: arguments are evaluated in no fixed
    // order, so `state->check_lock()` in the call could meet an emptied pointer.
    UpdateState& lock_owner = *state;
    base::run_in_turn<void>(
        lock_owner.check_lock(), runtime,
        [state = std::move(state), run = std::move(run)] { run_holding_lock(*state, run); },
        [done = std::move(done)](base::Status ran) mutable {
            if (!ran) {
                ran = base::fail("the update check could not run: " + ran.error());
                base::log::warn(kLogTarget, "{}", ran.error());
            }
            done(std::move(ran));
        });
}

void check_for_update_now(std::shared_ptr<UpdateState> state, UpdateRun run, base::Runtime& runtime,
                          std::move_only_function<void(base::Result<nlohmann::ordered_json>)> done) {
    // A second owner, because `state` itself moves into the callback within the same call.
    auto held = state;
    check_and_install_later(std::move(held), std::move(run), runtime,
                            [state = std::move(state), done = std::move(done)](base::Status ran) mutable {
                                if (!ran) {
                                    done(base::fail(std::move(ran.error())));
                                    return;
                                }
                                // A failed check or install also arrives here, as a snapshot with
                                // its error status; only a run that could not take place gives
                                // `done` a failure.
                                done(to_json(state->snapshot()));
                            });
}

std::optional<std::string> probe_forced_update(UpdateState& state, const UpdateRun& run) {
    auto updater = run.make_updater();
    if (!updater) {
        return std::nullopt;
    }
    auto offer = (*updater)->check();
    // The order matters: the offer may be read only once the check succeeded and returned one.
    if (!offer || !*offer || !is_forced_update(run.running_version, (*offer)->version)) {
        return std::nullopt;
    }
    state.set_forced_version((*offer)->version);
    return (*offer)->version;
}

bool start_check_on_focus(UpdateState& state, const std::function<bool()>& auto_update,
                          const std::function<void()>& start_run) {
    if (!state.should_check_on_focus() || !auto_update()) {
        return false;
    }
    start_run();
    return true;
}

}  // namespace update
