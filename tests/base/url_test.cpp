// URLs: libcurl's reading of absolute URLs (parts, serialised form, its messages), the stricter
// reading of addresses the program fetches itself, and the reading by the text alone of the
// addresses the web engine reports (scheme, authority, port, origin).

#include "base/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace {

using namespace std::string_literals;

// ---- libcurl's parser -----------------------------------------------------------------------------

struct ParsedCase {
    std::string text;
    // Decides whether a space in the text is an error or gets escaped.
    base::Url::Spaces spaces;
    // An empty optional means the part is absent: a URL without "?" has no query, which is not the
    // same as an empty one.
    std::optional<std::string> whole, scheme, host, path, query;
};

void PrintTo(const ParsedCase& c, std::ostream* os) { *os << c.text; }

class ParsedUrl : public ::testing::TestWithParam<ParsedCase> {};

TEST_P(ParsedUrl, GivesItsParts) {
    const ParsedCase& c = GetParam();
    const auto url = base::Url::parse(c.text, c.spaces);
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(url->text(), c.whole);
    EXPECT_EQ(url->scheme(), c.scheme);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->path(), c.path);
    EXPECT_EQ(url->query(), c.query);
}

constexpr auto refuse_spaces = base::Url::Spaces::refuse;
constexpr auto encode_spaces = base::Url::Spaces::encode;

// Parsing normalises in part. In the second case the scheme is lowered, the host keeps its
// capitals, and /a/../b collapses to /b; the fragment stays in the whole text but belongs to
// neither path nor query. A missing path becomes "/". The host of an IPv6 address keeps its
// brackets and leaves out the port. The tests are named by index because URL text holds characters
// that a test name may not.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParsedUrl,
    ::testing::Values(
        ParsedCase{"https://signal.kestrova.invalid/key?k=Control+K", refuse_spaces,
                   "https://signal.kestrova.invalid/key?k=Control+K", "https", "signal.kestrova.invalid", "/key",
                   "k=Control+K"},
        ParsedCase{"HTTPS://Example.com/a/../b#top", refuse_spaces, "https://Example.com/b#top", "https", "Example.com", "/b",
                   std::nullopt},
        ParsedCase{"http://[::1]:8080/x", refuse_spaces, "http://[::1]:8080/x", "http", "[::1]", "/x", std::nullopt},
        ParsedCase{"https://example.com", refuse_spaces, "https://example.com/", "https", "example.com", "/", std::nullopt},
        // Any scheme is taken; the callers decide which ones they serve.
        ParsedCase{"ftp://example.com/file.txt", refuse_spaces, "ftp://example.com/file.txt", "ftp", "example.com",
                   "/file.txt", std::nullopt},
        ParsedCase{"casement://localhost/index.html", refuse_spaces, "casement://localhost/index.html", "casement",
                   "localhost", "/index.html", std::nullopt},
        // As a user types it: spaces escaped, in the query as "+".
        ParsedCase{"https://example.com/a b?q=a b", encode_spaces, "https://example.com/a%20b?q=a+b", "https", "example.com",
                   "/a%20b", "q=a+b"}),
    [](const ::testing::TestParamInfo<ParsedCase>& param_info) { return "Case" + std::to_string(param_info.index); });

TEST(UrlParse, FailsWithLibcurlsMessage) {
    const struct {
        std::string text;
        base::Url::Spaces spaces;
        std::string error;
    } cases[] = {
        {"https://example.com/a b", refuse_spaces, "Bad path"},
        {"javascript://alert(1)", refuse_spaces, "Bad hostname"},
        {"mailto:someone@example.com", refuse_spaces, "Unsupported number of slashes following scheme"},
        {"example.com", refuse_spaces, "Bad scheme"},
        {"https://", encode_spaces, "No host part in the URL"},
        {"https://exa mple.com/", encode_spaces, "Bad hostname"},
        {"https://example.com:99999/", refuse_spaces, "Port number was not a decimal number between 0 and 65535"},
        // libcurl reads a C string; a NUL inside is refused, not cut short.
        {"https://example.com/\0evil"s, encode_spaces, "Malformed input to a URL function"},
        {"", refuse_spaces, "Bad scheme"},
    };
    for (const auto& c : cases) {
        const auto url = base::Url::parse(c.text, c.spaces);
        // The accepted text is printed only when the parse unexpectedly succeeds, which tells what
        // libcurl made of the input.
        ASSERT_FALSE(url.has_value()) << c.text << " gave " << url->text().value_or("");
        EXPECT_EQ(url.error(), c.error) << c.text;
    }
}

