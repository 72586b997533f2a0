/*
 * Checks how a LiveState is read from and written to state.json, and the rules by which it
 * changes. Loading has no error result: a missing, unreadable or malformed file gives the default
 * state, while parse_state_file tells the reason and save returns the system's error text. The
 * mark functions change a state in memory only; clear_live and update_live_state load the file,
 * change the state and save it when there is something to save. Most comparisons use the text a
 * state would be written as.
 */
#include "live/live_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/live_states.h"
#include "support/named_pipe.h"
#include "support/temp_dir.h"

namespace live_update {
namespace {

namespace fs = std::filesystem;
using Builds = std::vector<std::string>;

using support::make_live_state;

// Compared as file text, so that a failure shows the whole state readably.
#define EXPECT_STATE_EQ(actual, expected) EXPECT_EQ(state_file_text(actual), state_file_text(expected))

// ---- Reading ----

struct LoadCase {
    // Shown through PrintTo when a case fails. The suites in this file pass no name generator, so
    // GoogleTest numbers the tests themselves.
    const char* name;
    std::string text;
    LiveState expected;
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class LiveStateLoad : public testing::TestWithParam<LoadCase> {};

TEST_P(LiveStateLoad, ReadsTheFileOrFallsBackToTheDefault) {
    const support::TempDir root;
    root.write("state.json", GetParam().text);
    EXPECT_STATE_EQ(LiveState::load(root.path()), GetParam().expected);
}

// No build in any role, empty lists and a sequence of 0.
const LiveState kDefault{};

// A refused file is refused as a whole: several rows hold a valid current build next to one bad
// value and still expect the default. Keys may be absent or unknown, and the maxSeq nested inside
// an unknown key is not taken for the real one, but a known key given twice is an error. The
// sequence is an unsigned 64-bit number: 18446744073709551615 is the largest that fits, and one
// more is refused.
INSTANTIATE_TEST_SUITE_P(
    Files, LiveStateLoad,
    testing::Values(
        LoadCase{"Complete",
                 R"({"current":"b1","pending":"b2","trying":null,"confirmed":["b1"],"bad":[],"maxSeq":6})",
                 make_live_state("b1", "b2", std::nullopt, {"b1"}, {}, 6)},
        LoadCase{"AnyKeyOrderAndUnknownKeys",
                 R"({"maxSeq":18446744073709551615,"extra":{"maxSeq":"x"},"bad":["x","y"],"trying":"t"})",
                 make_live_state(std::nullopt, std::nullopt, "t", {}, {"x", "y"}, 18446744073709551615u)},
        LoadCase{"EmptyObject", "{}", kDefault},
        LoadCase{"NullOptionalBuilds", R"({"current":null,"pending":null,"trying":null})", kDefault},
        LoadCase{"EmptyFile", "", kDefault},
        LoadCase{"WhiteSpaceOnly", " \n", kDefault},
        LoadCase{"KeyGivenTwice", R"({"bad":["a"],"current":"b1","bad":["b"]})", kDefault},
        LoadCase{"SequenceAsString", R"({"current":"b1","maxSeq":"5"})", kDefault},
        LoadCase{"SequenceAsFloat", R"({"current":"b1","maxSeq":5.0})", kDefault},
        LoadCase{"NegativeSequence", R"({"current":"b1","maxSeq":-1})", kDefault},
        LoadCase{"SequenceTooLarge", R"({"current":"b1","maxSeq":18446744073709551616})", kDefault},
        LoadCase{"NullList", R"({"current":"b1","confirmed":null})", kDefault},
        LoadCase{"NumberInList", R"({"current":"b1","bad":["a",1]})", kDefault},
        LoadCase{"BuildAsNumber", R"({"current":7})", kDefault},
        LoadCase{"NotAnObject", R"(["b1"])", kDefault},
        LoadCase{"TrailingText", R"({"current":"b1"} x)", kDefault},
        LoadCase{"Truncated", R"({"current":"b1",)", kDefault},
        LoadCase{"InvalidUtf8", "{\"current\":\"b\xff\"}", kDefault}));

TEST(LiveStateLoadMissing, NoFileOrAnUnreadableOneGivesTheDefault) {
    const support::TempDir root;
    EXPECT_STATE_EQ(LiveState::load(root.path()), kDefault);
    EXPECT_STATE_EQ(LiveState::load(root / "no" / "such" / "root"), kDefault);
    // A folder in the file's place exists but cannot be read as a file, and it counts as no state
    // just the same.
    fs::create_directories(root / "state.json");
    EXPECT_STATE_EQ(LiveState::load(root.path()), kDefault);

    // A named pipe: refused at once, where waiting for a writer would hang whoever asked.
    const support::TempDir piped;
    support::make_named_pipe(live_update::state_file(piped.path()));
    // Runs the load under a helper made for pipes, so that a load that blocks on opening it can be
    // noticed.
    const LiveState state = support::returns_despite_pipe(live_update::state_file(piped.path()),
                                                          [&] { return LiveState::load(piped.path()); });
    EXPECT_STATE_EQ(state, kDefault);
}

TEST(LiveStateParse, TellsWhyAFileIsRefused) {
    const auto duplicate = parse_state_file(R"({"bad":[],"bad":[]})");
    ASSERT_FALSE(duplicate);
    // The column is that of the last character of the repeated key: in this text the second "bad"
    // with its quotes covers columns 11 to 15.
    EXPECT_EQ(duplicate.error(), "duplicate field `bad` at line 1 column 15");
    const auto wrong_type = parse_state_file(R"({"maxSeq":"5"})");
    ASSERT_FALSE(wrong_type);
    // Here the position is the end of the value: the quoted 5 covers columns 11 to 13.
    EXPECT_EQ(wrong_type.error(), R"(invalid type: string "5", expected u64 at line 1 column 13)");
}

TEST(LiveRoot, LiesUnderTheDataHome) {
    EXPECT_EQ(live_root("/home/u/.kestrova"), fs::path("/home/u/.kestrova/runtime/live"));
    EXPECT_EQ(state_file("/r"), fs::path("/r/state.json"));
}

// ---- Writing ----

TEST(LiveStateSave, WritesTheSixKeysInOrderAsPrettyJsonWithOneNewline) {
    const support::TempDir root;
    ASSERT_TRUE(make_live_state("b1", "b2", std::nullopt, {"b1"}, {}, 6).save(root.path()));
    // Compares the exact text, so the indentation, the empty list on one line, the written null
    // and the single final newline are all fixed.
    EXPECT_EQ(root.read("state.json"),
              "{\n"
              "  \"current\": \"b1\",\n"
              "  \"pending\": \"b2\",\n"
              "  \"trying\": null,\n"
              "  \"confirmed\": [\n"
              "    \"b1\"\n"
              "  ],\n"
              "  \"bad\": [],\n"
              "  \"maxSeq\": 6\n"
              "}\n");
    // The text goes through a temporary file next to the real one, which must not be left behind
    // after a successful save.
    EXPECT_FALSE(fs::exists(root / "state.json.tmp"));
}

TEST(LiveStateSave, CreatesTheLiveRootAndReadsBackWhatItWrote) {
    const support::TempDir home;
    // Neither of the two folders below the home exists yet, so save has to create the whole path.
    const fs::path root = live_root(home.path());
    // The largest 64-bit sequence shows that the number does not pass through a floating-point
    // value, which could not hold it exactly.
    const LiveState state = make_live_state("b-1.2_x", std::nullopt, "b-1.2_x", {"a", "b"}, {"c"}, 18446744073709551615u);
    ASSERT_TRUE(state.save(root));
    EXPECT_STATE_EQ(LiveState::load(root), state);
}

TEST(LiveStateSave, DropsUnknownKeysOfTheFileItReplaces) {
    const support::TempDir root;
    root.write("state.json", R"({"current":"b1","comment":"kept by nobody"})");
    // Loading keeps only the known fields, so saving what was loaded loses the comment.
    ASSERT_TRUE(LiveState::load(root.path()).save(root.path()));
    EXPECT_EQ(root.read("state.json"), state_file_text(make_live_state("b1", std::nullopt, std::nullopt, {}, {}, 0)));
}

struct SaveFailure {
    const char* name;
    // Puts the obstacle in place after the old state file has been written and before the save is
    // tried.
    std::function<void(const support::TempDir&)> prepare;
    fs::path root;  // below the temporary folder
    // The full text expected, made of the system's message and its error number.
    std::string error;
};

void PrintTo(const SaveFailure& c, std::ostream* os) { *os << c.name; }

class LiveStateSaveFailure : public testing::TestWithParam<SaveFailure> {};

TEST_P(LiveStateSaveFailure, ReportsTheSystemTextAndKeepsTheOldFile) {
    const support::TempDir dir;
    dir.write("root/state.json", "old");
    GetParam().prepare(dir);
    const auto saved = make_live_state("b1", std::nullopt, std::nullopt, {}, {}, 1).save(dir / GetParam().root);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), GetParam().error);
    EXPECT_EQ(dir.read("root/state.json"), "old");
}

// In the second row the temporary file's name is taken by a folder. The x inside keeps that folder
// from being empty, so a plain remove could not clear it away.
INSTANTIATE_TEST_SUITE_P(
    Failures, LiveStateSaveFailure,
    testing::Values(
        SaveFailure{"RootIsAFile", [](const support::TempDir& d) { d.write("file", "x"); }, "file",
                    "Not a directory (os error 20)"},
        SaveFailure{"TemporaryCannotBeWritten",
                    [](const support::TempDir& d) { fs::create_directories(d / "root/state.json.tmp/x"); }, "root",
                    "Is a directory (os error 21)"}));

// ---- Changes ----

struct ConfirmCase {
    const char* name;
    // Ordered from the oldest to the newest, as are the builds expected afterwards.
    Builds confirmed;
    std::optional<std::string> trying;
    Builds confirmed_after;
    std::optional<std::string> trying_after;
};

void PrintTo(const ConfirmCase& c, std::ostream* os) { *os << c.name; }

class MarkConfirmed : public testing::TestWithParam<ConfirmCase> {};

TEST_P(MarkConfirmed, MovesTheBuildToTheNewestOfTwoAndEndsItsTrial) {
    const ConfirmCase& c = GetParam();
    // The other fields hold values that have nothing to do with b, so the comparison also shows
    // that confirming leaves them alone.
    LiveState state = make_live_state("cur", "pend", c.trying, c.confirmed, {"x"}, 9);
    state.mark_confirmed("b");
    EXPECT_STATE_EQ(state, make_live_state("cur", "pend", c.trying_after, c.confirmed_after, {"x"}, 9));
}

// The build is first taken out wherever it stands, then appended, and then the list is cut to its
// newest two. From a, b, c this gives a, c, then a, c, b, and finally c, b. The trial ends only if
// it is this build's own.
INSTANTIATE_TEST_SUITE_P(
    Cases, MarkConfirmed,
    testing::Values(ConfirmCase{"First", {}, std::nullopt, {"b"}, std::nullopt},
                    ConfirmCase{"AppendedAsNewest", {"a"}, std::nullopt, {"a", "b"}, std::nullopt},
                    ConfirmCase{"MovedToTheEndThenOldestDropped", {"a", "b", "c"}, std::nullopt, {"c", "b"}, std::nullopt},
                    ConfirmCase{"OldestDropped", {"a", "c"}, std::nullopt, {"c", "b"}, std::nullopt},
                    ConfirmCase{"RepeatsCollapse", {"b", "b"}, std::nullopt, {"b"}, std::nullopt},
                    ConfirmCase{"EndsItsTrial", {}, "b", {"b"}, std::nullopt},
                    ConfirmCase{"LeavesAnotherTrial", {}, "c", {"b"}, "c"}));

TEST(MarkBad, KeepsTheNewestThirtyTwoWithTheBuildLast) {
    // Fills the list to its limit of 32, so that adding one more build has to push the oldest out.
    Builds others;
    for (int i = 0; i < 32; ++i) {
        others.push_back("old" + std::to_string(i));
    }
    LiveState state = make_live_state("x", "x", "x", {"a", "x"}, others, 4);
    state.mark_bad("x");

    // Starts at old1, since old0 makes room. The 31 entries left and x make 32 again.
    Builds expected_bad(others.begin() + 1, others.end());
    expected_bad.push_back("x");
    EXPECT_STATE_EQ(state, make_live_state(std::nullopt, std::nullopt, std::nullopt, {"a"}, expected_bad, 4));
}

TEST(MarkBad, ABuildAlreadyListedKeepsItsPlaceButLosesEveryRole) {
    // x stands between a and b and stays there, unlike a build confirmed again, which moves to the
    // end. The pending build p is another one and stays pending.
    LiveState state = make_live_state("x", "p", "x", {"x", "c"}, {"a", "x", "b"}, 4);
    state.mark_bad("x");
    EXPECT_STATE_EQ(state, make_live_state(std::nullopt, "p", std::nullopt, {"c"}, {"a", "x", "b"}, 4));
}

TEST(MarkBad, LeavesOtherBuildsInTheirRoles) {
    LiveState state = make_live_state("c", "p", "t", {"c"}, {}, 4);
    state.mark_bad("y");
    EXPECT_STATE_EQ(state, make_live_state("c", "p", "t", {"c"}, {"y"}, 4));
}

#undef EXPECT_STATE_EQ

// ---- Clearing ----

struct ClearCase {
    const char* name;
    LiveState before;
    // Both the value clear_live is to return and whether the file is to be rewritten.
    bool dropped;
};

void PrintTo(const ClearCase& c, std::ostream* os) { *os << c.name; }

class ClearLive : public testing::TestWithParam<ClearCase> {};

TEST_P(ClearLive, DropsTheBuildsInUseAndKeepsTheHistory) {
    const support::TempDir root;
    // An unknown key shows whether the file was rewritten.
    std::string text = state_file_text(GetParam().before);
    // Inserted right after the opening brace, where the comma is valid because the six known keys
    // follow. Loading ignores the key and saving drops it.
    text.insert(1, "\"note\":1,");
    root.write("state.json", text);

    const auto result = clear_live(root.path());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, GetParam().dropped);
    if (GetParam().dropped) {
        LiveState expected = GetParam().before;
        expected.current.reset();
        expected.pending.reset();
        expected.trying.reset();
        // The confirmed and bad builds and the sequence are still there, and the added key is
        // gone, which proves the rewrite.
        EXPECT_EQ(root.read("state.json"), state_file_text(expected));
    } else {
        EXPECT_EQ(root.read("state.json"), text);
    }
}

