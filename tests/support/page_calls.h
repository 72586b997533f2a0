#pragma once
// The page's own calls of the program's commands, through its bridge as the interface makes
// them (window.__CASEMENT__.invoke). An outcome reads as JSON text: {"ok": value} or
// {"error": message}.
//
//   EXPECT_EQ(support::invoke(view, "list_avatars", "{}"), R"({"ok":[...]})");
//   support::start_invokes(view, {{"first", "browser_store_write", "{name: 'tabs', data: 'a'}"}});
//   EXPECT_FALSE(support::settled(view, "first"));   // still on its way
//   EXPECT_EQ(support::await_invoke(view, "first"), R"({"ok":null})");

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/gtk_harness.h"

namespace support {

// A call the page starts: its name in the page's record, the command, and the arguments as a
// JavaScript expression.
struct PageCall {
    std::string name;
    std::string command;
    std::string arguments = "{}";
};

// `text` as a JavaScript string literal.
inline std::string js_string(const std::string& text) { return nlohmann::json(text).dump(); }

// Calls `command` with `arguments` (a JavaScript expression) and gives its outcome.
inline std::string invoke(WebKitWebView* view, const std::string& command, const std::string& arguments) {
    const auto answer = call_js(view, "return await window.__CASEMENT__.invoke(" + nlohmann::json(command).dump() +
                                          ", " + arguments +
                                          ").then((v) => ({ok: v}), (e) => ({error: String(e)}));");
    return answer ? *answer : answer.error();
}

// Starts the calls in one go, in the order given, without waiting for them.
inline bool start_invokes(WebKitWebView* view, const std::vector<PageCall>& calls) {
    std::string script = "window.__CALLS__ = window.__CALLS__ || {};\n";
    for (const PageCall& call : calls) {
        const std::string name = nlohmann::json(call.name).dump();
        script += "window.__CALLS__[" + name + "] = null;\nwindow.__CASEMENT__.invoke(" +
                  nlohmann::json(call.command).dump() + ", " + call.arguments + ").then((v) => { window.__CALLS__[" +
                  name + "] = {ok: v}; }, (e) => { window.__CALLS__[" + name + "] = {error: String(e)}; });\n";
    }
    script += "return 1;";
    const auto started = call_js(view, script);
    return started && *started == "1";
}

// The outcome of a started call, or none while it is on its way.
inline std::optional<std::string> settled(WebKitWebView* view, const std::string& name) {
    const auto outcome =
        call_js(view, "return (window.__CALLS__ || {})[" + nlohmann::json(name).dump() + "] || null;");
    if (!outcome || *outcome == "null") {
        return std::nullopt;
    }
    return *outcome;
}

// Waits for a started call's outcome.
inline std::string await_invoke(WebKitWebView* view, const std::string& name) {
    std::optional<std::string> outcome;
    run_until([&] {
        outcome = settled(view, name);
        return outcome.has_value();
    });
    return outcome.value_or("still on its way");
}

}  // namespace support
