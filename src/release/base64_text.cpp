/*
 * Turns base64 text into a checked string: trimming comes before decoding, and the UTF-8 check
 * runs on the decoded bytes, not the input.
 */
#include "release/base64_text.h"

#include <utility>

#include "base/base64.h"
#include "base/text.h"

namespace release {

base::Result<std::string> decode_b64_text(std::string_view text) {
    auto bytes = base::base64::decode(base::text::trim(text));
    if (!bytes) {
        return base::fail("invalid base64: " + bytes.error());
    }
    if (!base::text::is_valid_utf8(*bytes)) {
        return base::fail("invalid utf-8");
    }
    return std::move(*bytes);
}

}  // namespace release
