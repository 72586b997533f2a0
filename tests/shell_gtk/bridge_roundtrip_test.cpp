// Calls from an application page through the bridge: answers of every kind, the shell's own
// messages, and admission by window.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/thread.h"
#include "shell/command_table.h"
#include "shell/gtk/app_webview.h"
#include "support/gtk_harness.h"

namespace shell {
namespace {

// Invokes commands from a page's JavaScript and compares what the promise gave back with JSON
// written here. The context made in SetUp answers from a small table of test commands, one for
// each kind of answer: JSON, text, bytes, an error, and an answer given later from another thread.
// A test opens a view under a window label, puts it in a window, and calls through a helper that
// turns a resolved promise into `ok` and a rejected one into `err`, so that both compare as plain
// values. Large strings are compared inside the page itself.
std::string all_byte_values() {
    std::string bytes;
    // Four rounds of 0 to 255 make 1024 bytes. Zero bytes are among them, so an answer treated as
    // a C string would come back short.
    for (int round = 0; round < 4; ++round) {
        for (int value = 0; value < 256; ++value) {
            bytes.push_back(static_cast<char>(value));
        }
    }
    return bytes;
}

// The program's commands as a test stands them in.
std::shared_ptr<const commands::CommandTable> test_commands() {
    using commands::CallScope;
    using commands::RunMode;
    auto table = std::make_shared<commands::CommandTable>();
    table->add(commands::row(
        "echo", RunMode::main,
        [](const CallScope& scope, std::optional<nlohmann::json> text, std::optional<nlohmann::json> list) {
            nlohmann::json payload = nlohmann::json::object();
            // An argument that was not given leaves its key out of the payload instead of setting
            // it to null; the large string test checks for exactly that with `in`.
            if (text) {
                payload["text"] = *text;
            }
            if (list) {
                payload["list"] = *list;
            }
            return nlohmann::json{{"payload", payload}, {"window", scope.window_label}, {"webview", scope.webview_label}};
        },
        commands::optional_arg<nlohmann::json>("text"), commands::optional_arg<nlohmann::json>("list")));
    // The error's message is what the page's promise rejects with, as a bare string.
    table->add(commands::row(
        "fail", RunMode::main, [](const CallScope&, std::string message) { return base::Status(base::fail(message)); },
        commands::arg<std::string>("message")));
    // Here the string is the whole answer, whereas `echo` returns it inside an object; the large
    // string test covers both.
    table->add(commands::row(
        "text", RunMode::main, [](const CallScope&, std::string text) { return text; }, commands::arg<std::string>("text")));
    table->add(commands::row("bytes", RunMode::main, [](const CallScope&) { return commands::Bytes{all_byte_values()}; }));
    table->add(commands::row("from_thread", RunMode::main, [](const CallScope&) {
        return commands::AnswerLater{[](Responder responder) {
            // The shared pointer keeps the lambda copyable whether or not Responder is, and gives
            // its body, where captures are const, a Responder it can change.
            auto thread = base::start_thread("answer", [responder = std::make_shared<Responder>(std::move(responder))] {
                responder->json("answered elsewhere");
            });
            // Detached because nobody here waits for it: the lambda owns the Responder, so the
            // thread needs nothing from this frame.
            if (thread) {
                thread->detach();
            }
        }};
    }));
    return table;
}

class BridgeRoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = support::make_app_web_context({{"/index.html", "<!doctype html><title>app</title>"}}, test_commands());
        ASSERT_TRUE(context_);
    }

    // Returns once the page has loaded, so a test can invoke at once. Tests declare the view
    // before its TestWindow, and the window is therefore destroyed first.
    std::unique_ptr<AppWebView> open(std::string window_label) {
        auto view = AppWebView::create_on_main(*context_, AppWebViewOptions{std::move(window_label)});
        EXPECT_TRUE(support::load_and_wait(view->widget(), [&] { view->load_on_main("index.html"); }));
        return view;
    }

    // {"ok": value} or {"err": message} of one invoke from the page.
    static nlohmann::json invoke(WebKitWebView* view, const std::string& cmd, const std::string& args_js = "{}") {
        // The command name is dumped as JSON, which makes it a quoted JavaScript string whatever
        // it contains. `args_js` goes in as it stands and must be a JavaScript expression.
        auto result = support::call_js(view, "try { return { ok: await window.__CASEMENT__.invoke(" +
                                                 nlohmann::json(cmd).dump() + ", " + args_js +
                                                 ") }; } catch (e) { return { err: e }; }");
        // With exceptions turned off, text that is not JSON parses to a discarded value, so a bad
        // answer does not end the test with a throw.
        return result ? nlohmann::json::parse(*result, nullptr, false) : nlohmann::json(result.error());
    }

    std::shared_ptr<AppWebContext> context_;
};

