#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "browser/browser_state.h"

namespace browser {
namespace {

TEST(BrowserState, LabelsAreKeptOnceAndReportWhetherTheyChanged) {
    LabelList list;
    EXPECT_FALSE(list.contains("browser-a"));
    EXPECT_TRUE(list.add("browser-a"));
    EXPECT_FALSE(list.add("browser-a"));
    EXPECT_TRUE(list.add("browser-b"));
    EXPECT_TRUE(list.remove("browser-a"));
    // Kept once: one removal leaves nothing behind.
    EXPECT_FALSE(list.contains("browser-a"));
    EXPECT_FALSE(list.remove("browser-a"));
    EXPECT_TRUE(list.contains("browser-b"));
}

TEST(BrowserState, PickingEndsOnceWhenTaken) {
    BrowserState state;
    EXPECT_FALSE(take_picking(state, "browser-a"));
    set_picking(state, "browser-a", true);
    set_picking(state, "browser-a", true);
    set_picking(state, "browser-b", true);
    EXPECT_TRUE(take_picking(state, "browser-a"));
    EXPECT_FALSE(take_picking(state, "browser-a"));  // one pick, one event
    set_picking(state, "browser-b", false);          // a page load ends the picker
    EXPECT_FALSE(take_picking(state, "browser-b"));
}

TEST(BrowserState, PrivateMarks) {
    BrowserState state;
    browser_profile::mark_private(state, "browser-unknown", false);  // harmless
    browser_profile::mark_private(state, "browser-p", true);
    EXPECT_TRUE(browser_profile::is_private(state, "browser-p"));
    EXPECT_FALSE(browser_profile::is_private(state, "browser-q"));
    browser_profile::mark_private(state, "browser-p", false);
    EXPECT_FALSE(browser_profile::is_private(state, "browser-p"));
}

TEST(BrowserState, ExactlyOneOfManyRacingOpensWipesTheSharedProfile) {
    BrowserState state;
    std::atomic<int> wipes{0};
    {
        std::vector<std::jthread> opens;
        for (int i = 0; i < 8; ++i) {
            opens.emplace_back([&] {
                if (claim_session_wipe(state)) {
                    ++wipes;
                }
            });
        }
    }
    EXPECT_EQ(wipes.load(), 1);
    EXPECT_TRUE(state.session_cleared.load());
    EXPECT_FALSE(claim_session_wipe(state));
}

}  // namespace
}  // namespace browser
