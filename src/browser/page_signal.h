#pragma once
// Page signals: what the program's scripts in a browser view (the page signals and the picker,
// in the view's own world) send through that world's message handler, written as an address on
// a fixed host that can never resolve. Only the handler's messages are read with page_signal: a
// navigation to that host, which only a script of the page itself could make, is cancelled and
// ignored.
//
//   https://signal.kestrova.invalid/key?k=<combination>   an application shortcut
//   https://signal.kestrova.invalid/menu?d=<JSON>         a right-click, for the page menu
//   https://signal.kestrova.invalid/?d=<JSON>             the element picker's result

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace browser {

// In the reserved top-level domain ".invalid", so no signal could ever reach a network.
inline constexpr std::string_view kSentinelHost = "signal.kestrova.invalid";

// What the scripts cut a signal's texts to, in UTF-16 units as a page counts them; a signal over
// them did not come from those scripts.
inline constexpr std::size_t kPickHtmlLimit = 4000;         // the picked element's "html"
inline constexpr std::size_t kPickTextLimit = 400;          // and its "text"
inline constexpr std::size_t kMenuImageLimit = 500000;      // the menu's "image"
inline constexpr std::size_t kMenuSelectionLimit = 20000;   // and its "selection"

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

// Whether `url` is an address on the signal host, whatever its path.
bool is_signal_address(std::string_view url);

// Whether the payload of a picker or menu signal is a JSON object whose texts are within the
// limits above (a key signal always is).
bool within_limits(const PageSignal& signal);

}  // namespace browser
