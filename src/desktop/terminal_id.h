#pragma once
// Which names the user interface may give a terminal pane.

#include <string_view>

namespace terminal {

// 1 to 64 characters, each an ASCII letter, digit, "-" or "_".
bool is_valid_terminal_id(std::string_view id);

}  // namespace terminal
