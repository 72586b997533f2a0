#pragma once
// JSON text read and scanned at memory speed, for the large messages of the command bridge.
// parse_json_text reads by these rules (RFC 8259: no comments or trailing commas, a byte-order
// mark skipped, strings of well-formed UTF-8 without raw control characters, paired surrogate
// escapes, finite numbers, nothing but white space after the value (a NUL byte ends the text);
// a repeated key keeps its last value; integers without a sign read as unsigned, with one as
// signed, and those out of range as floats) and copies a long string with a few block copies
// rather than byte by byte.

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace base::json {

// None when `text` is not exactly one JSON value (or nests deeper than 512 levels).
std::optional<nlohmann::json> parse_json_text(std::string_view text);

// How many leading bytes of `text` can stand in a JSON string as they are: up to the first
// quote, backslash or control character.
std::size_t plain_string_prefix(std::string_view text);

}  // namespace base::json
