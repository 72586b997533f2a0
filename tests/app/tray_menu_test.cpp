// The tray's texts, its menu and how its two writers (the page's status reports and the native
// update status) change it, without a display: menu items are plain records until an icon
// shows them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/tray_menu.h"
#include "shell/tray.h"
#include "update/update_state.h"

namespace {

// The version is left out by default, because most states are tested without one.
update::UpdateStatus status_of(update::UpdatePhase state, std::optional<std::string> version = std::nullopt) {
    update::UpdateStatus status;
    status.state = state;
    status.version = std::move(version);
    return status;
}

// ---- Texts ----

TEST(TrayTexts, StatusLineFollowsTheUpdateStateElseTheHubHealth) {
    struct Case {
        update::UpdatePhase state;
        const char* when_healthy;
        const char* when_disconnected;
    };
    constexpr const char* kHealthy = "Status: Healthy";
    constexpr const char* kDisconnected = "Status: Hub Disconnected";
    // Hub health shows through in the idle state alone; in the other four states both columns hold
    // the same text.
    const Case cases[] = {
        {update::UpdatePhase::checking, "Status: Checking for Updates", "Status: Checking for Updates"},
        {update::UpdatePhase::downloading, "Status: Downloading Update", "Status: Downloading Update"},
        {update::UpdatePhase::ready, "Status: Update Available", "Status: Update Available"},
        {update::UpdatePhase::error, "Status: Update Check Failed", "Status: Update Check Failed"},
        {update::UpdatePhase::idle, kHealthy, kDisconnected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(update::to_string(c.state)));
        EXPECT_EQ(app::tray_status_line(status_of(c.state), true), c.when_healthy);
        EXPECT_EQ(app::tray_status_line(status_of(c.state), false), c.when_disconnected);
    }
    // A version does not change the line.
    EXPECT_EQ(app::tray_status_line(status_of(update::UpdatePhase::ready, "0.4.0"), false), "Status: Update Available");
}

TEST(TrayTexts, SessionCountGivesTheLineTooltipAndTitle) {
    struct Case {
        std::uint32_t sessions;
        const char* line;
        const char* tooltip;
        std::optional<std::string> title;
    };
    // Zero sessions give the bare name as tooltip and no title at all, not a "0". One session
    // takes the singular. 4294967295 is the largest 32-bit count, and it would come out as -1 if
    // it passed through a signed 32-bit integer.
    const Case cases[] = {
        {0, "0 sessions running", "Kestrova", std::nullopt},
        {1, "1 session running", "Kestrova \u2014 1 session running", "1"},
        {2, "2 sessions running", "Kestrova \u2014 2 sessions running", "2"},
        {4294967295U, "4294967295 sessions running", "Kestrova \u2014 4294967295 sessions running", "4294967295"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sessions);
        EXPECT_EQ(app::session_count_line(c.sessions), c.line);
        EXPECT_EQ(app::tray_tooltip_text("Kestrova", c.sessions), c.tooltip);
        EXPECT_EQ(app::tray_title(c.sessions), c.title);
    }
    // The separator is a space, the em dash U+2014 and a space, in UTF-8.
    EXPECT_EQ(app::tray_tooltip_text("Kestrova Beta", 3), "Kestrova Beta \xE2\x80\x94 3 sessions running");
}

TEST(TrayTexts, RestartItemIsEnabledOnlyForAReadyUpdateWithAVersion) {
    struct Case {
        update::UpdateStatus status;
        app::RestartItemLook look;
    };
    // The version disappears from the text as well, so a download of 0.4.0 does not yet offer it.
    const app::RestartItemLook disabled{.text = "Restart to Update", .enabled = false};
    const Case cases[] = {
        {status_of(update::UpdatePhase::ready, "0.4.0"), {.text = "Restart to Update (0.4.0)", .enabled = true}},
        {status_of(update::UpdatePhase::ready), disabled},
        {status_of(update::UpdatePhase::downloading, "0.4.0"), disabled},
        {status_of(update::UpdatePhase::error, "0.4.0"), disabled},
        {status_of(update::UpdatePhase::idle), disabled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(update::to_string(c.status.state)) + " " + c.status.version.value_or("(no version)"));
        // Compares text and enabled flag together, so neither can be right alone.
        EXPECT_EQ(app::restart_item_text_and_enabled(c.status), c.look);
    }
}

// ---- The menu ----

struct ExpectedEntry {
    std::optional<std::string> id;  // none: an id of the tray's choosing
    std::string text;
    bool enabled;
};

TEST(TrayLayout, FreshTrayHasTheTwelveEntriesInOrder) {
    auto menu = app::build_tray_menu("Kestrova", "0.3.10");
    ASSERT_TRUE(menu) << menu.error();
    // nullopt stands for a separator. The order matters, since the menu shows the entries as they
    // are listed and the checks below use fixed positions.
    const std::vector<std::optional<ExpectedEntry>> expected = {
        ExpectedEntry{"tray-open", "Kestrova v0.3.10", true},
        ExpectedEntry{std::nullopt, "Status: Healthy", false},
        std::nullopt,
        ExpectedEntry{"tray-restart-update", "Restart to Update", false},
        std::nullopt,
        ExpectedEntry{"tray-new-session", "New Session", true},
        ExpectedEntry{std::nullopt, "0 sessions running", false},
        std::nullopt,
        ExpectedEntry{"tray-settings", "Settings", true},
        ExpectedEntry{"tray-toggle-avatar", "Show/Hide Avatar", true},
        std::nullopt,
        ExpectedEntry{"tray-quit", "Quit", true},
    };
    // An ASSERT, because the loop indexes both lists by the same number.
    ASSERT_EQ(menu->entries.size(), expected.size());
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Counted from 1, so a failure names the entry as a reader would count it in the menu.
        SCOPED_TRACE(i + 1);
        // Gives null when the entry holds something other than an item, which is how a separator
        // is recognised.
        const auto* item = std::get_if<shell::TrayMenuItem>(&menu->entries[i]);
        if (!expected[i]) {
            EXPECT_EQ(item, nullptr) << "a separator";
            continue;
        }
        ASSERT_NE(item, nullptr);
        if (expected[i]->id) {
            EXPECT_EQ(item->id(), *expected[i]->id);
        }
        EXPECT_EQ(item->text(), expected[i]->text);
        EXPECT_EQ(item->enabled(), expected[i]->enabled);
        ids.push_back(item->id());
    }
    // The generated ids are real ids, unlike any other item's.
    std::sort(ids.begin(), ids.end());
    // adjacent_find compares neighbours, so duplicates are found only after the sort.
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    EXPECT_EQ(std::count(ids.begin(), ids.end(), ""), 0);

