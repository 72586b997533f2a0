#pragma once
// Standard base64 (alphabet A-Z a-z 0-9 + /) with canonical "=" padding.

#include <string>
#include <string_view>

#include "base/result.h"

namespace base::base64 {

// Encodes any bytes, padding the last group with "=".
std::string encode(std::string_view bytes);

// Strict decoding: the length must be a multiple of four, padding only at the end and only as
// much as the last group needs, no white space, no other characters, and no set bits left over
// in the last symbol (so every byte string has exactly one accepted text). The error is one of
// "Invalid symbol {byte}, offset {index}.", "Invalid input length.",
// "Invalid last symbol {byte}, offset {index}." or "Invalid padding".
Result<std::string> decode(std::string_view text);

}  // namespace base::base64
