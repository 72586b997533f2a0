#pragma once
// The log target under which the sidecar's supervision and its output are written.

#include <string_view>

namespace backend {

inline constexpr std::string_view kLogTarget = "desktop-backend";

}  // namespace backend
