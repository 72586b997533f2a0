#pragma once
// Hands one event to a page's bridge script.

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>

namespace shell {

// Main thread. Calls the page's window.__CASEMENT__.__dispatch with the event name and the
// payload's JSON text as function arguments, so no payload text ever becomes script source.
// `hold`, when given, is kept until the page has run the call.
void deliver_event_on_main(WebKitWebView* view, std::string_view event, const std::string& payload_json,
                           const std::shared_ptr<void>& hold = {});

}  // namespace shell
