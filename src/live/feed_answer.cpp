/*
 * Turns the feed's body into a typed answer in two stages, strict JSON parsing and then record
 * decoding, and screens the entity tags that a later conditional request would send back.
 */
#include "live/feed_answer.h"

#include <utility>

#include "base/json_decode.h"
#include "base/json_reader.h"

namespace live_update {

base::Result<FeedAnswer> parse_feed_answer(std::string_view text) {
    auto node = base::json::parse_strict(text);
    if (!node) {
        return base::fail(std::move(node.error()));
    }
    return base::json::decode_record(*node, "struct FeedAnswer", [](base::json::RecordReader& r) {
        FeedAnswer answer;
        answer.manifest = r.optional<live_update::SignedManifest>("manifest");
        answer.cleared = r.optional_or<bool>("cleared", false);
        return answer;
    });
}

bool is_valid_entity_tag(std::string_view tag) {
    for (const char c : tag) {
        const auto byte = static_cast<unsigned char>(c);
        // DEL (0x7F) and every byte from 0x80 up fail the upper bound.
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) {
            return false;
        }
    }
    return true;
}

}  // namespace live_update
