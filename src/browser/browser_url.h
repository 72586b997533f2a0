#pragma once
// The addresses browser views may be sent to, and the page zoom they may be shown at.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace browser {

// What the user interface passes as a view's address, made into an absolute http or https URL:
// trimmed of white space; "https://" put in front when it has no "://" anywhere; then parsed.
// Fails with "invalid url: " + the parser's message, or "unsupported url scheme: " + the
// (lower-cased) scheme. Answers the URL in its serialised form.
base::Result<std::string> normalize_browser_url(std::string_view url);

inline constexpr double kMinZoom = 0.05;
inline constexpr double kMaxZoom = 4.0;

// The zoom to apply: nothing when none was given or it is not finite (NaN, infinite), else
// the value clamped to [0.05, 4.0].
std::optional<double> clamp_zoom(std::optional<double> zoom);

}  // namespace browser
