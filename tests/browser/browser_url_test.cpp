/*
 * Tables of inputs and expected results for address normalisation and zoom clamping. An address
 * either comes back in normal form or gives an error with an exact message. Zoom values are
 * limited to the range 0.05 to 4.0, and values that are not finite give nothing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "browser/browser_url.h"

namespace browser {
namespace {

TEST(BrowserUrl, NormalisesWhatTheUserInterfacePasses) {
    const struct {
        std::string given;
        std::string url;
    } cases[] = {
        {"example.com", "https://example.com/"},
        {"localhost:3000/app?x=1", "https://localhost:3000/app?x=1"},
        {"  http://example.com/a  ", "http://example.com/a"},
        {"\xe2\x80\x83\thttps://example.com\n\xc2\xa0", "https://example.com/"},  // Unicode spaces
        {"HTTPS://example.com/a/../b", "https://example.com/b"},
        {"https://example.com/a b?q=a b", "https://example.com/a%20b?q=a+b"},
        {"https://example.com/p?d=%7B%7D#top", "https://example.com/p?d=%7B%7D#top"},
        {"http://[::1]:8080/", "http://[::1]:8080/"},
    };
    for (const auto& c : cases) {
        const auto url = normalize_browser_url(c.given);
        // The error is read only when the assertion fails, which is exactly when there is one; the
        // refusal test below does the same with the value.
        ASSERT_TRUE(url.has_value()) << c.given << ": " << url.error();
        EXPECT_EQ(*url, c.url) << c.given;
    }
}

TEST(BrowserUrl, RefusesWhatIsNoWebAddress) {
    // The address with a zero byte is built with its length, 20 + 1 + 4 = 25. Built from the
    // literal alone, it would end at the zero and be a valid address.
    const struct {
        std::string given;
        std::string message;
    } cases[] = {
        {"ftp://example.com/file", "unsupported url scheme: ftp"},
        {"FILE:///etc/passwd", "unsupported url scheme: file"},
        {"javascript://alert(1)", "unsupported url scheme: javascript"},
        {"about://blank", "unsupported url scheme: about"},
        // A "://" anywhere means no "https://" in front, so this host name is read as a scheme.
        {"example.com/?u=https://x", "invalid url: Bad scheme"},
        {"https://", "invalid url: No host part in the URL"},
        {"https://exa mple.com/", "invalid url: Bad hostname"},
        {"https://example.com:99999/", "invalid url: Port number was not a decimal number between 0 and 65535"},
        {std::string("https://example.com/\0evil", 25), "invalid url: Malformed input to a URL function"},
        {"", "invalid url: No host part in the URL"},
    };
    for (const auto& c : cases) {
        const auto url = normalize_browser_url(c.given);
        ASSERT_FALSE(url.has_value()) << c.given << " gave " << *url;
        EXPECT_EQ(url.error(), c.message) << c.given;
    }
}

TEST(BrowserUrl, ZoomIsClampedAndNonsenseIgnored) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Infinity is ignored, not clamped to 4.0, while finite values are pulled to the nearer bound:
    // 10.0 gives 4.0 and -3.0 gives 0.05.
    const struct {
        std::optional<double> given;
        std::optional<double> zoom;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {inf, std::nullopt},
        {-inf, std::nullopt},
        {1.0, 1.0},
        {10.0, 4.0},
        {4.0, 4.0},
        {0.01, 0.05},
        {0.05, 0.05},
        {-3.0, 0.05},
        {1.25, 1.25},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clamp_zoom(c.given), c.zoom) << (c.given ? std::to_string(*c.given) : "none");
    }
}

}  // namespace
}  // namespace browser
