#pragma once
// The text that crosses between the page and the native side of the command bridge. No GTK:
// the bridge's page scripts produce and consume exactly these forms.
//
// Page → native: the pair [origin, detail], where the origin is what the engine reports as the
// calling document's origin (read in the bridge's isolated world, out of the page's reach) and
// the detail is the page's JSON text {"id": …, "cmd": "name", "args": {…}}. Large string
// arguments follow the pair as further strings, their keys in args listed in order in the
// detail's "parts": [key, …].
// Native → page: the reply detail {"id": …, "ok": true, "value": …} or
// {"id": …, "ok": false, "error": "message"}; a large string answer is "s<id>\n" followed by
// the string itself; a bytes answer is "b<id>\n" followed by one
// character per byte (U+0000 to U+00FF, written as UTF-8), so that its bytes never pass through
// base64 or a JSON parse on the way to the page.
//
// Both directions are large at times (a 24 MiB store write, a window capture): the argument
// text is parsed once, at memory speed, and an answer is copied as few times as it can be.

#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/bridge.h"
#include "shell/identity.h"

namespace shell {

struct InboundCall {
    std::string origin;
    std::string id_json;  // the page's call id as JSON text, echoed in the reply
    std::string name;
    nlohmann::json payload;  // an object; absent or null arguments become {}
};

// Fails with a plain sentence for a detail that is not of the form above.
base::Result<InboundCall> parse_inbound_call(std::string_view origin, std::string_view detail,
                                             std::span<const std::string_view> parts = {});

// Each byte of `bytes` as the character of the same number, in UTF-8: ASCII stays as it is,
// the rest takes two bytes.
void append_bytes_as_characters(std::string& out, std::string_view bytes);

// The reply detail for the call with `id_json`, as UTF-8.
std::string reply_detail(std::string_view id_json, const Answer& answer);

}  // namespace shell
