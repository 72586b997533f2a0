#pragma once
// Deep links: URLs of the program's own schemes ("kestrova://", "dravenmill://") that the
// desktop opens with the program, turned into the desktop action they ask for.

#include <optional>
#include <string>
#include <string_view>

#include "app/desktop_action.h"

namespace app {

// The rest of `url` after a "kestrova://" or "dravenmill://" prefix (ASCII case ignored),
// possibly empty; none when the URL has neither prefix.
std::optional<std::string> strip_app_scheme(std::string_view url);

// The action a deep link names, or none for any URL that does not name one. Never throws;
// any bytes are acceptable input.
std::optional<DesktopAction> desktop_action_from_url(std::string_view url);

}  // namespace app
