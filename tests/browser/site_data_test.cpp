// Which sites the profile lists, with what counts, and which records and cookies a clear takes.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "browser/site_data.h"

namespace browser_profile {
namespace {

// Both sides lose all their leading dots before comparing, so "..EXAMPLE.com" still covers
// "example.com". A domain with nothing left after that, "" or "...", covers no host, not even the
// empty one. A match must begin at a dot or at the start of the host, which is why
// "badexample.test" is not under "example.test".
TEST(SiteData, DomainMatchesTheDomainAndItsSubdomainsOnly) {
    const struct {
        const char* host;
        const char* domain;
        bool matches;
    } cases[] = {
        {"shop.example.com", "example.com", true},
        {".Example.COM", "example.com", true},
        {"example.com", "..EXAMPLE.com", true},
        {"a.b.example.com", "b.example.com", true},
        {"example.com", "shop.example.com", false},
        {"badexample.test", "example.test", false},
        {"example.com", "", false},
        {"example.com", "...", false},
        {"", "", false},
        {"", "example.com", false},
        {"Ünï.example.com", "example.com", true},
        {"ÜNÏ.example.com", "ünï.example.com", false},  // only ASCII case is ignored
    };
    for (const auto& c : cases) {
        EXPECT_EQ(domain_matches(c.host, c.domain), c.matches) << c.host << " under " << c.domain;
    }
}

// One entry stands for one cookie: duplicates and order are kept so that the rows can count them,
// and a cookie without a domain leaves no entry, so five inputs give four. Just one dot goes,
// hence ".twice.test".
TEST(SiteData, CookieDomainListDropsOneLeadingDotAndCookiesWithoutDomain) {
    const std::vector<std::optional<std::string>> domains = {".example.com", "example.com", std::nullopt,
                                                             "..twice.test", ".example.com"};
    EXPECT_EQ(cookie_domain_list(domains),
              (std::vector<std::string>{"example.com", "example.com", ".twice.test", "example.com"}));
}

std::vector<std::string> sites_of(const std::vector<SiteDataRecord>& rows) {
    std::vector<std::string> sites;
    for (const auto& row : rows) {
        sites.push_back(row.site);
    }
    return sites;
}

// The text of an ordered_json keeps the keys in the order they were added, so comparing it pins
// the key order site, types, cookies as well as the values.
std::string listed(const std::vector<SiteDataRecord>& rows) {
    nlohmann::ordered_json json = nlohmann::ordered_json::array();
    for (const auto& row : rows) {
        json.push_back(row);
    }
    return json.dump();
}

TEST(SiteData, RowsCountTheCookiesOfEachRecordAndAddCookieOnlySites) {
    EXPECT_EQ(listed(site_data_rows({}, {})), "[]");

    const std::vector<SiteDataRecord> records = {
        {.site = "example.com", .types = {"WKWebsiteDataTypeLocalStorage"}},
    };
    // ".example.com" and "a.example.com" both lie under the record, which gives its count of 2
    // without adding a cookie type to it. "other.example" lies under no record and gets a row of
    // its own.
    EXPECT_EQ(listed(site_data_rows(records, cookie_domain_list({".example.com", "a.example.com", "other.example"}))),
              R"([{"site":"example.com","types":["WKWebsiteDataTypeLocalStorage"],"cookies":2},)"
              R"({"site":"other.example","types":["WKWebsiteDataTypeCookies"],"cookies":1}])");

    // One cookie counts for every record it lies under.
    const auto nested = site_data_rows({{.site = "sub.example.com"}, {.site = "example.com"}},
                                       {"x.sub.example.com", "example.com"});
    // "x.sub.example.com" lies under both records and "example.com" under the parent alone, giving
    // 2 and 1. The records went in the other way round, so the indexes below rely on the sorting.
    EXPECT_EQ(sites_of(nested), (std::vector<std::string>{"example.com", "sub.example.com"}));
    EXPECT_EQ(nested[0].cookies, 2u);
    EXPECT_EQ(nested[1].cookies, 1u);

    // Without cookies every count stays 0.
    EXPECT_EQ(site_data_rows(records, {})[0].cookies, 0u);
}

// A cookie-only site shows once, counting each of its cookies and its subdomains' once, in
// whichever order they come; a cookie of its parent domain takes its subdomain's row over.
TEST(SiteData, CookieOnlyRowsCountEveryCookieOfTheirSiteOnce) {
    // In the second case the two subdomains come first and have rows of their own until
    // "Only.test" takes both over; "only.TEST" then joins it, making 4, and the first spelling of
    // the parent stays. Siblings without a parent cookie stay apart. Names that are empty once
    // their dots are gone give no row, and "..x" is listed as "x".
    const struct {
        std::vector<std::string> domains;
        std::string rows;
    } cases[] = {
        {{"only.test", "only.test", "a.only.test"},
         R"([{"site":"only.test","types":["WKWebsiteDataTypeCookies"],"cookies":3}])"},
        {{"a.only.test", "b.only.test", "Only.test", "only.TEST"},
         R"([{"site":"Only.test","types":["WKWebsiteDataTypeCookies"],"cookies":4}])"},
        {{"a.only.test", "b.only.test"},
         R"([{"site":"a.only.test","types":["WKWebsiteDataTypeCookies"],"cookies":1},)"
         R"({"site":"b.only.test","types":["WKWebsiteDataTypeCookies"],"cookies":1}])"},
        {{".", "", "..x"},
         R"([{"site":"x","types":["WKWebsiteDataTypeCookies"],"cookies":1}])"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(listed(site_data_rows({}, c.domains)), c.rows) << c.domains.front();
    }
}

// Bytes are compared, not letters: "E" (0x45) sorts before "a" (0x61), and "é" starts with 0xC3,
// after all of ASCII. A name sorts before a longer one it begins.
TEST(SiteData, RowsAreInByteOrderOfTheirSitesAndStable) {
    const auto rows = site_data_rows({{.site = "a.example.net"},
                                      {.site = "a.example", .types = {"first"}},
                                      {.site = "Example.com"},
                                      {.site = "a.example", .types = {"second"}},
                                      {.site = "é.test"}},
                                     {"b.test"});
    EXPECT_EQ(sites_of(rows),
              (std::vector<std::string>{"Example.com", "a.example", "a.example", "a.example.net", "b.test", "é.test"}));
    // The two "a.example" records are not merged. Their types tell them apart and show that equal
    // sites keep the order they came in.
    EXPECT_EQ(rows[1].types, std::vector<std::string>{"first"});
    EXPECT_EQ(rows[2].types, std::vector<std::string>{"second"});
}

TEST(SiteData, SitesOfAClearAreNormalised) {
    const struct {
        std::vector<std::string> sites;
        std::vector<std::string> normalised;
    } cases[] = {
        {{"  www.www.Example.com \t"}, {"example.com"}},
        {{"WWW.example.com"}, {"www.example.com"}},
        {{"\u00a0\u3000Shop.Test\u2003"}, {"shop.test"}},
        {{"", "   ", "www.", "www.www.", " www. "}, {}},
        {{"a.test", "www.", "B.test"}, {"a.test", "b.test"}},
        {{"ÉCOLE.fr"}, {"École.fr"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalised_sites(c.sites), c.normalised) << c.sites.front();
    }
}

TEST(SiteData, AClearTakesNamesUnderItsSitesAndThoseItsSitesLieUnder) {
    const std::vector<std::string> sites = normalised_sites({"sub.example.com", "WWW.other.test"});
    // A name is taken when it lies under a site or a site lies under it, so even "com" goes with
    // sub.example.com. Siblings such as "other.example.com" and "x.other.test" are in neither
    // relation and stay.
    const struct {
        const char* name;
        bool taken;
    } cases[] = {
        {"example.com", true},       // the site lies under the record
        {"sub.example.com", true},
        {"deep.sub.example.com", true},
        {".sub.example.com", true},
        {"Example.COM", true},
        {"other.example.com", false},
        {"other.test", true},        // www.other.test lies under it
        {"www.other.test", true},
        {"x.other.test", false},
        {"", false},                 // a cookie without a domain survives a clear of sites
        {"com", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(taken_by_clear(c.name, sites), c.taken) << c.name;
    }
}

}  // namespace
}  // namespace browser_profile
