// Turns by key: one key's callers in the order they came, other keys never held up, and no
// trace of a key once nobody holds or waits for it.

#include "base/keyed_turns.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(KeyedTurns, OneKeysCallersAreServedInTheOrderTheyCame) {
    base::KeyedTurns turns;
    std::vector<int> order;
    std::vector<base::KeyedTurns::Guard> parked;
    {
        const auto held = turns.lock("a");
        for (int i = 0; i < 5; ++i) {
            // The first keeps its turn a while; the others wait behind it.
            turns.lock_async("a", [&, i](base::KeyedTurns::Guard turn) {
                order.push_back(i);
                if (i == 0) {
                    parked.push_back(std::move(turn));
                }
            });
        }
        EXPECT_TRUE(order.empty()) << "nobody runs while the turn is held";
    }
    EXPECT_EQ(order, (std::vector<int>{0}));
    parked.clear();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(turns.keys(), 0U);
}

TEST(KeyedTurns, AHeldKeyHoldsUpNoOtherKey) {
    base::KeyedTurns turns;
    const auto held = turns.lock("slow");
    std::vector<std::string> served;
    for (int i = 0; i < 64; ++i) {
        // Blocking and queued callers of other keys alike go on at once, on this very thread.
        const auto other = turns.lock("other-" + std::to_string(i));
        turns.lock_async("queued-" + std::to_string(i),
                         [&served, i](base::KeyedTurns::Guard) { served.push_back(std::to_string(i)); });
    }
    EXPECT_EQ(served.size(), 64U);
    EXPECT_EQ(turns.keys(), 1U) << "only the held key is remembered";
}

TEST(KeyedTurns, AMovedGuardKeepsTheTurnUntilItsLastHolderGoes) {
    base::KeyedTurns turns;
    auto first = turns.lock("k");
    bool ran = false;
    turns.lock_async("k", [&ran](base::KeyedTurns::Guard) { ran = true; });
    auto moved = std::move(first);
    base::KeyedTurns::Guard assigned = turns.lock("other");
    assigned = std::move(moved);
    EXPECT_FALSE(ran);
    EXPECT_EQ(turns.keys(), 1U) << "the other key's turn went with the assignment";
    { const auto last = std::move(assigned); }
    EXPECT_TRUE(ran);
    EXPECT_EQ(turns.keys(), 0U);
}

TEST(KeyedTurns, TheEndOfTheRunWaitsForEveryTurnToEnd) {
    using namespace std::chrono_literals;
    base::KeyedTurns turns;
    EXPECT_TRUE(turns.wait_until_idle(0s)) << "nothing held";
    auto held = turns.lock("settings.json");
    EXPECT_FALSE(turns.wait_until_idle(50ms)) << "a held turn is waited for up to the limit";
    std::thread writer([held = std::move(held)]() mutable {
        std::this_thread::sleep_for(50ms);
        { const auto done = std::move(held); }
    });
    EXPECT_TRUE(turns.wait_until_idle(60s));
    EXPECT_EQ(turns.keys(), 0U);
    writer.join();
}

}  // namespace
