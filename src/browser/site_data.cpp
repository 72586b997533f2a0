/*
 * Pure string and list work behind listing and clearing site data; no store, thread or file is
 * touched here. Every question of which site a name belongs to goes through domain_matches, so
 * rows, cookie counts and clears agree on what a subdomain is. A list feeds the result of
 * cookie_domain_list to site_data_rows. A clear runs the page's sites through normalised_sites
 * once, then asks taken_by_clear about each record and cookie.
 */
#include "browser/site_data.h"

#include <algorithm>
#include <utility>

#include "base/text.h"

namespace browser_profile {
namespace {

std::string_view without_leading_dots(std::string_view text) {
    const auto first = text.find_first_not_of('.');
    return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

std::uint64_t cookies_of(std::string_view site, const std::vector<std::string>& cookie_domains) {
    return static_cast<std::uint64_t>(std::ranges::count_if(
        cookie_domains, [&](const std::string& domain) { return domain_matches(domain, site); }));
}

}  // namespace

nlohmann::ordered_json to_json(const SiteDataRecord& record) {
    nlohmann::ordered_json json;
    json["site"] = record.site;
    json["types"] = record.types;
    json["cookies"] = record.cookies;
    return json;
}

bool domain_matches(std::string_view host, std::string_view domain) {
    const std::string h = base::text::ascii_lower(without_leading_dots(host));
    const std::string d = base::text::ascii_lower(without_leading_dots(domain));
    // Without this, two empty names would compare equal below and count as a match.
    if (d.empty()) {
        return false;
    }
    // For "a.example.com" under "example.com" the byte at 13 - 11 - 1 = 1 is the dot, so it
    // matches; "notexample.com" has a "t" at 2 and does not. The size test comes first because the
    // index would wrap below zero.
    return h == d || (h.size() > d.size() && h.ends_with(d) && h[h.size() - d.size() - 1] == '.');
}

std::vector<std::string> cookie_domain_list(const std::vector<std::optional<std::string>>& domains) {
    std::vector<std::string> list;
    for (const auto& domain : domains) {
        if (domain) {
            list.push_back(domain->starts_with('.') ? domain->substr(1) : *domain);
        }
    }
    return list;
}

std::vector<SiteDataRecord> site_data_rows(std::vector<SiteDataRecord> records,
                                           const std::vector<std::string>& cookie_domains) {
    for (auto& record : records) {
        record.cookies = cookies_of(record.site, cookie_domains);
    }
    // The sites of cookies no record covers, each standing for its subdomains as well.
    std::vector<std::string> cookie_sites;
    for (const std::string& domain : cookie_domains) {
        const std::string_view site = without_leading_dots(domain);
        const auto under = [&](const std::string& other) { return domain_matches(site, other); };
        if (site.empty() || std::ranges::any_of(records, [&](const auto& r) { return domain_matches(site, r.site); }) ||
            std::ranges::any_of(cookie_sites, under)) {
            continue;
        }
        // A parent that comes after its subdomains replaces them: "a.x.org", "b.x.org", "x.org"
        // leave just "x.org", with a count of 3. So no entry lies under another.
        std::erase_if(cookie_sites, [&](const std::string& other) { return domain_matches(other, site); });
        cookie_sites.emplace_back(site);
    }
    for (auto& site : cookie_sites) {
        // Counted before `site` is moved into the row.
        const std::uint64_t count = cookies_of(site, cookie_domains);
        records.push_back({.site = std::move(site), .types = {std::string(kCookiesType)}, .cookies = count});
    }
    std::ranges::stable_sort(records, {}, &SiteDataRecord::site);
    return records;
}

std::vector<std::string> normalised_sites(const std::vector<std::string>& sites) {
    std::vector<std::string> normalised;
    for (const std::string& site : sites) {
        std::string_view rest = base::text::trim(site);
        while (rest.starts_with("www.")) {
            rest.remove_prefix(4);
        }
        if (!rest.empty()) {
            normalised.push_back(base::text::ascii_lower(rest));
        }
    }
    return normalised;
}

// Clearing "a.x.org" also takes "x.org", but not its sibling "b.x.org". An empty list takes
// nothing here, so callers must handle "clear everything" themselves.
bool taken_by_clear(std::string_view name, const std::vector<std::string>& sites) {
    return std::ranges::any_of(sites, [&](const std::string& site) {
        return domain_matches(site, name) || domain_matches(name, site);
    });
}

}  // namespace browser_profile
