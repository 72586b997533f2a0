// Events between the program and its pages: to every listening view, to one window's views,
// from page to page, with payloads that would break any script text they were spliced into.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <string>
#include <vector>

#include "base/thread.h"
#include "shell/event_text.h"
#include "shell/gtk/app_webview.h"
#include "support/gtk_harness.h"

namespace shell {
namespace {

// Sends events into two web views of one context and compares what each page recorded with JSON
// written here. SetUp leaves both pages listening and pushing pairs of event name and payload into
// window.got, and a test then emits from C++, from a worker thread or from a page. Delivery is
// asynchronous, so a test either sends `barrier` last and waits until it has arrived, or counts
// the callbacks of emit_then. The barrier works because events reach a page in the order they were
// sent: whatever was due before it has already been recorded.
class BridgeEvents : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = support::make_app_web_context({{"/index.html", "<!doctype html><title>app</title>"}}, {});
        ASSERT_TRUE(context_);
        box_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        main_ = open("main");
        overlay_ = open("avatar-overlay");
        window_ = std::make_unique<support::TestWindow>(box_);
        for (auto* view : {main_.get(), overlay_.get()}) {
            // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
            // page that did not load.
            ASSERT_TRUE(support::load_and_wait(view->widget(), [&] { view->load_on_main("index.html"); }));
            // Each listen is awaited, so the script answers only after the registrations are done.
            // An event sent earlier could be missed and would look like a delivery failure.
            ASSERT_TRUE(support::call_js(view->widget(), R"(
                window.got = [];
                for (const name of ['ping', 'barrier', 'hello'])
                  await window.__CASEMENT__.listen(name, e => window.got.push([e.event, e.payload]));
                return true;)"));
        }
    }

    // box_ must exist before this is called. Packing gives the box its own reference to the
    // widget, so resetting the returned view does not by itself take the widget out of the box.
    // The label is the name that emit_to addresses.
    std::unique_ptr<AppWebView> open(const char* label) {
        auto view = AppWebView::create_on_main(*context_, AppWebViewOptions{label});
        gtk_box_pack_start(GTK_BOX(box_), GTK_WIDGET(view->widget()), TRUE, TRUE, 0);
        return view;
    }

    // Events seen by `view`, once the barrier event sent last has arrived there.
    static nlohmann::json received_after_barrier(AppWebView& view) {
        EXPECT_TRUE(support::wait_for_js(view.widget(), "window.got.some(g => g[0] === 'barrier')"));
        auto got = support::call_js(view.widget(), "return window.got.filter(g => g[0] !== 'barrier');");
        // A script error becomes a JSON string, which equals no expected array, so the failed
        // comparison prints the error's text.
        return got ? nlohmann::json::parse(*got) : nlohmann::json(got.error());
    }

