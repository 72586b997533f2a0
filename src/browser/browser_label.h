#pragma once
// Browser views are named by the page with an id of its own choosing; the window shell knows
// them by a label derived from it. Several ids can map to one label, and so to one view.

#include <string>
#include <string_view>

#include "base/result.h"

namespace browser {

inline constexpr std::string_view kLabelPrefix = "browser-";
// The hidden view that gives the shared profile a web view when no browser view is open.
inline constexpr std::string_view kHelperLabel = "browser-profile-helper";
inline constexpr std::size_t kMaxIdCharacters = 64;

// "browser-" followed by the id's ASCII letters, digits, "-" and "_" in their order (every
// other character is dropped). Fails with "invalid browser id" when none or more than 64 are left.
base::Result<std::string> label_for(std::string_view id);

}  // namespace browser
