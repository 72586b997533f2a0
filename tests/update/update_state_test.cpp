// The native update record: its JSON form, progress counting, the ready version, the spacing of
// focus checks and the small records kept beside the status.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/manual_clock.h"
#include "update/update_state.h"

namespace {

using namespace std::chrono_literals;

// Drives the in-memory update record through its phases and checks what it reports. A status
// replacement sets phase, version and error together and wipes the byte counters, progress is
// added only in the downloading phase, and snapshots are compared with expected values. The rest
// covers what hangs off that record: the ready version, the guard that keeps a ready update from
// being hidden by an error, the spacing of focus checks on a manual clock, the forced and
// announced versions, and the lock for checks.
update::UpdateStatus status_of(update::UpdatePhase state, std::optional<std::string> version,
                               std::optional<std::string> error = std::nullopt) {
    return update::UpdateStatus{.state = state,
                                .version = std::move(version),
                                .error = std::move(error),
                                .downloaded = std::nullopt,
                                .total = std::nullopt};
}

TEST(UpdateStatusJson, AllKeysInOrderWithNullsForAbsentValues) {
    update::UpdateStatus fresh;
    EXPECT_EQ(update::to_json(fresh).dump(),
              R"({"state":"idle","version":null,"error":null,"downloaded":null,"total":null})");

    // The largest 64-bit count must be printed with all its digits, neither rounded through a
    // floating-point number nor turned negative. A total of 0 is a known value and stays 0, unlike
    // an absent one, which becomes null.
    update::UpdateStatus counting{.state = update::UpdatePhase::downloading,
                                  .version = "0.4.0",
                                  .error = std::nullopt,
                                  .downloaded = std::numeric_limits<std::uint64_t>::max(),
                                  .total = 0};
    EXPECT_EQ(update::to_json(counting).dump(),
              R"({"state":"downloading","version":"0.4.0","error":null,"downloaded":18446744073709551615,"total":0})");
}

TEST(UpdateStateRecord, StartsIdleAndReplacingClearsTheCounters) {
    update::UpdateState updates;
    EXPECT_EQ(updates.snapshot(), update::UpdateStatus{});

    updates.replace_status(update::UpdatePhase::downloading, "0.4.0", std::nullopt);
    // Sets both counters, without which the final comparison could not show that replacing the
    // status clears them.
    updates.add_progress(10, 100);
    updates.replace_status(update::UpdatePhase::error, "0.4.0", "signature did not verify");
    EXPECT_EQ(updates.snapshot(), status_of(update::UpdatePhase::error, "0.4.0", "signature did not verify"));
}

// ---- Progress ----

TEST(UpdateProgress, CountsOnlyWhileDownloading) {
    // The first two fields are the arguments of one add_progress call; the other two are the
    // counters expected right after it.
    struct Chunk {
        std::uint64_t length;
        std::optional<std::uint64_t> content_length;
        std::optional<std::uint64_t> downloaded_after;
        std::optional<std::uint64_t> total_after;
    };
    struct Case {
        const char* name;
        update::UpdatePhase state;
        std::vector<Chunk> chunks;
    };
    // Lengths are summed while the total follows the latest announced length. With chunks of 5
    // bytes, 50 followed by no length gives 10 of 50, and 50 followed by 80 gives 10 of 80. The
    // sum is not capped either: 60 bytes against 50 announced stays 60.
    const Case cases[] = {
        {"first chunk starts from zero", update::UpdatePhase::downloading, {{100, 1000, 100, 1000}}},
        {"chunks add up", update::UpdatePhase::downloading, {{100, 1000, 100, 1000}, {250, 1000, 350, 1000}}},
        {"no content length keeps no total", update::UpdatePhase::downloading, {{7, std::nullopt, 7, std::nullopt}}},
        {"a missing length keeps the last total", update::UpdatePhase::downloading, {{5, 50, 5, 50}, {5, std::nullopt, 10, 50}}},
        {"a new length replaces the total", update::UpdatePhase::downloading, {{5, 50, 5, 50}, {5, 80, 10, 80}}},
        {"an empty chunk still starts the count", update::UpdatePhase::downloading, {{0, std::nullopt, 0, std::nullopt}}},
        {"more than announced is still counted", update::UpdatePhase::downloading, {{60, 50, 60, 50}}},
        {"idle drops progress", update::UpdatePhase::idle, {{100, 1000, std::nullopt, std::nullopt}}},
        {"checking drops progress", update::UpdatePhase::checking, {{100, 1000, std::nullopt, std::nullopt}}},
        {"ready drops progress", update::UpdatePhase::ready, {{100, 1000, std::nullopt, std::nullopt}}},
        {"error drops progress", update::UpdatePhase::error, {{100, 1000, std::nullopt, std::nullopt}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new record for each case keeps counts from carrying over, and entering the phase
        // through replace_status starts it with both counters absent.
        update::UpdateState updates;
        updates.replace_status(c.state, "0.4.0", std::nullopt);
        for (const Chunk& chunk : c.chunks) {
            updates.add_progress(chunk.length, chunk.content_length);
            const update::UpdateStatus status = updates.snapshot();
            // Checked after each chunk, not just at the end. The comparison is between optionals,
            // so a count of 0 and no count are different results.
            EXPECT_EQ(status.downloaded, chunk.downloaded_after);
            EXPECT_EQ(status.total, chunk.total_after);
            EXPECT_EQ(status.state, c.state);
            EXPECT_EQ(status.version, "0.4.0");
        }
    }
}

// The first chunk is counted and then wiped by the move to ready. The second must neither revive
// the old count nor start a new one at 10, since a chunk can arrive after the download has been
// declared finished.
TEST(UpdateProgress, LateChunksAfterTheStatusMovedOnAreDropped) {
    update::UpdateState updates;
    updates.replace_status(update::UpdatePhase::downloading, "0.4.0", std::nullopt);
    updates.add_progress(10, 20);
    updates.replace_status(update::UpdatePhase::ready, "0.4.0", std::nullopt);
    updates.add_progress(10, 20);
    EXPECT_EQ(updates.snapshot().downloaded, std::nullopt);
    EXPECT_EQ(updates.snapshot().total, std::nullopt);
}

// ---- Ready version and in-flight ----

TEST(UpdateReadiness, ReadyVersionAndInFlightFollowTheState) {
    struct Case {
        update::UpdatePhase state;
        std::optional<std::string> version;
        std::optional<std::string> ready_version;
        bool in_flight;
    };
    // In flight means downloading or ready, whether or not a version is known. The ready version
    // needs both the ready phase and a version, so an error that still carries "0.4.0" gives none.
    const Case cases[] = {
        {update::UpdatePhase::idle, std::nullopt, std::nullopt, false},
        {update::UpdatePhase::checking, std::nullopt, std::nullopt, false},
        {update::UpdatePhase::downloading, "0.4.0", std::nullopt, true},
        {update::UpdatePhase::downloading, std::nullopt, std::nullopt, true},
        {update::UpdatePhase::ready, "0.4.0", "0.4.0", true},
        // Ready without a version is still in flight but names nothing to restart into.
        {update::UpdatePhase::ready, std::nullopt, std::nullopt, true},
        {update::UpdatePhase::error, "0.4.0", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(update::to_string(c.state)) + " " + c.version.value_or("(none)"));
        update::UpdateState updates;
        updates.replace_status(c.state, c.version, std::nullopt);
        EXPECT_EQ(updates.ready_version(), c.ready_version);
        EXPECT_EQ(update::native_update_in_flight(updates), c.in_flight);
    }
}

// ---- A failure never hides a waiting update ----

TEST(UpdateReadiness, ErrorCannotReplaceAReadyUpdate) {
    update::UpdateState updates;
    updates.replace_status(update::UpdatePhase::ready, "0.4.0", std::nullopt);

    // A refused change is dropped whole: the false return comes with an unchanged record, so
    // neither the newer version "0.5.0" nor the error text gets in.
    EXPECT_FALSE(updates.replace_status_keeping_ready(update::UpdatePhase::error, "0.5.0", "feed unreachable"));
    EXPECT_EQ(updates.snapshot(), status_of(update::UpdatePhase::ready, "0.4.0"));
    EXPECT_EQ(updates.ready_version(), "0.4.0");

    // Every other change goes through: a newer download, a newer ready, even idle.
    EXPECT_TRUE(updates.replace_status_keeping_ready(update::UpdatePhase::downloading, "0.5.0", std::nullopt));
    EXPECT_EQ(updates.snapshot().state, update::UpdatePhase::downloading);
    // The same kind of change that was refused above now succeeds, because the download has taken
    // the record out of the ready phase. The guard depends on the current phase, not on an update
    // having once been ready.
    EXPECT_TRUE(updates.replace_status_keeping_ready(update::UpdatePhase::error, "0.5.0", "signature did not verify"));
    EXPECT_EQ(updates.snapshot(), status_of(update::UpdatePhase::error, "0.5.0", "signature did not verify"));
}

// ---- Focus checks ----

class FocusCheckSpacing : public ::testing::Test {
protected:
    // Declared before updates_ because that member is constructed with it; the reverse order would
    // hand over a clock that does not exist yet.
    support::ManualClock clock_;
    update::UpdateState updates_{clock_};
};

TEST_F(FocusCheckSpacing, AllowsOneCheckPer120WholeSeconds) {
    struct Step {
        base::Clock::Duration advance;
        bool allowed;
    };
    // Times are since the last allowed check.
    const Step steps[] = {
        {0s, true},       // the first focus always may check
        {0s, false},      // at once again: too soon
        {30s, false},     // 30 s
        {89900ms, false}, // 119.9 s: a fraction short of 120 counts as fewer
        {100ms, true},    // 120 s
        {119s, false},    // 119 s after the new mark: a refusal does not move it
        {1s, true},       // 120 s
        {1h, true},       // long after
    };
    // One record serves all steps, so the order of the table matters. Refused steps add up: 0 + 30
    // + 89.9 s is 119.9 s, which counts as 119 and is refused, and another 0.1 s reaches 120. The
    // next 119 s are counted from that moment.
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        clock_.advance(steps[i].advance);
        EXPECT_EQ(updates_.should_check_on_focus(), steps[i].allowed);
    }
}

// ---- Forced version and notifications ----

TEST(UpdateStateRecord, ForcedVersionIsReplacedNeverCleared) {
    update::UpdateState updates;
    EXPECT_EQ(updates.forced_version(), std::nullopt);
    updates.set_forced_version("0.4.0");
    // The second call overwrites the first, so the latest forced version wins.
    updates.set_forced_version("0.5.0");
    EXPECT_EQ(updates.forced_version(), "0.5.0");
}

TEST(UpdateStateRecord, EachVersionIsAnnouncedOnce) {
    update::UpdateState updates;
    EXPECT_TRUE(updates.remember_notified("0.4.0"));
    EXPECT_FALSE(updates.remember_notified("0.4.0"));
    EXPECT_TRUE(updates.remember_notified("0.4.1"));
    // The empty string counts as a version of its own: it is announced once and then remembered,
    // so it must not be confused with having announced nothing yet.
    EXPECT_TRUE(updates.remember_notified(""));
    EXPECT_FALSE(updates.remember_notified(""));
}

TEST(UpdateStateRecord, ChecksRunOneAtATime) {
    update::UpdateState updates;
    // The returned guard owns the lock for as long as it lives, so it is kept in a variable across
    // the next attempt.
    auto held = updates.check_lock().try_lock();
    ASSERT_TRUE(held.has_value());
    // A second attempt comes back empty at once instead of waiting, even on the same thread.
    EXPECT_FALSE(updates.check_lock().try_lock().has_value());
    // Destroying the guard is what releases the lock; there is no separate unlock call here.
    held.reset();
    EXPECT_TRUE(updates.check_lock().try_lock().has_value());
}

}  // namespace