    // The record holds the very items of the menu.
    const app::TrayMenuState& state = *menu->state;
    // Positions 1, 3 and 6 are the status, restart and sessions entries. The two writers change
    // the menu through this record, so separate items here would leave the visible lines
    // unchanged.
    EXPECT_EQ(std::get<shell::TrayMenuItem>(menu->entries[1]), state.status_item);
    EXPECT_EQ(std::get<shell::TrayMenuItem>(menu->entries[3]), state.restart_item);
    EXPECT_EQ(std::get<shell::TrayMenuItem>(menu->entries[6]), state.sessions_item);
    EXPECT_TRUE(state.hub_healthy.load());
}

TEST(TrayLayout, EmbeddedImageIsA32By32RgbaPng) {
    const auto png = app::tray_icon_png();
    // 8 bytes of signature, 4 of length, 4 of type, 13 of header data and 4 of checksum make 33,
    // so the reads below, up to index 25, stay inside the image.
    ASSERT_GE(png.size(), 33U);
    const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin()));
    // PNG stores its numbers with the highest byte first: 00 00 00 20 gives 32.
    const auto be32 = [&](std::size_t at) {
        return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) | (std::uint32_t{png[at + 2]} << 8) |
               std::uint32_t{png[at + 3]};
    };
    // The first chunk's type follows the 8 signature bytes and the 4 length bytes, so it starts at
    // 12.
    EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
    EXPECT_EQ(be32(16), 32U);  // width
    EXPECT_EQ(be32(20), 32U);  // height
    EXPECT_EQ(png[24], 8);     // bits per channel
    EXPECT_EQ(png[25], 6);     // colour type: RGBA
}

