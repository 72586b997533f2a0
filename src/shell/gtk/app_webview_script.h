#pragma once
// Script evaluation in an application web view's top frame, in the page's own world.

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace shell {

// Main thread. Runs `script`, in the script world `world` when one is named; its result and
// any exception are ignored.
void evaluate_on_main(WebKitWebView* view, std::string_view script, const char* world = nullptr);

// Main thread. Runs `script` and calls `done` on the main thread with the completion value as
// JSON text ("null" for undefined), or the engine's message when the script threw or the value
// cannot be expressed as JSON.
using EvaluateCallback = std::function<void(base::Result<std::string> json)>;
void evaluate_json_on_main(WebKitWebView* view, std::string_view script, EvaluateCallback done);

// Main thread. The same, with none in place of "null" for a value that has no JSON form:
// undefined, a function, a symbol, or a date (whose JSON would be a text the page never had).
using EvaluateValueCallback = std::function<void(base::Result<std::optional<std::string>> json)>;
void evaluate_value_on_main(WebKitWebView* view, std::string_view script, EvaluateValueCallback done);

}  // namespace shell
