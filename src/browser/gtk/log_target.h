#pragma once
// The log target under which the browser's file dialogs and its download opener report.

#include <string_view>

namespace browser_profile {

inline constexpr std::string_view kLogTarget = "browser";

}  // namespace browser_profile
