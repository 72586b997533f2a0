#pragma once
// The shell's built-in plugin calls: the event plugin ("plugin:event|listen", "unlisten",
// "emit", "emit_to"). Calls of the plug-ins the program registered go to those; other plugin
// calls, granted or not, are not implemented by this shell.

#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/bridge.h"

namespace shell {

class AppWebView;

// Main thread. `name` is an admitted "plugin:…" call; answers through `responder`.
void handle_plugin_call_on_main(AppWebView& view, std::string_view name, const nlohmann::json& args,
                                Responder& responder);

}  // namespace shell