// A trial alone gives no reason to write and stays in the file, but it is cleared together with a
// current or pending build.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClearLive,
    testing::Values(ClearCase{"CurrentAndTrial", make_live_state("b1", std::nullopt, "b1", {"a"}, {"z"}, 7), true},
                    ClearCase{"PendingOnly", make_live_state(std::nullopt, "b2", std::nullopt, {}, {}, 8), true},
                    ClearCase{"TrialOnlyDoesNotCount", make_live_state(std::nullopt, std::nullopt, "b1", {"a"}, {}, 7), false},
                    ClearCase{"NothingToDrop", make_live_state(std::nullopt, std::nullopt, std::nullopt, {"a"}, {"b"}, 3),
                              false}));

TEST(ClearLiveFiles, WithoutAFileNothingIsWritten) {
    const support::TempDir root;
    const auto result = clear_live(root.path());
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
    EXPECT_FALSE(fs::exists(root / "state.json"));
}

TEST(ClearLiveFiles, ReturnsTheSaveErrorUnchanged) {
    const support::TempDir root;
    root.write("state.json", state_file_text(make_live_state("b1", std::nullopt, std::nullopt, {}, {}, 1)));
    // Blocks the temporary file as in the save failures above, so the load succeeds and only the
    // save fails.
    fs::create_directories(root / "state.json.tmp/x");
    const auto result = clear_live(root.path());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Is a directory (os error 21)");
}