// ---- The two writers ----

class TrayStatusUpdates : public ::testing::Test {
protected:
    void SetUp() override {
        auto menu = app::build_tray_menu("Kestrova", "0.3.10");
        // A failed ASSERT in SetUp keeps the test body from running, so the tests can use tray_
        // without checking it.
        ASSERT_TRUE(menu) << menu.error();
        // The shared pointer keeps the record alive after the local menu and its entry list are
        // gone.
        tray_ = menu->state;
    }

    // The page's report; the icon is not there (no display), which is no error.
    void report(bool hub_healthy, std::uint32_t sessions) {
        // The update state is passed along because a report must not cover up a running update:
        // the line is chosen from both the update status and the hub health.
        const auto status = app::set_tray_status(*tray_, updates_, find_icon_, "Kestrova", hub_healthy, sessions);
        ASSERT_TRUE(status) << status.error();
    }

    // The updater's change of status, mirrored into the tray.
    void update_to(update::UpdatePhase state, std::optional<std::string> version = std::nullopt) {
        // The order matters: the status is replaced first, and the tray then gets a snapshot that
        // already holds the new one.
        updates_.replace_status(state, std::move(version), std::nullopt);
        app::apply_update_status_to_tray(*tray_, updates_.snapshot());
    }

    std::string status_line() const { return tray_->status_item.text(); }

    std::shared_ptr<app::TrayMenuState> tray_;
    update::UpdateState updates_;
    std::vector<std::string> looked_up_;
    // Records the id and finds nothing, as when no icon is shown. It writes to looked_up_ through
    // this, so it belongs to this fixture object.
    app::FindTrayIcon find_icon_ = [this](std::string_view id) -> std::optional<shell::TrayIcon> {
        looked_up_.emplace_back(id);
        return std::nullopt;
    };
};

TEST_F(TrayStatusUpdates, ReportSetsStatusAndCountAndLooksForTheIcon) {
    report(false, 2);
    EXPECT_EQ(status_line(), "Status: Hub Disconnected");
    EXPECT_EQ(tray_->sessions_item.text(), "2 sessions running");
    EXPECT_FALSE(tray_->hub_healthy.load());
    // One report makes one lookup, with this fixed icon id.
    EXPECT_EQ(looked_up_, std::vector<std::string>{"trelk-code"});

    report(true, 1);
    // The second report replaces both lines completely, and the count returns to the singular.
    EXPECT_EQ(status_line(), "Status: Healthy");
    EXPECT_EQ(tray_->sessions_item.text(), "1 session running");
    // The lines stay disabled: they are information, not actions.
    EXPECT_FALSE(tray_->status_item.enabled());
    EXPECT_FALSE(tray_->sessions_item.enabled());
}

TEST_F(TrayStatusUpdates, UpdateReturningToIdleShowsTheLastReportedHubHealth) {
    update_to(update::UpdatePhase::downloading, "0.4.0");
    // The health in this report is stored although the line keeps showing the download.
    report(false, 2);
    EXPECT_EQ(status_line(), "Status: Downloading Update");

    // No new report arrives here, so the disconnected text must come from the health stored above.
    update_to(update::UpdatePhase::idle);
    EXPECT_EQ(status_line(), "Status: Hub Disconnected");
}

// Follows the restart item through ready, error and ready without a version, with a page report in
// between.
TEST_F(TrayStatusUpdates, RestartItemFollowsOnlyTheUpdateStatus) {
    update_to(update::UpdatePhase::ready, "0.4.0");
    EXPECT_EQ(status_line(), "Status: Update Available");
    EXPECT_EQ(tray_->restart_item.text(), "Restart to Update (0.4.0)");
    EXPECT_TRUE(tray_->restart_item.enabled());

    // The page's report leaves the restart item alone.
    report(true, 3);
    // Even a healthy report does not replace the update text while an update is ready.
    EXPECT_EQ(status_line(), "Status: Update Available");
    EXPECT_EQ(tray_->restart_item.text(), "Restart to Update (0.4.0)");
    EXPECT_TRUE(tray_->restart_item.enabled());

    // Any later change that is not a ready update with a version disables it again.
    update_to(update::UpdatePhase::error);
    // The old version must go from the text too, or the disabled item would still name 0.4.0.
    EXPECT_EQ(tray_->restart_item.text(), "Restart to Update");
    EXPECT_FALSE(tray_->restart_item.enabled());

    update_to(update::UpdatePhase::ready);
    // The status line needs just the ready state, while the restart item needs a version as well,
    // so here the two differ.
    EXPECT_EQ(status_line(), "Status: Update Available");
    EXPECT_EQ(tray_->restart_item.text(), "Restart to Update");
    EXPECT_FALSE(tray_->restart_item.enabled());
}