TEST(WebUrl, IsAnHttpOrHttpsUrlThatParses) {
    for (const char* url : {"https://example.com/", "http://example.com/x?y#z", "HTTPS://example.com"}) {
        EXPECT_TRUE(base::is_web_url(url)) << url;
        EXPECT_TRUE(base::Url::parse(url)->is_web()) << url;
    }
    // The last entry has a web scheme but a host that does not parse, so looking at the scheme
    // alone would wrongly accept it.
    for (const char* url : {"mailto:someone@example.com", "ftp://example.com/", "javascript:alert(1)", "about:blank",
                            "data:text/html,hi", "", "https://exa mple.com/"}) {
        EXPECT_FALSE(base::is_web_url(url)) << url;
    }
    // parse() takes this URL, so is_web() is a separate question that callers have to ask.
    EXPECT_FALSE(base::Url::parse("ftp://example.com/")->is_web());
    EXPECT_TRUE(base::is_web_scheme("http"));
    EXPECT_TRUE(base::is_web_scheme("https"));
    for (const char* scheme : {"HTTP", "ws", "wss", "ftp", "file", "mailto", "httpx", "http:", ""}) {
        EXPECT_FALSE(base::is_web_scheme(scheme)) << scheme;
    }
}

TEST(WebUrl, ToFetchNamesTheSchemeFirstWhenLibcurlCannotFetchIt) {
    const struct {
        std::string text;
        std::string error;  // empty: taken
    } cases[] = {
        {"https://releases.example.com/v1", ""},
        {"HTTP://X/", ""},
        {"http:/x", ""},
        {"ftp://example.com/feed", "Unsupported URL scheme"},
        {"file:///etc/passwd", "Unsupported URL scheme"},
        // Schemes libcurl does not know: refused before their authority is read, unlike parse().
        {"javascript://alert(1)", "Unsupported URL scheme"},
        {"mailto:someone@example.com", "Unsupported URL scheme"},
        {"foo://a:99999/", "Unsupported URL scheme"},
        {"releases.example.com/v1", "Bad scheme"},
        {"", "Bad scheme"},
        {"http:x", "Unsupported number of slashes following scheme"},
        {"http://", "No host part in the URL"},
        {"https://exa mple.com/", "Bad hostname"},
        {"https://example.com:99999/feed", "Port number was not a decimal number between 0 and 65535"},
        {"https://example.com/\0evil"s, "Malformed input to a URL function"},
    };
    for (const auto& c : cases) {
        const auto url = base::Url::parse_web(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(url.has_value()) << c.text << ": " << url.error();
            EXPECT_TRUE(url->is_web()) << c.text;
        } else {
            ASSERT_FALSE(url.has_value()) << c.text;
            EXPECT_EQ(url.error(), c.error) << c.text;
        }
    }
}

// ---- by the text alone ----------------------------------------------------------------------------

struct AddressCase {
    // A view is enough because the table is filled from string literals, which live as long as the
    // program.
    std::string_view address;
    std::optional<std::string> scheme;
    std::optional<std::string> origin;
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.address; }

