// The relay between long-lived holders and the application's pages.

#include "shell/event_relay.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace shell {
namespace {

// Answers every window-bound event with a failure for the window "gone", success otherwise.
class Pages final : public EventEmitter {
public:
    // The "*:" prefix tells a broadcast apart from an event sent to one window. Payloads are not
    // recorded.
    void emit(std::string event, nlohmann::ordered_json) override { delivered.push_back("*:" + event); }
    base::Status emit_to(std::string window_label, std::string event, nlohmann::ordered_json) override {
        // A refused event returns before it is recorded, so delivered lists successes only.
        if (window_label == "gone") {
            return base::fail("no window labelled \"gone\" is open");
        }
        delivered.push_back(window_label + ":" + event);
        return {};
    }
    std::vector<std::string> delivered;
};

TEST(EventRelay, PassesOnWhatThePagesAnswerUntilTheyAreGone) {
    auto pages = std::make_shared<Pages>();
    EventRelay relay(pages);

    EXPECT_TRUE(relay.emit_to("main", "ping", nullptr));
    const auto refused = relay.emit_to("gone", "ping", nullptr);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "no window labelled \"gone\" is open");
    relay.emit("hello", nullptr);
    EXPECT_EQ(pages->delivered, (std::vector<std::string>{"main:ping", "*:hello"}));

    // The test still holds pages here, so the failures below come from release() and not from an
    // expired pointer.
    relay.release();
    const auto released = relay.emit_to("main", "ping", nullptr);
    ASSERT_FALSE(released);
    EXPECT_EQ(released.error(), "the application's pages are gone");
    // emit() returns nothing to check. The count staying at 2 is what shows that the event was
    // dropped.
    relay.emit("hello", nullptr);
    EXPECT_EQ(pages->delivered.size(), 2u);

    // The temporary shared_ptr dies at the end of this statement, so the relay's weak pointer has
    // already expired when emit_to is called.
    EventRelay orphan(std::weak_ptr<EventEmitter>(std::make_shared<Pages>()));
    EXPECT_EQ(orphan.emit_to("main", "ping", nullptr).error(), "the application's pages are gone");
}

}  // namespace
}  // namespace shell