// ---- What the items do ----

TEST(TrayChoices, EachItemRunsItsActionAndUnknownIdsNothing) {
    std::vector<std::string> calls;
    // Each action leaves its own word in calls. queue_action records the type from the action's
    // JSON, which tells the two queued actions apart.
    app::TrayActions actions{
        .show_main_window = [&] { calls.emplace_back("show"); },
        .queue_action = [&](app::DesktopAction action) { calls.push_back(app::to_json(action)["type"].get<std::string>()); },
        .toggle_avatar = [&] { calls.emplace_back("avatar"); },
        .restart_for_update = [&] { calls.emplace_back("restart"); },
        .quit = [&] { calls.emplace_back("quit"); },
    };
    struct Case {
        std::string_view id;
        std::vector<std::string> calls;
    };
    // Ids are matched exactly: capitals or a trailing space make an id unknown, and an unknown id
    // runs nothing.
    const Case cases[] = {
        {"tray-open", {"show"}},
        {"tray-new-session", {"new-session"}},
        {"tray-settings", {"open-settings"}},
        {"tray-toggle-avatar", {"avatar"}},
        {"tray-restart-update", {"restart"}},
        {"tray-quit", {"quit"}},
        {"", {}},
        {"TRAY-QUIT", {}},
        {"tray-quit ", {}},
        {"tray-unknown", {}},
        {"menu-item-1", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Emptied for each case, so the comparison also shows that one choice runs no second
        // action.
        calls.clear();
        app::handle_tray_menu_event(actions, c.id);
        EXPECT_EQ(calls, c.calls);
    }
    // Actions the program has not provided are skipped.
    app::handle_tray_menu_event(app::TrayActions{}, "tray-quit");
    // An action left out is an empty callable, which must be tested before it is called. This id
    // covers queue_action, and the one above covers quit.
    app::handle_tray_menu_event(app::TrayActions{}, "tray-settings");
}

// ---- Menu item handles ----

TEST(TrayItemHandle, RefusesTextsTheTrayCannotShow) {
    // The id is checked on its own here, because the text is valid; the later messages quote the
    // id to say which item was refused.
    EXPECT_EQ(shell::TrayMenuItem::create({.id = "", .text = "x", .enabled = true}).error(),
              "a tray menu item needs a non-empty id");
    EXPECT_EQ(shell::TrayMenuItem::create({.id = "a", .text = "bad \xFF", .enabled = true}).error(),
              "the text of tray menu item `a` is not valid UTF-8");
    // The length 3 is needed: built from the plain literal, the string would stop at the NUL and
    // hold just "a", which is valid.
    EXPECT_EQ(shell::TrayMenuItem::create({.id = "a", .text = std::string("a\0b", 3), .enabled = true}).error(),
              "the text of tray menu item `a` contains a NUL character");

    auto item = shell::TrayMenuItem::create({.id = "a", .text = "Quit", .enabled = true});
    ASSERT_TRUE(item);
    // 0xC3 begins a two-byte UTF-8 sequence whose second byte is missing. set_text applies the
    // same kind of check as create.
    EXPECT_FALSE(item->set_text("\xC3").has_value());
    EXPECT_EQ(item->text(), "Quit");  // a refused text changes nothing
    // The refusal above leaves the item usable: a valid text is still accepted afterwards.
    ASSERT_TRUE(item->set_text("Leave"));
    ASSERT_TRUE(item->set_enabled(false));
    EXPECT_EQ(item->text(), "Leave");
    EXPECT_FALSE(item->enabled());
}

}  // namespace