TEST_F(BridgeRoundTrip, JsonArgumentsInJsonOut) {
    auto view = open("main");
    support::TestWindow window(GTK_WIDGET(view->widget()));
    const auto answer = invoke(view->widget(), "echo", R"({ text: "q\"</script>\u2028", list: [1, 2.5, null] })");
    const nlohmann::json expected = {
        {"ok",
         {{"payload", {{"text", "q\"</script>\u2028"}, {"list", {1, 2.5, nullptr}}}},
          {"window", "main"},
          {"webview", "main"}}}};
    EXPECT_EQ(answer, expected);
}

TEST_F(BridgeRoundTrip, AnswersAndShellMessagesReachThePage) {
    auto view = open("main");
    support::TestWindow window(GTK_WIDGET(view->widget()));
    // `Echo` shows that command names are matched with their case. The plugin rows end in three
    // ways for this window: set_title is answered as unsupported, close and log are refused by the
    // access rules, and listen gets as far as its arguments and fails on the missing `event`.
    const struct {
        const char* cmd;
        const char* args;
        nlohmann::json expected;
    } cases[] = {
        {"fail", R"({ message: "disk \"full\"" })", {{"err", "disk \"full\""}}},
        {"from_thread", "{}", {{"ok", "answered elsewhere"}}},
        {"no_such_command", "{}", {{"err", "command no_such_command not found"}}},
        {"Echo", "{}", {{"err", "command Echo not found"}}},
        {"plugin:window|set_title", R"({ title: "x" })",
         {{"err", "plugin:window|set_title is not supported by this window shell"}}},
        {"plugin:window|close", "{}", {{"err", "Command plugin:window|close not allowed by ACL"}}},
        {"plugin:log|log", "{}", {{"err", "Command plugin:log|log not allowed by ACL"}}},
        {"plugin:event|listen", "{}", {{"err", "invalid args `event` for command `plugin:event|listen`: command plugin:event|listen missing required key event"}}},
    };
    // One view serves all the rows, so a failed call must also leave the bridge working for the
    // next.
    for (const auto& c : cases) {
        EXPECT_EQ(invoke(view->widget(), c.cmd, c.args), c.expected) << c.cmd;
    }
}

// The repeated piece is 17 UTF-16 units, so 20000 of them make 340,000. Comparing with === in the
// page means that just three booleans travel back, and the harness's own transport cannot hide or
// cause a difference.
TEST_F(BridgeRoundTrip, LargeStringsArriveIntactBothWays) {
    auto view = open("main");
    support::TestWindow window(GTK_WIDGET(view->widget()));
    // Large enough to travel beside the call's JSON text; quotes, escapes, non-ASCII and a
    // character outside the basic plane must come back unchanged, at the top level and nested.
    auto result = support::call_js(view->widget(), R"(
        const big = 'a"\\\u00e9\u2028\ud83d\ude00</script>\n'.repeat(20000);
        const top = await window.__CASEMENT__.invoke("echo", { text: big, list: [1, "x"] });
        const nested = await window.__CASEMENT__.invoke("echo", { list: [big] });
        const answered = await window.__CASEMENT__.invoke("text", { text: big });
        return {
          answer: answered === big,
          top: top.payload.text === big && JSON.stringify(top.payload.list) === '[1,"x"]',
          nested: nested.payload.list[0] === big && !("text" in nested.payload),
        };)");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(nlohmann::json::parse(*result), nlohmann::json({{"answer", true}, {"top", true}, {"nested", true}}));
}

TEST_F(BridgeRoundTrip, BytesArriveAsUint8Array) {
    auto view = open("main");
    support::TestWindow window(GTK_WIDGET(view->widget()));
    // `typed` tells a Uint8Array from an ordinary array of numbers. Array.from is needed because
    // JSON.stringify writes a typed array as an object keyed by index.
    auto result = support::call_js(view->widget(), R"(
        const bytes = await window.__CASEMENT__.invoke("bytes");
        return { typed: bytes instanceof Uint8Array, values: Array.from(bytes) };)");
    ASSERT_TRUE(result) << result.error();
    const auto answer = nlohmann::json::parse(*result);
    EXPECT_EQ(answer["typed"], true);
    std::vector<int> expected;
    // Read as unsigned char: where plain char is signed, byte 255 would turn into -1 and not match
    // the page's number.
    for (unsigned char byte : all_byte_values()) {
        expected.push_back(byte);
    }
    EXPECT_EQ(answer["values"].get<std::vector<int>>(), expected);
}

TEST_F(BridgeRoundTrip, GrantedCallsDependOnTheWindowLabel) {
    auto other = open("settings");  // a window the grants do not name
    support::TestWindow window(GTK_WIDGET(other->widget()));
    // The call carries its `event`, so the error can only be the refusal and not a missing
    // argument.
    EXPECT_EQ(invoke(other->widget(), "plugin:event|emit", R"({ event: "x" })"),
              nlohmann::json({{"err", "Command plugin:event|emit not allowed by ACL"}}));
    // The program's own commands need no grant from the application's own pages.
    EXPECT_EQ(invoke(other->widget(), "echo")["ok"]["window"], "settings");
}

}  // namespace
}  // namespace shell
