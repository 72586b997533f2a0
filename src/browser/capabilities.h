#pragma once
// What the embedded browser of this build can do, as the user interface asks it once to decide
// which controls to offer. The answer never changes while the program runs.

#include <nlohmann/json.hpp>

namespace browser_profile {

struct BrowserCapabilities {
    bool devtools = false;  // no web inspector in this build
    bool persistent_profile = true;
    bool site_data = true;
    bool screenshots = true;
    bool hard_reload = true;
};

BrowserCapabilities browser_capabilities();

// {devtools, persistentProfile, siteData, screenshots, hardReload}, in that order.
nlohmann::ordered_json to_json(const BrowserCapabilities& capabilities);

inline void to_json(nlohmann::ordered_json& json, const BrowserCapabilities& capabilities) {
    json = to_json(capabilities);
}

}  // namespace browser_profile
