#pragma once
// Which sites keep data in the shared browser profile, as the user interface lists them: the
// engine's records of the store with the number of cookies of each, plus rows for the sites
// that only have cookies; and which records and cookies a clear of some sites takes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace browser_profile {

inline constexpr std::string_view kCookiesType = "WKWebsiteDataTypeCookies";

struct SiteDataRecord {
    std::string site;
    std::vector<std::string> types{};
    std::uint64_t cookies = 0;
};

// {"site", "types", "cookies"} in that order.
nlohmann::ordered_json to_json(const SiteDataRecord& record);
inline void to_json(nlohmann::ordered_json& json, const SiteDataRecord& record) { json = to_json(record); }

// Whether `host` is `domain` or lies under it. Leading dots of both are ignored and ASCII case
// does not count; an empty domain matches nothing.
bool domain_matches(std::string_view host, std::string_view domain);

// One entry per cookie that has a domain, in the cookies' order: the domain without its one
// leading dot. Duplicates stay, one per cookie.
std::vector<std::string> cookie_domain_list(const std::vector<std::optional<std::string>>& domains);

// The listed rows: each record with the number of cookies of its site and its subdomains (one
// cookie may count for several records), then a row per site that only has cookies; sorted by
// the bytes of `site`, rows of equal sites in the order they came.
//
// A cookie-only row stands for the topmost domain of its cookies that no record covers: a
// cookie of a subdomain counts for that row and gets no row of its own. It counts every such
// cookie once, and keeps the spelling of the first cookie of its own domain.
std::vector<SiteDataRecord> site_data_rows(std::vector<SiteDataRecord> records,
                                           const std::vector<std::string>& cookie_domains);

// The sites of a clear as the page gave them, each trimmed of white space, stripped of every
// leading "www." (in that spelling) and lower-cased in ASCII; those left empty are dropped. No
// site left means a clear of everything.
std::vector<std::string> normalised_sites(const std::vector<std::string>& sites);

// Whether a clear of `sites` takes the record or cookie domain `name`: one of the sites lies
// under it, or it lies under one of them.
bool taken_by_clear(std::string_view name, const std::vector<std::string>& sites);

}  // namespace browser_profile
