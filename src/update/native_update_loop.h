#pragma once
// The native update loop: checks about ten seconds after launch and then roughly every ten
// minutes for the life of the process. It honours the user's `autoUpdate` choice except for
// a forced version offered to an older installation, which is installed anyway; once such a
// version was met, every later cycle installs whatever newer version the feed offers.

#include <chrono>
#include <functional>

#include "update/check_and_install.h"
#include "update/update_state.h"

namespace update {

struct NativeLoopHooks {
    // The update settings' `autoUpdate`, read afresh at every cycle.
    std::function<bool()> auto_update;
    // Waits this long; false ends the loop. Empty: the real clock, ended by the runtime's stop.
    std::function<bool(std::chrono::nanoseconds)> sleep;
    // A uniform value in [0, 1) for spreading the cycles; empty: base::random_unit.
    std::function<double()> random_unit;
};

inline constexpr std::chrono::seconds native_first_delay{10};
inline constexpr std::chrono::seconds native_check_period{600};

// Runs until `sleep` says to end (the program's never does). Each cycle: with `autoUpdate` on,
// or a forced version recorded, a full check and install; otherwise a silent probe of the feed
// which, when it finds a forced version, goes straight on to the full run without waiting.
void run_update_loop(UpdateState& state, const UpdateRun& run, const NativeLoopHooks& hooks);

}  // namespace update
