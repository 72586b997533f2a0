#pragma once
// The bytes a data URL carries ("data:[type][;base64],payload"), read strictly: a page's
// address is outside input, and a picture saved from it must be exactly what it says.

#include <string>
#include <string_view>

#include "base/result.h"

namespace browser_menu {

// For "data:…" up to the first ",": the payload after it, base64-decoded when the part before
// the comma ends in ";base64" (standard alphabet, canonical padding, no white space, no stray
// bits), else byte for byte as written (escapes not undone). Fails with "not a data URL",
// "data URL without a comma" or "invalid base64 in data URL: " + the decoder's description.
base::Result<std::string> data_url_bytes(std::string_view address);

}  // namespace browser_menu
