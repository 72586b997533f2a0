/*
 * Extracts a data URL's payload by splitting at the first comma and decoding only if the header
 * asks for it.
 */
#include "browser/data_url.h"

#include "base/base64.h"

namespace browser_menu {

base::Result<std::string> data_url_bytes(std::string_view address) {
    constexpr std::string_view kScheme = "data:";
    if (!address.starts_with(kScheme)) {
        return base::fail("not a data URL");
    }
    const std::string_view rest = address.substr(kScheme.size());
    const std::size_t comma = rest.find(',');
    if (comma == std::string_view::npos) {
        return base::fail("data URL without a comma");
    }
    const std::string_view payload = rest.substr(comma + 1);
    // The semicolon counts and so does case: "image/png;base64" is decoded, while "base64" alone
    // or ";BASE64" returns the payload as written.
    if (!rest.substr(0, comma).ends_with(";base64")) {
        return std::string(payload);
    }
    auto bytes = base::base64::decode(payload);
    if (!bytes) {
        return base::fail("invalid base64 in data URL: " + bytes.error());
    }
    return std::move(*bytes);
}

}  // namespace browser_menu
