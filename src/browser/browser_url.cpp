#include "browser/browser_url.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "base/url.h"

namespace browser {

base::Result<std::string> normalize_browser_url(std::string_view url) {
    const std::string_view trimmed = base::text::trim(url);
    const std::string candidate =
        trimmed.find("://") == std::string_view::npos ? "https://" + std::string(trimmed) : std::string(trimmed);
    auto parsed = base::Url::parse(candidate, base::Url::Spaces::encode);
    if (!parsed) {
        // libcurl refuses the authority of schemes it does not know ("javascript://alert(1)")
        // where a browser's parser would take the URL; the scheme is the real reason then.
        if (const auto scheme = base::url_scheme(candidate); scheme && !base::is_web_scheme(*scheme)) {
            return base::fail("unsupported url scheme: " + *scheme);
        }
        return base::fail("invalid url: " + parsed.error());
    }
    if (!parsed->is_web()) {
        return base::fail("unsupported url scheme: " + parsed->scheme().value_or(""));
    }
    auto whole = parsed->text();
    if (!whole) {
        return base::fail("invalid url: " + candidate);
    }
    return std::move(*whole);
}

std::optional<double> clamp_zoom(std::optional<double> zoom) {
    if (!zoom || !std::isfinite(*zoom)) {
        return std::nullopt;
    }
    return std::clamp(*zoom, kMinZoom, kMaxZoom);
}

}  // namespace browser
