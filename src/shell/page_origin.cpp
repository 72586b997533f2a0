/*
 * Compares the origin of an address with the application's own origins, and builds from the same
 * list the patterns and the script guard for the web engine.
 */
#include "shell/page_origin.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/url.h"
#include "shell/identity.h"

namespace shell {

bool is_app_origin_address(std::string_view address) {
    const auto origin = base::url_origin(address);
    if (!origin) {
        return false;
    }
    const auto origins = app_origins();
    return std::ranges::find(origins, *origin) != origins.end();
}

// An address without an origin yields an empty optional, which equals no value, so the answer is
// false.
bool is_served_app_address(std::string_view address) { return base::url_origin(address) == kAppOrigin; }

bool opens_on_the_desktop(std::string_view address) {
    const auto scheme = base::url_scheme(address);
    if (scheme == "mailto") {
        return true;
    }
    return scheme && base::is_web_scheme(*scheme) && base::url_origin(address).has_value();
}

std::vector<std::string> app_origin_patterns() {
    std::vector<std::string> patterns;
    for (const auto& origin : app_origins()) {
        patterns.push_back(origin + "/*");
    }
    return patterns;
}

std::string for_app_origins_only(std::string_view script) {
    std::string condition;
    for (const auto& origin : app_origins()) {
        if (!condition.empty()) {
            condition += " || ";
        }
        // The JSON dump quotes and escapes the origin, giving a valid JavaScript string literal.
        condition += "location.origin === " + nlohmann::json(origin).dump();
    }
    // The newline before the closing brace keeps a script ending in a // comment from swallowing
    // it.
    return "if (" + condition + ") {\n" + std::string(script) + "\n}";
}

}  // namespace shell
