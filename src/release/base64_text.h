#pragma once
// Text that the release service hands over in base64: public keys and signatures.

#include <string>
#include <string_view>

#include "base/result.h"

namespace release {

// Trims white space at both ends, decodes strict standard base64 and reads the bytes as UTF-8.
// Errors: "invalid base64: {decoder's description}", "invalid utf-8".
base::Result<std::string> decode_b64_text(std::string_view text);

}  // namespace release
