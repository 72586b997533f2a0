#pragma once
// Page signals: a browser view's page cannot call the program, so the helper scripts the
// program adds to every view speak by navigating to a fixed host that can never resolve. The
// navigation handler reads such an address with page_signal and cancels the navigation.
//
//   https://signal.kestrova.invalid/key?k=<combination>   an application shortcut
//   https://signal.kestrova.invalid/menu?d=<JSON>         a right-click, for the page menu
//   https://signal.kestrova.invalid/?d=<JSON>             the element picker's result

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace browser {

// In the reserved top-level domain ".invalid", so no signal could ever reach a network.
inline constexpr std::string_view kSentinelHost = "signal.kestrova.invalid";

// The shortcuts a page hands to the application ("alt+", then "shift+", then the key), in the
// order the helper script receives them.
inline constexpr std::array<std::string_view, 23> kAllowedKeys = {
    "f", "g", "shift+g", "y", "l", "shift+l", "r", "shift+r", "t", "shift+t", "w", "d",
    "alt+j", "alt+i", "alt+u", "=", "shift+=", "-", "0", "p", "[", "]", "/",
};

bool is_allowed_key(std::string_view combination);

// The allowed shortcuts as a JSON array without spaces, for the helper script.
std::string allowed_keys_json();

struct Picked {
    std::string payload;
};
struct Key {
    std::string combination;
};
struct Menu {
    std::string payload;
};
using PageSignal = std::variant<Picked, Key, Menu>;

// The signal an address carries, or nothing when it is an ordinary navigation. Only the host
// decides (scheme and port are not looked at); then the path: "/key" needs its "k", "/menu"
// and every other path carry their "d", or "{}" without one.
std::optional<PageSignal> page_signal(std::string_view url);

}  // namespace browser
