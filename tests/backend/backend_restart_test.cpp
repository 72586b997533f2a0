/*
 * Drives the restart policy of the backend through scripted histories and checks what it then
 * answers. A history is a list of steps, each an operation with an instant; the table test replays
 * it on a fresh policy with apply(), then compares the failure count, the retry instant and the
 * healthy mark, and asks check() for its verdict. Time is passed in as a value, so nothing here
 * sleeps, and waits of hours cost nothing. A last test walks the back-off with a moving clock
 * instead of a table row.
 */
#include "backend/backend_restart.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace {

using backend::BackendRestart;
using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

// Instants are written as offsets from this one; negative offsets are "earlier than the
// stored instant" readings.
const BackendRestart::Instant kT0 = BackendRestart::Instant{} + std::chrono::hours(1);

// Turns an offset into the instant the policy is given: at(-5000ms) lies five seconds before kT0.
// Table rows hold offsets, and both the steps and the expected instants pass through here, so they
// share one origin.
BackendRestart::Instant at(Ms offset) { return kT0 + offset; }

// The case table copies this text while it is being built at program start. Objects in one source
// file are initialised from top to bottom, so this has to stay above kRestartCases.
const std::string kPaused =
    "The desktop backend keeps failing. Automatic restarts are paused. Open Diagnostics, then restart "
    "Kestrova to try again.";

// Takes whole seconds, already rounded up by the author of a row: with 800 ms left the expected
// text says 1, with 1999 ms left it says 2.
std::string retrying_in(int seconds) {
    return "The desktop backend could not start. Retrying in " + std::to_string(seconds) +
           "s. Open Diagnostics for details.";
}

// One value for each call that changes the policy; check() is absent because the test makes that
// call itself, after the history.
enum class Op { failed, ready, reset_if_stable, output_ended, ease_after_kill };

// One recorded call. For ease_after_kill the instant is not used, since that call takes no time,
// so it keeps its default of zero.
struct Step {
    Op op;
    Ms when{0};
};

// These short builders keep the rows readable; each only records a step, and nothing reaches a
// policy until apply() runs it.
Step failed(Ms when) { return {Op::failed, when}; }
Step ready(Ms when) { return {Op::ready, when}; }
Step reset(Ms when) { return {Op::reset_if_stable, when}; }
Step ended(Ms when) { return {Op::output_ended, when}; }
Step ease() { return {Op::ease_after_kill}; }

// Several failures at the very same instant. The wait depends on how many there were and runs from
// the latest one, so four failures at 0 ms give a retry instant of 16,000 ms.
std::vector<Step> failures_at(Ms when, int count) { return std::vector<Step>(static_cast<std::size_t>(count), failed(when)); }

