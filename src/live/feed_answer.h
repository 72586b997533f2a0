#pragma once
// The live feed's answer: the newest live build for this application, or word that the
// release service withdrew live builds.

#include <optional>
#include <string_view>

#include "base/result.h"
#include "live/manifest.h"

namespace live_update {

struct FeedAnswer {
    std::optional<live_update::SignedManifest> manifest;  // absent or null: no build
    bool cleared = false;

    friend bool operator==(const FeedAnswer&, const FeedAnswer&) = default;
};

// Reads the answer strictly: text that is not JSON, a key given twice or a value of the wrong
// type fails with the reader's message; unknown keys are ignored.
base::Result<FeedAnswer> parse_feed_answer(std::string_view text);

// An entity tag worth remembering: every byte a horizontal tab or in 0x20..0x7E (an empty
// tag included). Anything else could not be sent back in a request header.
bool is_valid_entity_tag(std::string_view tag);

}  // namespace live_update
