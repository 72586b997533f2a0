#include "browser/browser_url.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "browser/parsed_url.h"

namespace browser {
namespace {

bool is_web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// The scheme the text starts with, lower-cased ("scheme:" with a letter first, then letters,
// digits, "+", "-" or "."); empty when it starts with none.
std::string leading_scheme(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == 0 || colon == std::string_view::npos) {
        return {};
    }
    const std::string_view scheme = text.substr(0, colon);
    const auto ascii_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!ascii_letter(scheme.front())) {
        return {};
    }
    const bool valid = std::ranges::all_of(scheme, [&](char c) {
        return ascii_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    });
    return valid ? base::text::ascii_lower(scheme) : std::string();
}

}  // namespace

base::Result<std::string> normalize_browser_url(std::string_view url) {
    const std::string_view trimmed = base::text::trim(url);
    const std::string candidate =
        trimmed.find("://") == std::string_view::npos ? "https://" + std::string(trimmed) : std::string(trimmed);
    auto parsed = ParsedUrl::parse(candidate, ParsedUrl::Spaces::encode);
    if (!parsed) {
        // libcurl refuses the authority of schemes it does not know ("javascript://alert(1)")
        // where a browser's parser would take the URL; the scheme is the real reason then.
        if (const std::string scheme = leading_scheme(candidate); !scheme.empty() && !is_web_scheme(scheme)) {
            return base::fail("unsupported url scheme: " + scheme);
        }
        return base::fail("invalid url: " + parsed.error());
    }
    const std::string scheme = parsed->get(UrlPart::scheme).value_or("");
    if (!is_web_scheme(scheme)) {
        return base::fail("unsupported url scheme: " + scheme);
    }
    auto whole = parsed->get(UrlPart::whole);
    if (!whole) {
        return base::fail("invalid url: " + candidate);
    }
    return std::move(*whole);
}

bool is_web_url(std::string_view url) {
    const auto parsed = ParsedUrl::parse(url);
    return parsed && is_web_scheme(parsed->get(UrlPart::scheme).value_or(""));
}

std::optional<double> clamp_zoom(std::optional<double> zoom) {
    if (!zoom || !std::isfinite(*zoom)) {
        return std::nullopt;
    }
    return std::clamp(*zoom, kMinZoom, kMaxZoom);
}

}  // namespace browser