class AddressText : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AddressText, GivesItsSchemeAndOrigin) {
    const AddressCase& c = GetParam();
    // The two answers are independent: an address may have a scheme and still no origin, as with
    // mailto or a malformed port.
    EXPECT_EQ(base::url_scheme(c.address), c.scheme);
    EXPECT_EQ(base::url_origin(c.address), c.origin);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddressText,
    ::testing::Values(
        AddressCase{"casement://localhost/index.html", "casement", "casement://localhost"},
        AddressCase{"casement://localhost", "casement", "casement://localhost"},
        AddressCase{"casement://localhost?x=1#top", "casement", "casement://localhost"},
        AddressCase{"CASEMENT://LocalHost/a", "casement", "casement://localhost"},
        AddressCase{"http://casement.localhost/", "http", "http://casement.localhost"},
        // A scheme's default port is left out, any other kept.
        AddressCase{"https://casement.localhost:443/x", "https", "https://casement.localhost"},
        AddressCase{"casement://localhost.evil.example/", "casement", "casement://localhost.evil.example"},
        AddressCase{"casement://localhost:8080/", "casement", "casement://localhost:8080"},
        // The user part is no part of the origin.
        AddressCase{"casement://evil@localhost/", "casement", "casement://localhost"},
        AddressCase{"casement://localhost@evil.example/", "casement", "casement://evil.example"},
        AddressCase{"http://casement.localhost:8080/", "http", "http://casement.localhost:8080"},
        AddressCase{"http://sub.casement.localhost/", "http", "http://sub.casement.localhost"},
        AddressCase{"https://example.com/casement://localhost/", "https", "https://example.com"},
        AddressCase{"http://127.0.0.1:39000/page?casement://localhost", "http", "http://127.0.0.1:39000"},
        AddressCase{"http://[::1]:8080/", "http", "http://[::1]:8080"},
        AddressCase{"https://example.com:443", "https", "https://example.com"},
        AddressCase{"ws://example.com:80/", "ws", "ws://example.com"},
        AddressCase{"wss://example.com:443/", "wss", "wss://example.com"},
        AddressCase{"http://example.com:/", "http", "http://example.com"},
        // Addresses without a host have no origin of their own here.
        AddressCase{"mailto:someone@example.com", "mailto", std::nullopt},
        AddressCase{"MAILTO:someone@example.com", "mailto", std::nullopt},
        AddressCase{"file:///etc/passwd", "file", std::nullopt},
        AddressCase{"about:blank", "about", std::nullopt},
        AddressCase{"data:text/html,<p>x", "data", std::nullopt},
        AddressCase{"javascript:alert(1)", "javascript", std::nullopt},
        AddressCase{"blob:casement://localhost/1234", "blob", std::nullopt},
        AddressCase{"ftp://example.com/", "ftp", "ftp://example.com"},
        AddressCase{"https:///no-host", "https", std::nullopt},
        AddressCase{"http://example.com:99999/", "http", std::nullopt},
        AddressCase{"http://example.com:8x/", "http", std::nullopt},
        AddressCase{"http://[::1/", "http", std::nullopt},
        AddressCase{"http://[::1]x/", "http", std::nullopt},
        AddressCase{"http://exa mple.com/", "http", std::nullopt},
        AddressCase{"a+b-c.9://x", "a+b-c.9", "a+b-c.9://x"},
        // No scheme: none before the first ":", or one that does not start with a letter.
        AddressCase{"index.html", std::nullopt, std::nullopt},
        AddressCase{"://example.com", std::nullopt, std::nullopt},
        AddressCase{"1http://example.com", std::nullopt, std::nullopt},
        AddressCase{"ht tp://example.com", std::nullopt, std::nullopt},
        AddressCase{"example.com/?u=https://x", std::nullopt, std::nullopt},
        AddressCase{"", std::nullopt, std::nullopt}),
    [](const ::testing::TestParamInfo<AddressCase>& param_info) { return "Case" + std::to_string(param_info.index); });

TEST(UrlText, SplitsAtTheAuthority) {
    const struct {
        std::string_view text;
        std::optional<base::UrlText> split;
    } cases[] = {
        {"HTTP://127.0.0.1:8080/app?x=1", base::UrlText{"http", "127.0.0.1:8080", "/app?x=1"}},
        {"https://dev.example?x", base::UrlText{"https", "dev.example", "?x"}},
        {"https://dev.example#top", base::UrlText{"https", "dev.example", "#top"}},
        {"http://user:pw@host:1", base::UrlText{"http", "user:pw@host:1", ""}},
        {"x://", base::UrlText{"x", "", ""}},
        {"localhost:3225", std::nullopt},
        {"mailto:someone@example.com", std::nullopt},
        {"a:b://x", std::nullopt},
        {"://x", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto split = base::split_url(c.text);
        // Has to stop the test on a mismatch, because the comparisons below read both optionals
        // after checking only one.
        ASSERT_EQ(split.has_value(), c.split.has_value()) << c.text;
        if (split) {
            EXPECT_EQ(split->scheme, c.split->scheme) << c.text;
            EXPECT_EQ(split->authority, c.split->authority) << c.text;
            EXPECT_EQ(split->rest, c.split->rest) << c.text;
        }
    }
}

TEST(UrlPort, IsDecimalDigitsUpTo65535) {
    // An empty pair of braces stands for no port. Leading zeros are allowed, so the number of
    // digits cannot serve as the limit: 065535 has six and is valid. 99999999999 does not fit in
    // 32 bits and must be refused, not wrapped round into the range. Signs, blanks and trailing
    // letters are refused too, which the looser C conversion functions would partly accept.
    const struct {
        std::string_view digits;
        std::optional<unsigned> port;
    } cases[] = {
        {"0", 0},         {"80", 80},           {"065535", 65535},    {"65535", 65535},
        {"65536", {}},    {"99999999999", {}},  {"", {}},             {"+1", {}},
        {"-1", {}},       {" 1", {}},           {"1 ", {}},           {"8x", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::url_port(c.digits), c.port) << c.digits;
    }
}

}  // namespace
