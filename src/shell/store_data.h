#pragma once
// What a persistent store of the browser views holds, as the window shell reports it: one
// record per site with the kinds of data kept for it, and the cookies of the store. Records are
// named by the engine (usually a registrable domain); kinds are WebKit's data-type identifiers
// ("WKWebsiteDataTypeCookies", "WKWebsiteDataTypeLocalStorage", …), the texts the user interface
// reads.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace shell {

struct WebsiteDataRecord {
    std::string name;
    // In the engine's fixed order of kinds.
    std::vector<std::string> types;
};

// One cookie of a store. Only its domain is readable here (a leading "." marks a cookie of the
// domain and its subdomains); the rest stays with the engine, so that exactly this cookie can be
// deleted and its value is never copied out.
struct StoreCookie {
    std::optional<std::string> domain;
    std::shared_ptr<const void> native;
};

// Each called once, later, on the main thread.
using WebsiteDataRecordsCallback = std::function<void(base::Result<std::vector<WebsiteDataRecord>> records)>;
using StoreCookiesCallback = std::function<void(base::Result<std::vector<StoreCookie>> cookies)>;
using StoreDoneCallback = std::function<void(base::Status outcome)>;
// Chooses a record to remove by its name.
using RecordSelector = std::function<bool(std::string_view name)>;

}  // namespace shell
