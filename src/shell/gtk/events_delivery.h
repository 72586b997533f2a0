#pragma once
// Hands one event to a page's bridge script.

#include <webkit2/webkit2.h>

#include <memory>
#include <string_view>

#include "shell/event_text.h"

namespace shell {

// Main thread. Calls the page's window.__CASEMENT__.__dispatch with the event name, the
// payload's JSON text and its parts as function arguments, so no payload text ever becomes
// script source; the texts are handed over without a copy of ours. `hold`, when given, is kept
// until the page has run the call.
void deliver_event_on_main(WebKitWebView* view, std::string_view event, const std::shared_ptr<const EventText>& text,
                           const std::shared_ptr<void>& hold = {});

}  // namespace shell
