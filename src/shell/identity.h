#pragma once
// The window shell's own name: it names the shell's log file and its built-in version command.

#include <string_view>

namespace shell {

inline constexpr std::string_view kShellName = "casement";

}  // namespace shell
