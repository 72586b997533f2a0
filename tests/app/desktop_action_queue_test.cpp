// The queue between native sources of desktop actions and the page that drains them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/desktop_action_queue.h"
#include "base/log.h"
#include "support/log_capture.h"
#include "support/lines.h"
#include "support/temp_dir.h"

namespace app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace da = desktop_action;

// Comparing the dumped text also pins the key order, which a comparison of parsed values would
// miss. A plugin without a version still writes the key, as null, so both plugin rows have the
// same set of keys.
TEST(DesktopActionJson, WritesEveryKindWithTypeFirst) {
    struct Case {
        DesktopAction action;
        std::string json;
    };
    const Case cases[] = {
        {da::NewSession{}, R"({"type":"new-session"})"},
        {da::OpenSettings{}, R"({"type":"open-settings"})"},
        {da::ZoomIn{}, R"({"type":"zoom-in"})"},
        {da::ZoomOut{}, R"({"type":"zoom-out"})"},
        {da::ZoomReset{}, R"({"type":"zoom-reset"})"},
        {da::OpenFeedback{}, R"({"type":"open-feedback"})"},
        {da::OpenWalkthroughs{}, R"({"type":"open-walkthroughs"})"},
        {da::OpenSession{"s-1"}, R"({"type":"open-session","sessionId":"s-1"})"},
        {da::JoinLeague{"team_7"}, R"({"type":"join-league","code":"team_7"})"},
        {da::CloudSignIn{}, R"({"type":"cloud-sign-in"})"},
        {da::Doctor{}, R"({"type":"doctor"})"},
        {da::InstallFeaturedAutomation{"daily-digest"},
         R"({"type":"install-featured-automation","featuredId":"daily-digest"})"},
        {da::InstallMarketplacePlugin{"acme:tool", "1.2.0"},
         R"({"type":"install-marketplace-plugin","catalogId":"acme:tool","version":"1.2.0"})"},
        {da::InstallMarketplacePlugin{"acme:tool", std::nullopt},
         R"({"type":"install-marketplace-plugin","catalogId":"acme:tool","version":null})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_json(c.action).dump(), c.json);
    }
}

struct Signal {
    std::string window;
    std::string event;
    nlohmann::json payload;
    std::size_t queued_when_sent;
};

// Records every signal together with how many actions were queued when it was sent.
class RecordingEvents final : public shell::EventEmitter {
public:
    explicit RecordingEvents(const DesktopActionState& queue) : queue_(queue) {}

    // Actions go to one named window, so a broadcast marks the running test as failed, without
    // stopping it.
    void emit(std::string event, nlohmann::ordered_json) override { ADD_FAILURE() << "broadcast of " << event; }
    base::Status emit_to(std::string window_label, std::string event, nlohmann::ordered_json payload) override {
        // Recorded before the failure check, so a send that fails still counts as an attempt. The
        // size is read during the call, which lets a test tell whether the append came before the
        // signal.
        signals.push_back({std::move(window_label), std::move(event), std::move(payload), queue_.size()});
        if (failure) {
            return base::fail(*failure);
        }
        return {};
    }

    std::vector<Signal> signals;
    std::optional<std::string> failure;

private:
    const DesktopActionState& queue_;
};

class DesktopActionQueue : public ::testing::Test {
protected:
    void SetUp() override {
        route_.queue = queue_;
        route_.events = events_;
        // Noting the queue's size rather than a bare count shows both how often the window came
        // forward and whether that happened before the append.
        route_.show_main_window = [this] { shown_with_queued_.push_back(queue_->size()); };
    }
    std::vector<std::string> log_lines() { return log_.lines(); }

    // Empties the queue as it reads, so a second call in the same test answers "[]" unless
    // something was queued in between.
    std::string drained() { return drain_desktop_actions_json(*queue_).dump(); }

    support::TempDir dir_;
    // Must stay declared before `events_`, which is built from `*queue_` and keeps a reference to
    // it. Members are built in this order and destroyed in reverse, so the queue is there first
    // and leaves last.
    std::shared_ptr<DesktopActionState> queue_ = std::make_shared<DesktopActionState>();
    std::shared_ptr<RecordingEvents> events_ = std::make_shared<RecordingEvents>(*queue_);
    std::vector<std::size_t> shown_with_queued_;
    DesktopActionRoute route_;

private:
    support::LogCapture log_;
};

TEST_F(DesktopActionQueue, SignalsEachActionAndOneDrainAnswersAllInOrder) {
    queue_desktop_action(route_, da::ZoomIn{});
    queue_desktop_action(route_, da::OpenSession{"s-9"});

    // The window comes forward before each append; each signal follows its own append.
    EXPECT_THAT(shown_with_queued_, ElementsAre(0u, 1u));
    ASSERT_EQ(events_->signals.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(events_->signals[i].window, "main");
        EXPECT_EQ(events_->signals[i].event, "desktop-action-pending");
        // The signal carries no action; it only tells the page to drain, and the actions
        // themselves travel in the answer to that drain.
        EXPECT_TRUE(events_->signals[i].payload.is_null());
        // The counts must be 1 and 2. A signal sent ahead of its append would see 0 and 1, and a
        // page that drained at once would miss the action.
        EXPECT_EQ(events_->signals[i].queued_when_sent, i + 1);
    }

    EXPECT_EQ(drained(), R"([{"type":"zoom-in"},{"type":"open-session","sessionId":"s-9"}])");
    EXPECT_EQ(drained(), "[]");
}

TEST_F(DesktopActionQueue, DrainingAnEmptyQueueAnswersNothing) {
    EXPECT_TRUE(drain_desktop_actions(*queue_).empty());
    EXPECT_EQ(drained(), "[]");
}

TEST_F(DesktopActionQueue, KeepsOnlyTheNewestActionsWhenTheBoundIsReached) {
    constexpr std::size_t kPushed = 300;
    for (std::size_t i = 0; i < kPushed; ++i) {
        queue_desktop_action(route_, da::OpenSession{"s" + std::to_string(i)});
    }
    // Reaching the bound does not silence the signals: every push sends one, including those that
    // push out an older action.
    EXPECT_EQ(events_->signals.size(), kPushed);

    // Has to run before the log is read below, because the drain is what writes the second
    // warning, covering the 43 drops after the first.
    const auto actions = drain_desktop_actions(*queue_);
    ASSERT_EQ(actions.size(), kMaxQueuedDesktopActions);
    for (std::size_t i = 0; i < actions.size(); ++i) {
        const auto* session = std::get_if<da::OpenSession>(&actions[i]);
        // get_if gives null for another kind of action, so the test stops here before the pointer
        // is used.
        ASSERT_NE(session, nullptr);
        // With 300 pushed and 256 kept, the oldest 44 are gone: index 0 holds "s44" and index 255
        // holds "s299".
        EXPECT_EQ(session->session_id, "s" + std::to_string(kPushed - kMaxQueuedDesktopActions + i));
    }

    // One warning for the burst of drops, and the rest counted once the page drains.
    EXPECT_THAT(log_lines(),
                ElementsAre(HasSubstr("[desktop][WARN] desktop action queue full (256 actions): dropped the oldest, "
                                      "open-session"),
                            HasSubstr("[desktop][WARN] dropped 43 more desktop actions while the queue was full")));
}

TEST_F(DesktopActionQueue, AFailedSignalIsLoggedAndTheActionStaysQueued) {
    // The route shares this recorder, so setting the field now makes its next emit_to return the
    // error.
    events_->failure = "window main not found";
    queue_desktop_action(route_, da::Doctor{});

    EXPECT_THAT(log_lines(),
                ElementsAre(HasSubstr("[desktop][WARN] failed to signal pending action: window main not found")));
    EXPECT_EQ(drained(), R"([{"type":"doctor"}])");
}

// Showing the window and sending the signal are both optional to queueing. `bare` has an empty
// callback and no emitter, so each step has to be skipped rather than called. The second route's
// callback throws, and the exception must neither reach the caller nor prevent the append and the
// signal that follow.
TEST_F(DesktopActionQueue, QueuesWithoutAWindowOrAnEmitter) {
    const DesktopActionRoute bare{queue_, {}, nullptr};
    queue_desktop_action(bare, da::NewSession{});
    route_.show_main_window = [] { throw std::runtime_error("no display"); };
    queue_desktop_action(route_, da::OpenSettings{});

    EXPECT_EQ(drained(), R"([{"type":"new-session"},{"type":"open-settings"}])");
    // The one signal belongs to the second action, as `bare` had nothing to send through.
    EXPECT_EQ(events_->signals.size(), 1u);
}

// Four of the six arguments add nothing: the program's path, an option, a link with an unknown
// route and a web address. The other two are queued in the order given, and the returned count
// covers only them.
TEST_F(DesktopActionQueue, QueuesOnlyTheArgumentsThatAreDeepLinks) {
    const std::vector<std::string> arguments = {
        "/usr/lib/kestrova/bin/kestrova", "kestrova://doctor", "--minimized", "kestrova://nothing",
        "dravenmill://join/ABCD", "https://example.com/open",
    };
    EXPECT_EQ(queue_desktop_actions_from_arguments(route_, arguments), 2u);
    EXPECT_EQ(events_->signals.size(), 2u);
    EXPECT_EQ(shown_with_queued_.size(), 2u);
    EXPECT_EQ(drained(), R"([{"type":"doctor"},{"type":"join-league","code":"ABCD"}])");

    // The totals below stay at 2 from the first call: without a usable link the window is not
    // brought forward and no signal is sent.
    EXPECT_EQ(queue_desktop_actions_from_arguments(route_, {"kestrova", "kestrova://"}), 0u);
    EXPECT_EQ(events_->signals.size(), 2u);
    EXPECT_EQ(shown_with_queued_.size(), 2u);
}

}  // namespace
}  // namespace app
