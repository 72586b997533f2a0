#include "update/native_update_loop.h"

#include "base/jitter.h"
#include "base/log.h"
#include "base/runtime.h"

namespace update {
namespace {

void run_cycle(UpdateState& state, const UpdateRun& run, const NativeLoopHooks& hooks) {
    // A forced version found by the probe sends the cycle back to the settings at once, where
    // the recorded forced version now asks for the full run.
    for (;;) {
        const bool auto_update = hooks.auto_update ? hooks.auto_update() : true;
        if (auto_update || state.forced_version()) {
            check_and_install_update(state, run);
            return;
        }
        const auto forced = probe_forced_update(state, run);
        if (!forced) {
            return;
        }
        base::log::info("updater", "forced update to {}; overriding auto-update opt-out", *forced);
    }
}

}  // namespace

void run_update_loop(UpdateState& state, const UpdateRun& run, const NativeLoopHooks& hooks) {
    if (!base::loop_sleep(hooks.sleep, native_first_delay)) {
        return;
    }
    for (;;) {
        run_cycle(state, run, hooks);
        const double r = hooks.random_unit ? hooks.random_unit() : base::random_unit();
        if (!base::loop_sleep(hooks.sleep, base::jittered(native_check_period, r))) {
            return;
        }
    }
}

}  // namespace update
