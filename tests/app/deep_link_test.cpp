// Deep links of the program's own schemes, read into the desktop action they name.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "app/deep_link.h"

namespace app {
namespace {

// The action's compact JSON, or "none".
std::string describe(std::string_view url) {
    const auto action = desktop_action_from_url(url);
    // The answers are compared as text, so the order of the keys counts too. "none" cannot be
    // mistaken for an action, whose JSON starts with a brace.
    return action ? to_json(*action).dump() : "none";
}

// The views point into string literals, which live as long as the program. A row built from a
// temporary string would dangle by the time its test runs.
struct LinkCase {
    std::string_view url;
    std::string_view expected;
};

// Shows the link itself when a row fails, where gtest would otherwise print the raw bytes of the
// two views.
void PrintTo(const LinkCase& link, std::ostream* out) { *out << link.url; }

class DeepLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(DeepLink, NamesTheExpectedAction) { EXPECT_EQ(describe(GetParam().url), GetParam().expected); }

constexpr std::string_view kDoctor = R"({"type":"doctor"})";
constexpr std::string_view kSignIn = R"({"type":"cloud-sign-in"})";
constexpr std::string_view kNone = "none";

INSTANTIATE_TEST_SUITE_P(SchemesAndPlainRoutes, DeepLink, ::testing::Values(
    LinkCase{"KESTROVA://doctor/", kDoctor},
    LinkCase{"dravenmill://doctor", kDoctor},
    LinkCase{"DravenMill://doctor//", kDoctor},
    LinkCase{"kestrova://doctor?x=1", kDoctor},
    LinkCase{"kestrova://Doctor", kNone},
    LinkCase{"kestrova:doctor", kNone},
    LinkCase{"kestrova:/doctor", kNone},
    LinkCase{" kestrova://doctor", kNone},
    LinkCase{"https://doctor", kNone},
    LinkCase{"kestrova://open?x=1", kSignIn},
    LinkCase{"kestrova://launch/", kSignIn},
    LinkCase{"kestrova://sign-in", kSignIn},
    LinkCase{"kestrova://auth/sign-in", kSignIn},
    LinkCase{"kestrova://auth", kNone},
    LinkCase{"kestrova://", kNone},
    LinkCase{"kestrova:///", kNone},
    LinkCase{"kestrova://?open", kNone},
    LinkCase{"", kNone},
    // "#" is ordinary text, so it stays part of the path.
    LinkCase{"kestrova://doctor#top", kNone},
    LinkCase{"kestrova://open#", kNone}));

// The last `id` or `v` wins, even over a valid earlier one: "id=a:b&id=c" fails because "c" has no
// colon. Escapes are decoded before the id is checked, with hex digits in either case, so
// "acme%3atool" passes as "acme:tool" while "a%20:b" fails on its space. A missing `v` gives null
// and an empty one gives "", and the two must stay distinct. In the version, "50%25+off%zz#x"
// becomes "50%+off%zz#x": only the valid escape changes.
INSTANTIATE_TEST_SUITE_P(MarketplacePlugin, DeepLink, ::testing::Values(
    LinkCase{"kestrova://plugins/install?id=acme%3Atool&v=1.2.0",
             R"({"type":"install-marketplace-plugin","catalogId":"acme:tool","version":"1.2.0"})"},
    LinkCase{"kestrova://plugins/install?id=acme%3atool",
             R"({"type":"install-marketplace-plugin","catalogId":"acme:tool","version":null})"},
    LinkCase{"kestrova://plugins/install?id=a:b",
             R"({"type":"install-marketplace-plugin","catalogId":"a:b","version":null})"},
    LinkCase{"kestrova://plugins/install?v=&id=a:b",
             R"({"type":"install-marketplace-plugin","catalogId":"a:b","version":""})"},
    LinkCase{"dravenmill://plugins/install/?id=c&id=A.b_c-9:Z&v=1&v=2",
             R"({"type":"install-marketplace-plugin","catalogId":"A.b_c-9:Z","version":"2"})"},
    LinkCase{"kestrova://plugins/install?id=:",
             R"({"type":"install-marketplace-plugin","catalogId":":","version":null})"},
    // Only the version may hold other bytes: a stray "%" stays, "+" and "#" are plain text,
    // and bytes that are not UTF-8 become U+FFFD.
    LinkCase{"kestrova://plugins/install?id=a:b&v=50%25+off%zz#x",
             R"({"type":"install-marketplace-plugin","catalogId":"a:b","version":"50%+off%zz#x"})"},
    LinkCase{"kestrova://plugins/install?id=a:b&v=%FF1",
             "{\"type\":\"install-marketplace-plugin\",\"catalogId\":\"a:b\",\"version\":\"\xEF\xBF\xBD" "1\"}"},
    LinkCase{"kestrova://plugins/install?id=acmetool", kNone},
    LinkCase{"kestrova://plugins/install?id=a:b&id=c", kNone},
    LinkCase{"kestrova://plugins/install?id=", kNone},
    LinkCase{"kestrova://plugins/install?v=1", kNone},
    LinkCase{"kestrova://plugins/install", kNone},
    LinkCase{"kestrova://plugins/install?id=a%20:b", kNone},
    LinkCase{"kestrova://plugins/install?id=a:b%2", kNone},
    LinkCase{"kestrova://plugins/install?id=a:b#frag", kNone},
    LinkCase{"kestrova://plugins/install?id=a:%C3%A9", kNone},
    LinkCase{"kestrova://plugins/install?ID=a:b", kNone},
    LinkCase{"kestrova://plugins/install?xid=a:b", kNone},
    LinkCase{"kestrova://Plugins/install?id=a:b", kNone}));

// Unlike the plugin route, the first `id` wins and it is not decoded: "id=abc&id=Bad" answers
// "abc", "id=a&id=abc" fails on the one-letter "a", and "daily%2Ddigest" fails although it would
// decode to a valid name. Capitals and underscores are refused, and two characters are the least
// that pass. Keys must match whole, so "i=1&d=2" supplies no id.
INSTANTIATE_TEST_SUITE_P(FeaturedAutomation, DeepLink, ::testing::Values(
    LinkCase{"kestrova://automations/install?x=1&id=daily-digest",
             R"({"type":"install-featured-automation","featuredId":"daily-digest"})"},
    LinkCase{"kestrova://automations/install/?id=ab",
             R"({"type":"install-featured-automation","featuredId":"ab"})"},
    LinkCase{"kestrova://automations/install?id=abc&id=Bad",
             R"({"type":"install-featured-automation","featuredId":"abc"})"},
    LinkCase{"kestrova://automations/install?id=Daily", kNone},
    LinkCase{"kestrova://automations/install?id=a", kNone},
    LinkCase{"kestrova://automations/install?id=a&id=abc", kNone},
    LinkCase{"kestrova://automations/install?id=daily%2Ddigest", kNone},
    LinkCase{"kestrova://automations/install?id=daily_digest", kNone},
    LinkCase{"kestrova://automations/install?i=1&d=2", kNone},
    LinkCase{"kestrova://automations/install", kNone}));

// The code comes from the path after "join/" or from the `code` key of "leagues/join". In the
// first form the query is ignored, so "join/ABCD/?code=zzzz" answers "ABCD". The first `code`
// decides: "code=abc&code=abcd" fails because "abc" is shorter than the four characters needed.
// Length alone is not enough, as the row with four 0xFF bytes shows.
INSTANTIATE_TEST_SUITE_P(LeagueJoin, DeepLink, ::testing::Values(
    LinkCase{"kestrova://join/ABCD", R"({"type":"join-league","code":"ABCD"})"},
    LinkCase{"kestrova://join/ABCD/?code=zzzz", R"({"type":"join-league","code":"ABCD"})"},
    LinkCase{"kestrova://leagues/join?code=team_7", R"({"type":"join-league","code":"team_7"})"},
    LinkCase{"kestrova://leagues/join?cod=1&code=a-B_9", R"({"type":"join-league","code":"a-B_9"})"},
    LinkCase{"kestrova://join/ABC", kNone},
    LinkCase{"kestrova://join/", kNone},
    LinkCase{"kestrova://join/AB/CD", kNone},
    LinkCase{"kestrova://join/ABCD#x", kNone},
    LinkCase{"kestrova://join/\xFF\xFF\xFF\xFF", kNone},
    LinkCase{"kestrova://leagues/join?code=ab%20cd", kNone},
    LinkCase{"kestrova://leagues/join?code=abc&code=abcd", kNone},
    LinkCase{"kestrova://leagues/join?join/ABCD", kNone},
    LinkCase{"kestrova://leagues/join", kNone}));

// Identifiers of exactly the longest allowed length pass and one byte more fails.
TEST(DeepLinkLimits, AcceptIdentifiersUpToTheirLongestLength) {
    const std::string catalog_72 = "acme:" + std::string(67, 'x');
    // "acme:" has 5 bytes and 67 more make 72. The test stops here if that sum is off, because the
    // checks below would then probe the wrong length.
    ASSERT_EQ(catalog_72.size(), 72u);
    EXPECT_EQ(describe("kestrova://plugins/install?id=" + catalog_72),
              R"({"type":"install-marketplace-plugin","catalogId":")" + catalog_72 + R"(","version":null})");
    EXPECT_EQ(describe("kestrova://plugins/install?id=" + catalog_72 + "x"), "none");
    // The limit counts decoded bytes: three escaped bytes count as three.
    EXPECT_EQ(describe("kestrova://plugins/install?id=%61%63%6D%65%3A" + std::string(67, 'x')),
              R"({"type":"install-marketplace-plugin","catalogId":")" + catalog_72 + R"(","version":null})");

    // With the rows for "a" and "ab" above, this fixes the allowed length at 2 to 50 bytes.
    const std::string featured_50(50, 'a');
    EXPECT_EQ(describe("kestrova://automations/install?id=" + featured_50),
              R"({"type":"install-featured-automation","featuredId":")" + featured_50 + R"("})");
    EXPECT_EQ(describe("kestrova://automations/install?id=" + featured_50 + "a"), "none");

    // Codes run from 4 to 64 bytes. Both routes are tried at the limit, since one takes the code
    // from the path and the other from the query.
    const std::string code_64(64, 'Z');
    EXPECT_EQ(describe("kestrova://join/" + code_64), R"({"type":"join-league","code":")" + code_64 + R"("})");
    EXPECT_EQ(describe("kestrova://join/" + code_64 + "Z"), "none");
    EXPECT_EQ(describe("kestrova://leagues/join?code=" + code_64),
              R"({"type":"join-league","code":")" + code_64 + R"("})");
    EXPECT_EQ(describe("kestrova://leagues/join?code=" + code_64 + "Z"), "none");
}

TEST(StripAppScheme, ReturnsTheRestAfterEitherSchemeIgnoringAsciiCase) {
    struct Case {
        std::string_view url;
        std::optional<std::string> rest;
    };
    const Case cases[] = {
        {"kestrova://", ""},
        {"KeStRoVa://doctor/", "doctor/"},
        {"DRAVENMILL://a?b#c", "a?b#c"},
        {"kestrova:", std::nullopt},
        {"kestrova:/x", std::nullopt},
        {"xkestrova://x", std::nullopt},
        {"dravenmil://x", std::nullopt},
        // Only A-Z fold: the Kelvin sign is not a "k".
        {"\xE2\x84\xAA" "estrova://x", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        // The link is added to the message because a failure inside a loop does not say which row
        // it came from.
        EXPECT_EQ(strip_app_scheme(c.url), c.rest) << c.url;
    }
}

}  // namespace
}  // namespace app
