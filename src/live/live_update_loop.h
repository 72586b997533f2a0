#pragma once
// The live update loop: asks the live feed about a minute after launch and then roughly every
// ten minutes for the life of the process, standing aside while a native update is on its way.

#include <chrono>
#include <functional>

namespace live_update {

struct LoopHooks {
    // Runs one check of the live runtime with `apply` and waits for it; empty when there is
    // no live runtime, which skips every pass.
    std::function<void(bool apply)> check_and_wait;
    // True while a native update downloads or waits for a restart.
    std::function<bool()> native_update_in_flight;
    // The update settings' `liveUpdates`, read afresh at every pass.
    std::function<bool()> live_updates_enabled;
    // Waits this long; false ends the loop. Empty: the real clock, ended by the runtime's stop.
    std::function<bool(std::chrono::nanoseconds)> sleep;
    // A uniform value in [0, 1) for spreading the passes; empty: base::random_unit.
    std::function<double()> random_unit;
};

inline constexpr std::chrono::seconds live_first_delay{45};
inline constexpr std::chrono::seconds live_check_period{600};

// Runs until `sleep` says to end (the program's never does).
void run_live_update_loop(const LoopHooks& hooks);

}  // namespace live_update
