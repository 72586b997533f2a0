#pragma once
// The program's JSON output format. Pretty output indents by two spaces, one member or element
// per line, empty containers as "{}" and "[]", keys in insertion order, ": " after keys. Text
// stays UTF-8 (only quotes, backslashes and control characters are escaped, "/" is not);
// invalid UTF-8 in a string becomes U+FFFD instead of failing. Floats are written with the
// fewest digits that read back exactly and always look like floats ("1.0", "0.1", "1e16",
// "1e-7"), so a file read back strictly keeps integers and floats apart. NaN and infinities,
// which JSON cannot carry, are written as null.

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace base::json {

enum class TrailingNewline { no, yes };

std::string to_pretty(const nlohmann::ordered_json& value, TrailingNewline newline);

// No white space at all: {"a":[1,2]}. A document with sorted keys is written in that order.
std::string to_compact(const nlohmann::ordered_json& value);
std::string to_compact(const nlohmann::json& value);

// One finite float as it appears in the output: 1.0, 0.1, -0.0, 1e16, 1.5e-7.
std::string float_text(double value);

}  // namespace base::json