    // Members are destroyed in reverse order: the window first, then both views, and this
    // reference to the context last.
    std::shared_ptr<AppWebContext> context_;
    GtkWidget* box_ = nullptr;
    std::unique_ptr<AppWebView> main_;
    std::unique_ptr<AppWebView> overlay_;
    std::unique_ptr<support::TestWindow> window_;
};

TEST_F(BridgeEvents, EmitToReachesOnlyTheTargetWindowWithPayloadIntact) {
    const nlohmann::json payload = {{"text", "it's \"quoted\" </script><script>alert(1)</script> \u2028\u2029 \\ end"},
                                    {"n", 1.5}};
    context_->emit_to_on_main("avatar-overlay", "ping", payload);
    context_->emit_on_main("barrier", nullptr);
    // json::array is needed on the outside: nlohmann reads a braced list of two-element lists
    // headed by strings as an object, so [["ping", payload]] would turn into {"ping": payload}.
    EXPECT_EQ(received_after_barrier(*overlay_), nlohmann::json::array({{"ping", payload}}));
    // The main page listens to `ping` as well, so an empty record shows that the event was aimed
    // elsewhere, not that nobody was listening.
    EXPECT_EQ(received_after_barrier(*main_), nlohmann::json::array());
}

TEST_F(BridgeEvents, EmitFromAnyThreadReachesEveryListeningView) {
    std::shared_ptr<AppWebContext> context = context_;
    // The lambda owns a copy of the shared pointer, which keeps the context alive for as long as
    // the worker can use it.
    auto thread = base::start_thread("emitter", [context] {
        context->emit("hello", {{"from", "worker"}});
        context->emit("barrier", nullptr);
    });
    ASSERT_TRUE(thread);
    ASSERT_TRUE(thread->join());
    const auto expected = nlohmann::json::array({{"hello", {{"from", "worker"}}}});
    EXPECT_EQ(received_after_barrier(*main_), expected);
    EXPECT_EQ(received_after_barrier(*overlay_), expected);
}

TEST_F(BridgeEvents, EmitThenSaysWhenEveryListeningPageHasRunTheEvent) {
    std::shared_ptr<AppWebContext> context = context_;
    std::atomic<int> taken{0};
    auto thread = base::start_thread("emitter", [&] {
        context->emit_then("hello", {{"n", 1}}, [&] { ++taken; });
        // No page listens: taken at once on delivery.
        context->emit_then("unheard", nullptr, [&] { ++taken; });
    });
    ASSERT_TRUE(thread);
    ASSERT_TRUE(thread->join());
    // One callback is due for each emit_then, not for each view: `hello` has two listening pages
    // and still adds one, `unheard` adds the other, which makes 2.
    ASSERT_TRUE(support::run_until([&] { return taken == 2; }));
    // Taken means run: both pages hold the event already, with no barrier to wait for.
    const auto expected = nlohmann::json::array({{"hello", {{"n", 1}}}});
    for (auto* view : {main_.get(), overlay_.get()}) {
        auto got = support::call_js(view->widget(), "return window.got;");
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(nlohmann::json::parse(*got), expected);
    }
    // Looked at again after the script calls above, so that a callback run a second time would
    // show.
    EXPECT_EQ(taken, 2);
}

TEST_F(BridgeEvents, LargeStringsArriveWholeAndInOrderWithTheKeysInTheirPlace) {
    // Long enough to travel beside the payload's text; what a script would choke on, and every
    // length of UTF-8 sequence.
    std::string large;
    while (large.size() < 3 * shell::kEventPartBytes) {
        large += "it's \"quoted\" </script> \\ \n \u2028 \u00e9 \U0001F600 ";
    }
    // The ordered type keeps keys as inserted; plain nlohmann::json sorts them, and the order is
    // part of what is checked.
    std::vector<nlohmann::ordered_json> payloads;
    for (int i = 0; i < 6; ++i) {
        if (i % 2 == 0) {
            // The number between two large strings shows whether each returns to its own place
            // among the keys. The index at the end of `data` tells one event's text from
            // another's.
            payloads.push_back({{"id", i}, {"data", large + std::to_string(i)}, {"n", i}, {"tail", large}});
        } else {
            payloads.push_back({{"id", i}, {"data", "small"}});
        }
    }
    // Text a plain string cannot carry, and a key an assignment would not take, stay in the text.
    payloads.push_back({{"id", 6}, {"data", large + std::string(1, '\0')}});
    // Assigning a string to __proto__ on an ordinary JavaScript object is ignored, so the key
    // would vanish; JSON.parse makes it a property like any other.
    payloads.push_back({{"id", 7}, {"__proto__", large}});
    std::shared_ptr<AppWebContext> context = context_;
    std::atomic<int> taken{0};
    auto thread = base::start_thread("emitter", [&] {
        for (const auto& payload : payloads) {
            context->emit_then("hello", payload, [&] { ++taken; });
        }
    });
    ASSERT_TRUE(thread);
    ASSERT_TRUE(thread->join());
    ASSERT_TRUE(support::run_until([&] { return taken == static_cast<int>(payloads.size()); }));
    for (auto* view : {main_.get(), overlay_.get()}) {
        // The payload comes back as JSON text inside JSON, because the parse below sorts object
        // keys and would lose the page's order.
        auto got = support::call_js(view->widget(), R"(
            return window.got.map(g => [g[0], Object.keys(g[1]), JSON.stringify(g[1]),
                                        Object.getPrototypeOf(g[1]) === Object.prototype]);)");
        ASSERT_TRUE(got) << got.error();
        const auto received = nlohmann::json::parse(*got);
        // Fatal, because the loop indexes `received` by the positions of `payloads`.
        ASSERT_EQ(received.size(), payloads.size());
        for (std::size_t i = 0; i < payloads.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(received[i][0], "hello");
            nlohmann::json keys = nlohmann::json::array();
            for (const auto& [key, value] : payloads[i].items()) {
                keys.push_back(key);
            }
            EXPECT_EQ(received[i][1], keys);
            // The page's own JSON of what it received, read back in order: the same payload.
            EXPECT_EQ(nlohmann::ordered_json::parse(received[i][2].get<std::string>()), payloads[i]);
            EXPECT_EQ(received[i][3], true);
        }
    }
}

TEST_F(BridgeEvents, EmitToFromAnyThreadReachesItsWindowOrSaysWhyItCannot) {
    std::shared_ptr<AppWebContext> context = context_;
    base::Status to_overlay;
    base::Status to_nowhere;
    auto thread = base::start_thread("emitter", [&] {
        to_overlay = context->emit_to("avatar-overlay", "ping", {{"n", 1}});
        to_nowhere = context->emit_to("nowhere", "ping", nullptr);
        context->emit("barrier", nullptr);
    });
    ASSERT_TRUE(thread);
    // The join also makes it sound to read both statuses here, since the worker wrote them without
    // a lock.
    ASSERT_TRUE(thread->join());
    EXPECT_TRUE(to_overlay);
    ASSERT_FALSE(to_nowhere);
    EXPECT_EQ(to_nowhere.error(), "no window labelled \"nowhere\" is open");
    EXPECT_EQ(received_after_barrier(*overlay_), nlohmann::json::array({{"ping", {{"n", 1}}}}));
    EXPECT_EQ(received_after_barrier(*main_), nlohmann::json::array());

    // A window whose view is gone is no longer there to reach.
    gtk_container_remove(GTK_CONTAINER(box_), GTK_WIDGET(main_->widget()));
    // The widget had to leave the box first, while main_ could still name it.
    main_.reset();
    const auto to_closed = context_->emit_to("main", "ping", nullptr);
    ASSERT_FALSE(to_closed);
    EXPECT_EQ(to_closed.error(), "no window labelled \"main\" is open");
}

TEST_F(BridgeEvents, PagesEmitToEachOtherAndUnlistenStopsDelivery) {
    ASSERT_TRUE(support::call_js(overlay_->widget(), R"(
        await window.__CASEMENT__.emitTo('main', 'hello', { n: 1 });
        await window.__CASEMENT__.emit('hello', [2]);
        return true;)"));
    ASSERT_TRUE(support::call_js(main_->widget(), R"(
        const off = await window.__CASEMENT__.listen('late', () => {});
        await off();
        await window.__CASEMENT__.emit('barrier', null);
        return true;)"));
    // `emit` reaches the sender too: main sees the targeted event and then the general one, the
    // overlay only its own general one.
    EXPECT_EQ(received_after_barrier(*main_), nlohmann::json::array({{"hello", {{"n", 1}}}, {"hello", {2}}}));
    EXPECT_EQ(received_after_barrier(*overlay_), nlohmann::json::array({{"hello", {2}}}));
    // Asks the program's side as well, since the page's callback for `late` does nothing that a
    // test could see.
    EXPECT_FALSE(main_->listeners_on_main().listens_to("late"));
}

}  // namespace
}  // namespace shell