// ---- Serialised changes ----

TEST(UpdateLiveState, SavesOnlyWhenTheChangeSaysSo) {
    const support::TempDir root;
    // The change works on a loaded state; returning false discards it, so the new sequence never
    // reaches the disk. The bool comes back as the value of the result.
    const auto untouched = update_live_state(root.path(), [](LiveState& s) {
        s.max_seq = 5;
        return false;
    });
    ASSERT_TRUE(untouched);
    EXPECT_FALSE(*untouched);
    EXPECT_FALSE(fs::exists(root / "state.json"));

    const auto saved = update_live_state(root.path(), [](LiveState& s) {
        s.max_seq = 5;
        return true;
    });
    ASSERT_TRUE(saved);
    EXPECT_TRUE(*saved);
    EXPECT_EQ(LiveState::load(root.path()).max_seq, 5u);
}

TEST(UpdateLiveState, ConcurrentChangesAreNeverLost) {
    const support::TempDir root;
    constexpr int kThreads = 8;
    constexpr int kChangesEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread's number is copied, because the loop variable changes and ends before the
        // threads do. The folder can be captured by reference, since all threads are joined before
        // it goes.
        threads.emplace_back([&root, t] {
            for (int i = 0; i < kChangesEach; ++i) {
                (void)update_live_state(root.path(), [&](LiveState& s) {
                    // Each step depends on the value just loaded. If two threads could load the
                    // same state, one of the two increments would be overwritten and the total
                    // would fall short.
                    ++s.max_seq;
                    // Once for each thread, so that a lost list entry would show as well as a lost
                    // count.
                    if (i == 0) {
                        s.bad.push_back("t" + std::to_string(t));
                    }
                    return true;
                });
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const LiveState state = LiveState::load(root.path());
    // 8 threads with 25 changes each make 200. A save that failed would show here too, since the
    // threads ignore the results.
    EXPECT_EQ(state.max_seq, std::uint64_t{kThreads * kChangesEach});
    EXPECT_EQ(state.bad.size(), std::size_t{kThreads});
}

}  // namespace
}  // namespace live_update
