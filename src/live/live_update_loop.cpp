#include "live/live_update_loop.h"

#include "base/jitter.h"
#include "base/runtime.h"

namespace live_update {
namespace {

void run_pass(const LoopHooks& hooks) {
    if (!hooks.check_and_wait) {
        return;
    }
    if (hooks.native_update_in_flight && hooks.native_update_in_flight()) {
        return;
    }
    const bool apply = hooks.live_updates_enabled ? hooks.live_updates_enabled() : true;
    // The check records its own failures in the live status and the log.
    hooks.check_and_wait(apply);
}

}  // namespace

void run_live_update_loop(const LoopHooks& hooks) {
    if (!base::loop_sleep(hooks.sleep, live_first_delay)) {
        return;
    }
    for (;;) {
        run_pass(hooks);
        // A fresh factor every time, so installations drift apart instead of calling together.
        const double r = hooks.random_unit ? hooks.random_unit() : base::random_unit();
        if (!base::loop_sleep(hooks.sleep, base::jittered(live_check_period, r))) {
            return;
        }
    }
}

}  // namespace live_update
