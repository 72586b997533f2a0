// The live update loop's timing and gates, run against a recording sleep instead of the clock.

#include "live/live_update_loop.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace live_update {
namespace {

using namespace std::chrono_literals;

// Records every wait and every check in one timeline, and ends the loop after `waits` sleeps.
struct LoopRecorder {
    std::vector<std::string> timeline;
    std::vector<std::chrono::nanoseconds> sleeps;
    // Counts all sleeps, including the one that ends the loop: with 6, the sleep hook returns true
    // five times and false on the sixth call, which leaves room for five passes.
    std::size_t waits = 6;
    bool in_flight = false;
    std::vector<bool> live_updates = {true};  // one per pass, the last repeats
    std::size_t passes = 0;

    // The hooks capture `this`, so the recorder must outlive the loop and stay in place while they
    // are in use. Without a runtime, `check_and_wait` is left unset.
    LoopHooks hooks(bool with_runtime = true) {
        LoopHooks h;
        if (with_runtime) {
            h.check_and_wait = [this](bool apply) { timeline.push_back(apply ? "check apply" : "check look"); };
        }
        h.native_update_in_flight = [this] { return in_flight; };
        h.live_updates_enabled = [this] {
            // The index stops at the last entry, so the vector must not be empty. `passes` counts
            // reads of the setting, not turns of the loop, which lets a test show that a pass
            // ended before reading it.
            const bool value = live_updates[std::min(passes, live_updates.size() - 1)];
            ++passes;
            return value;
        };
        h.sleep = [this](std::chrono::nanoseconds duration) {
            sleeps.push_back(duration);
            timeline.push_back("sleep");
            return sleeps.size() < waits;
        };
        return h;
    }
};

TEST(LiveUpdateLoop, WaitsFortyFiveSecondsThenChecksBetweenJitteredPeriods) {
    LoopRecorder recorder;
    recorder.waits = 40;
    run_live_update_loop(recorder.hooks());

    ASSERT_EQ(recorder.sleeps.size(), 40u);
    EXPECT_EQ(recorder.sleeps.front(), 45s);
    EXPECT_EQ(recorder.timeline[0], "sleep") << "nothing is checked before the first wait";
    bool periods_vary = false;
    // Starts at 1 because index 0 holds the fixed first delay. The bounds are ten minutes less and
    // plus 20 percent.
    for (std::size_t i = 1; i < recorder.sleeps.size(); ++i) {
        EXPECT_GE(recorder.sleeps[i], 480s);
        EXPECT_LE(recorder.sleeps[i], 720s);
        periods_vary = periods_vary || recorder.sleeps[i] != recorder.sleeps[1];
    }
    EXPECT_TRUE(periods_vary) << "a fresh random factor every period";
    // Every pass checks once, between two waits.
    for (std::size_t i = 1; i + 1 < recorder.timeline.size(); i += 2) {
        EXPECT_EQ(recorder.timeline[i], "check apply");
        EXPECT_EQ(recorder.timeline[i + 1], "sleep");
    }
}

TEST(LiveUpdateLoop, TheRandomFactorSetsThePeriod) {
    for (const auto& [r, period] : std::vector<std::pair<double, std::chrono::nanoseconds>>{
             {0.0, 480s}, {0.5, 600s}, {1.0, 720s}}) {
        LoopRecorder recorder;
        // Two sleeps are enough: the start delay, then the period at index 1. The rows lie on 480
        // s + r * 240 s, so r = 0.5 gives 600 s.
        recorder.waits = 2;
        auto hooks = recorder.hooks();
        // The init capture copies the structured binding into an ordinary variable, as not every
        // language standard lets a lambda capture a binding directly.
        hooks.random_unit = [r = r] { return r; };
        run_live_update_loop(hooks);
        EXPECT_EQ(recorder.sleeps.at(1), period) << r;
    }
}

TEST(LiveUpdateLoop, ApplyFollowsTheSettingAtEachPass) {
    LoopRecorder recorder;
    // Four sleeps enclose three passes, one for each value below.
    recorder.waits = 4;
    recorder.live_updates = {false, true, false};
    run_live_update_loop(recorder.hooks());
    EXPECT_EQ(recorder.timeline, (std::vector<std::string>{"sleep", "check look", "sleep", "check apply", "sleep",
                                                           "check look", "sleep"}));
}

TEST(LiveUpdateLoop, PassesDoNothingWithoutARuntimeOrDuringANativeUpdate) {
    LoopRecorder in_flight;
    in_flight.in_flight = true;
    run_live_update_loop(in_flight.hooks());
    EXPECT_EQ(in_flight.timeline, std::vector<std::string>(6, "sleep"));
    EXPECT_EQ(in_flight.passes, 0u) << "the settings are not even read";

    LoopRecorder no_runtime;
    run_live_update_loop(no_runtime.hooks(false));
    EXPECT_EQ(no_runtime.timeline, std::vector<std::string>(6, "sleep"));
}

TEST(LiveUpdateLoop, EndsWhenTheFirstWaitIsCutShort) {
    LoopRecorder recorder;
    recorder.waits = 1;
    run_live_update_loop(recorder.hooks());
    EXPECT_EQ(recorder.timeline, std::vector<std::string>{"sleep"});
}

}  // namespace
}  // namespace live_update
