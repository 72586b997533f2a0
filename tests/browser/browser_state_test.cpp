/*
 * Exercises the browser's bookkeeping by label: a list of labels, the open views with their
 * addresses, the picking and private marks, and the one-time claim to wipe the session. Views
 * carry a number besides their label, so a label can be used again for a new view. The last test
 * calls the claim from several threads at once; the others run on one thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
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

// What a task reads of the views without the main thread: which are open and what each shows.
// A view's late report never lands on another opened under its label since.
TEST(BrowserState, OpenViewsFollowTheirViewsAndNoOther) {
    OpenViews open;
    EXPECT_EQ(open.find("browser-a"), std::nullopt);
    // The caller draws the number first and hands it to opened; later reports must carry the same
    // number. The address stays empty until the first navigation.
    const std::uint64_t first = open.next_number();
    open.opened("browser-a", first);
    EXPECT_EQ(open.find("browser-a"), (OpenViews::View{first, ""}));
    open.navigated("browser-a", first, "https://a.test/");
    EXPECT_EQ(open.find("browser-a"), (OpenViews::View{first, "https://a.test/"}));
    open.navigated("browser-b", first, "https://b.test/");  // no view there
    EXPECT_EQ(open.find("browser-b"), std::nullopt);

    open.closed("browser-a");
    EXPECT_EQ(open.find("browser-a"), std::nullopt);
    // A report that arrives after the close must not bring the view back.
    open.navigated("browser-a", first, "https://late.test/");
    EXPECT_EQ(open.find("browser-a"), std::nullopt);

    // The label is reused but the number is not, which is what separates the new view from the
    // closed one.
    const std::uint64_t second = open.next_number();
    EXPECT_NE(second, first);
    open.opened("browser-a", second);
    open.navigated("browser-a", first, "https://late.test/");
    open.navigated("browser-a", second, "http://a.test/again");
    EXPECT_EQ(open.find("browser-a"), (OpenViews::View{second, "http://a.test/again"}));
    open.closed("browser-never");  // harmless
}

TEST(BrowserState, PickingEndsOnceWhenTaken) {
    BrowserState state;
    EXPECT_FALSE(take_picking(state, "browser-a"));
    // Picking is a mark, not a count: set twice, it is still used up by a single take, and the
    // mark of browser-b is unaffected.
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
        // jthread joins in its destructor, so leaving this block waits for all eight threads.
        // Without the block, the count below could be read while claims were still running.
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
    // The claim stays used up: a later caller gets false as well.
    EXPECT_FALSE(claim_session_wipe(state));
}

}  // namespace
}  // namespace browser
