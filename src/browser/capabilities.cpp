/*
 * Answers what the browser can do: the struct's default values are the answer, and to_json()
 * writes them under camelCase keys.
 */
#include "browser/capabilities.h"

namespace browser_profile {

BrowserCapabilities browser_capabilities() { return {}; }

nlohmann::ordered_json to_json(const BrowserCapabilities& capabilities) {
    // An ordered object keeps insertion order, so the order of these assignments is the output's.
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["devtools"] = capabilities.devtools;
    json["persistentProfile"] = capabilities.persistent_profile;
    json["siteData"] = capabilities.site_data;
    json["screenshots"] = capabilities.screenshots;
    json["hardReload"] = capabilities.hard_reload;
    return json;
}

}  // namespace browser_profile
