/*
 * Turns an event payload into compact JSON and lifts large top-level strings out of it into
 * separate parts. Strings nested deeper, and those whose key or text fails a check, stay in the
 * JSON.
 */
#include "shell/event_text.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "base/json_writer.h"
#include "base/text.h"

namespace shell {
namespace {

bool travels_beside(std::string_view key, const std::string& text) {
    // The page puts a part back by assignment, which a key named "__proto__" would not take.
    return text.size() >= kEventPartBytes && key != "__proto__" && key.find('\0') == std::string_view::npos &&
           base::text::is_valid_utf8(key) && std::memchr(text.data(), '\0', text.size()) == nullptr &&
           base::text::is_valid_utf8(text);
}

}  // namespace

EventText event_text(nlohmann::ordered_json payload) {
    EventText out;
    nlohmann::ordered_json keys = nlohmann::ordered_json::array();
    if (payload.is_object()) {
        for (auto& [key, value] : payload.items()) {
            if (value.is_string() && travels_beside(key, value.get_ref<const std::string&>())) {
                keys.push_back(key);
                out.parts.push_back(std::move(value.get_ref<std::string&>()));
                // Null replaces the string instead of the member being erased, so the key keeps
                // its place: with 70000 bytes under "data", an object with keys "id" and "data"
                // becomes {"id":7,"data":null}, with part_keys ["data"] and one entry in parts.
                value = nullptr;
            }
        }
    }
    out.json = base::json::to_compact(payload);
    if (!out.parts.empty()) {
        out.part_keys = base::json::to_compact(keys);
    }
    return out;
}

}  // namespace shell
