#pragma once
// An event's payload as it crosses to the pages: JSON text, with the object's large strings
// beside it. Written into the text, such a string (a terminal's output, say) would be scanned
// and copied once more on each side; beside it, the page puts it back under its key, where the
// text holds its place, so the page sees the same payload with its keys in the same order.

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

// Strings of an object payload this long or longer travel beside its text.
inline constexpr std::size_t kEventPartBytes = 64 * 1024;

struct EventText {
    // The payload's compact JSON; each member taken out holds null in it.
    std::string json;
    // The members taken out, in the payload's order: their keys as a JSON array (empty text when
    // none is), and their texts, well-formed UTF-8 without NUL, so that they reach the page
    // exactly as the JSON text would have carried them.
    std::string part_keys;
    std::vector<std::string> parts;
};

EventText event_text(nlohmann::ordered_json payload);

}  // namespace shell
