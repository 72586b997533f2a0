#pragma once
// The application's version, in one place: crash reports and the configuration document carry
// this same text, and the backend sidecar is told it.

#include <string_view>

namespace app {

inline constexpr std::string_view kAppVersion = "0.3.10";

}  // namespace app
