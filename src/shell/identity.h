#pragma once
// The window shell's own name, and the origins of the application's pages: the name names the
// shell's log file, its built-in version command and the scheme that serves the pages.

#include <string>
#include <string_view>
#include <vector>

namespace shell {

inline constexpr std::string_view kShellName = "casement";

// The scheme this shell serves the application's pages under, and the one origin they have.
inline constexpr std::string_view kAppScheme = kShellName;
inline constexpr std::string_view kAppOrigin = "casement://localhost";
static_assert(kAppOrigin.starts_with(kAppScheme) && kAppOrigin.substr(kAppScheme.size()) == "://localhost");

// The application's own origins, in this order: the application scheme's, then http and https
// under "<shell name>.localhost", where a shell that serves the pages over HTTP puts them.
// Scripts that carry the application's private state run only in documents of these origins.
std::vector<std::string> app_origins();

}  // namespace shell