// Joins two parts of a history in the order they are replayed. The left side is taken by value, so
// it can be extended and returned without touching the caller's vector.
std::vector<Step> operator+(std::vector<Step> first, const std::vector<Step>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Translates a step into the real call, shifting its offset to an instant on the way. A new value
// of Op needs a case here, otherwise its steps would silently do nothing.
void apply(BackendRestart& policy, const Step& step) {
    switch (step.op) {
        case Op::failed: policy.failed(at(step.when)); break;
        case Op::ready: policy.mark_ready(at(step.when)); break;
        case Op::reset_if_stable: policy.reset_if_stable(at(step.when)); break;
        case Op::output_ended: policy.output_ended(at(step.when)); break;
        case Op::ease_after_kill: policy.ease_after_kill(); break;
    }
}

// One row: the history to replay, the instant of the question and everything the policy must show
// afterwards. The instants are offsets from kT0, and an empty optional is itself an expectation:
// no retry instant, or no healthy mark.
struct RestartCase {
    const char* name;
    std::vector<Step> history;
    Ms now;
    std::optional<std::string> refusal;  // none: a start is allowed at `now`
    std::uint64_t failures;
    std::optional<Ms> retry_at;
    std::optional<Ms> healthy_since;
};

class BackendRestartTable : public ::testing::TestWithParam<RestartCase> {};

// Replays the row, checks the state, asks for the verdict and checks the state again, so a check()
// that altered the policy would be noticed.
TEST_P(BackendRestartTable, HistoryDecidesWhetherAStartIsAllowedNow) {
    const RestartCase& c = GetParam();
    BackendRestart policy;
    for (const Step& step : c.history) {
        apply(policy, step);
    }

    // Offsets become instants only where the row has one; an empty optional has to stay empty and
    // must not turn into kT0.
    const auto expect_state = [&] {
        EXPECT_EQ(policy.failures(), c.failures);
        EXPECT_EQ(policy.retry_at(), c.retry_at ? std::optional(at(*c.retry_at)) : std::nullopt);
        EXPECT_EQ(policy.healthy_since(), c.healthy_since ? std::optional(at(*c.healthy_since)) : std::nullopt);
    };
    expect_state();

    // Asking twice gives the same answer and leaves the history as it was.
    for (int round = 0; round < 2; ++round) {
        const base::Status verdict = policy.check(at(c.now));
        // The assertion stops the test when a start is allowed against expectation, because
        // error() on the next line may only be read from a refusal.
        if (c.refusal) {
            ASSERT_FALSE(verdict.has_value()) << "round " << round;
            EXPECT_EQ(verdict.error(), *c.refusal) << "round " << round;
        } else {
            EXPECT_TRUE(verdict.has_value()) << "round " << round << ": " << verdict.error();
        }
    }
    expect_state();
}

// A row reads: name, history, instant of the question, refusal, failures, retry instant, healthy
// mark. For example, failing at -50,000 ms as the third failure means a wait of 8 s, hence a retry
// instant of -42,000 ms; and a failure at 10,000 ms, asked about at -5000 ms, has its retry at
// 12,000 ms, so 17 s remain.
const RestartCase kRestartCases[] = {
    {"FreshPolicyAllowsAStart", {}, 0ms, std::nullopt, 0, std::nullopt, std::nullopt},
    {"FreshPolicyAllowsAStartAtAnyInstant", {}, Ms(-3'600'000), std::nullopt, 0, std::nullopt, std::nullopt},

    // One failure: the call that records it is itself refused, the wait rounds up.
    {"FirstFailureRefusesAtOnceWithTwoSeconds", {failed(0ms)}, 0ms, retrying_in(2), 1, 2000ms, std::nullopt},
    {"AJustStartedSecondCountsWhole", {failed(0ms)}, 1ms, retrying_in(2), 1, 2000ms, std::nullopt},
    {"RemainingPointEightSecondsReadsAsOne", {failed(0ms)}, 1200ms, retrying_in(1), 1, 2000ms, std::nullopt},
    {"LastMillisecondReadsAsOne", {failed(0ms)}, 1999ms, retrying_in(1), 1, 2000ms, std::nullopt},
    {"AllowedExactlyWhenTheWaitRunsOut", {failed(0ms)}, 2000ms, std::nullopt, 1, 2000ms, std::nullopt},
    {"RetryInstantStaysAfterItPassed", {failed(0ms)}, 600'000ms, std::nullopt, 1, 2000ms, std::nullopt},

    // The back-off after each failure in a row, measured from that failure.
    {"SecondFailureWaitsFour", {failed(0ms), failed(2000ms)}, 2000ms, retrying_in(4), 2, 6000ms, std::nullopt},
    {"ThirdFailureWaitsEight", failures_at(0ms, 2) + std::vector{failed(10'000ms)}, 10'000ms, retrying_in(8), 3,
     18'000ms, std::nullopt},
    {"FourthFailureWaitsSixteen", failures_at(0ms, 4), 0ms, retrying_in(16), 4, 16'000ms, std::nullopt},
    {"FifthFailureWaitsThirty", failures_at(0ms, 5), 0ms, retrying_in(30), 5, 30'000ms, std::nullopt},
    {"FifthFailureAllowsAfterThirty", failures_at(0ms, 5), 30'000ms, std::nullopt, 5, 30'000ms, std::nullopt},

    // The sixth failure in a row pauses for good, whatever the time.
    {"SixthFailurePauses", failures_at(0ms, 6), 0ms, kPaused, 6, std::nullopt, std::nullopt},
    {"PauseOutlastsAnyWait", failures_at(0ms, 6), 86'400'000ms, kPaused, 6, std::nullopt, std::nullopt},
    {"FurtherFailuresKeepThePause", failures_at(0ms, 9), 0ms, kPaused, 9, std::nullopt, std::nullopt},

    // A process ready for 30 whole seconds wipes the history; the failure then counts as the first.
    {"FailureAfterThirtyHealthySecondsCountsAsFirst", failures_at(0ms, 3) + std::vector{ready(20'000ms), failed(50'000ms)},
     50'000ms, retrying_in(2), 1, 52'000ms, std::nullopt},
    {"FailureAfterTwentyNinePointNineHealthySecondsAddsOne",
     failures_at(0ms, 3) + std::vector{ready(20'000ms), failed(49'900ms)}, 49'900ms, retrying_in(16), 4, 65'900ms,
     std::nullopt},
    {"StableResetLiftsThePause", failures_at(0ms, 8) + std::vector{ease(), ready(1000ms), failed(31'000ms)}, 31'000ms,
     retrying_in(2), 1, 33'000ms, std::nullopt},
    {"FailureForgetsTheReadinessMark", {ready(0ms), failed(1000ms), failed(40'000ms)}, 40'000ms, retrying_in(4), 2,
     44'000ms, std::nullopt},

    // reset_if_stable wipes failures and wait but keeps the mark, so it can act again later.
    {"ResetAfterThirtyOneSecondsKeepsHealthySince", failures_at(0ms, 4) + std::vector{ready(5000ms), reset(36'000ms)},
     36'000ms, std::nullopt, 0, std::nullopt, 5000ms},
    {"ResetAtTwentyNinePointNineSecondsChangesNothing",
     failures_at(0ms, 4) + std::vector{ready(5000ms), reset(34'900ms)}, 34'900ms, std::nullopt, 4, 16'000ms, 5000ms},
    {"ResetTooEarlyKeepsTheMarkForALaterOne", failures_at(0ms, 3) + std::vector{ready(0ms), reset(10'000ms), reset(30'000ms)},
     30'000ms, std::nullopt, 0, std::nullopt, 0ms},
    {"ResetWithoutAMarkChangesNothing", {failed(0ms), reset(600'000ms)}, 1000ms, retrying_in(1), 1, 2000ms,
     std::nullopt},
    {"AnEarlierReadinessMarkStays", {ready(1000ms), ready(9000ms)}, 0ms, std::nullopt, 0, std::nullopt, 1000ms},

    // The end of a process's output: the stable reset, then no mark; never a failure.
    {"OutputEndAfterThirtySecondsWipesTheHistory", failures_at(0ms, 2) + std::vector{ready(4000ms), ended(34'000ms)},
     34'000ms, std::nullopt, 0, std::nullopt, std::nullopt},
    {"EarlyOutputEndOnlyDropsTheMark", failures_at(0ms, 2) + std::vector{ready(4000ms), ended(5000ms)}, 5000ms,
     std::nullopt, 2, 4000ms, std::nullopt},
    {"OutputEndCountsNoFailure", {ended(0ms)}, 0ms, std::nullopt, 0, std::nullopt, std::nullopt},

    // Kill easing: no wait, no mark, at most five failures, so a paused policy allows one start.
    {"KillEasingOnNineFailuresAllowsAStart", failures_at(0ms, 9) + std::vector{ease()}, 0ms, std::nullopt, 5,
     std::nullopt, std::nullopt},
    {"OneFailureAfterKillEasingPausesAgain", failures_at(0ms, 9) + std::vector{ease(), failed(1000ms)}, 1000ms, kPaused,
     6, std::nullopt, std::nullopt},
    {"KillEasingDropsTheWaitButKeepsAFewFailures", failures_at(0ms, 3) + std::vector{ready(0ms), ease()}, 0ms,
     std::nullopt, 3, std::nullopt, std::nullopt},
    {"KillEasingThenFailureContinuesTheCount", failures_at(0ms, 3) + std::vector{ease(), failed(0ms)}, 0ms,
     retrying_in(16), 4, 16'000ms, std::nullopt},

    // A reading earlier than a stored instant counts as no time elapsed, never as a huge one.
    {"ResetBeforeTheMarkChangesNothing", failures_at(0ms, 2) + std::vector{ready(100'000ms), reset(0ms)}, 0ms,
     retrying_in(4), 2, 4000ms, 100'000ms},
    {"FailureBeforeTheMarkAddsOne", failures_at(0ms, 2) + std::vector{ready(100'000ms), failed(-50'000ms)}, -50'000ms,
     retrying_in(8), 3, -42'000ms, std::nullopt},
    {"OutputEndBeforeTheMarkKeepsTheHistory", failures_at(0ms, 2) + std::vector{ready(100'000ms), ended(50'000ms)},
     50'000ms, std::nullopt, 2, 4000ms, std::nullopt},
    {"CheckLongBeforeTheRetryInstantCountsTheWholeWait", {failed(10'000ms)}, -5000ms, retrying_in(17), 1, 12'000ms,
     std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(BackendRestart, BackendRestartTable, ::testing::ValuesIn(kRestartCases),
                         [](const ::testing::TestParamInfo<RestartCase>& param_info) {
                             // The row's name becomes part of the test's name, so it must be
                             // unique in the table and made of letters, digits and underscores.
                             return std::string(param_info.param.name);
                         });

TEST(BackendRestart, ADeathRightAfterEachAllowedStartWalksTheWholeBackOff) {
    // A sidecar that dies at once: each start is allowed exactly when the previous wait ran out.
    BackendRestart policy;
    // Moves forward by exactly one wait per round, so the sixth failure falls 60 s after the first
    // (2 + 4 + 8 + 16 + 30). No readiness is ever marked, which is why that time does not wipe the
    // count.
    auto now = kT0;
    for (const int wait : {2, 4, 8, 16, 30}) {
        ASSERT_TRUE(policy.check(now).has_value());
        policy.failed(now);
        EXPECT_EQ(policy.check(now).error(), retrying_in(wait));
        EXPECT_EQ(policy.retry_at(), now + std::chrono::seconds(wait));
        // One nanosecond before the wait runs out a start is still refused; the first line of the
        // next round shows that it is allowed at the instant itself.
        EXPECT_FALSE(policy.check(now + std::chrono::seconds(wait) - 1ns).has_value());
        now += std::chrono::seconds(wait);
    }
    // The fifth wait has run out, so one more start is allowed. Its failure is the sixth, which
    // leaves no retry instant at all.
    ASSERT_TRUE(policy.check(now).has_value());
    policy.failed(now);
    EXPECT_EQ(policy.check(now).error(), kPaused);
    EXPECT_EQ(policy.retry_at(), std::nullopt);
}

}  // namespace
