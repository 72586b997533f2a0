#pragma once
// The scripts a browser view runs in its pages: the page helper, added to the top frame of
// every page before the page's own scripts, and the element picker, evaluated on demand. Both
// reach the program by navigating to a signal URL on `host`, which the view's navigation
// handler recognises and cancels.

#include <string>
#include <string_view>

namespace browser {

// Ends a running picker; evaluates to nothing when none runs or the page has no helper.
inline constexpr std::string_view kPickerStopExpression =
    "window.__dmDev && window.__dmDev.picker.stop && window.__dmDev.picker.stop()";

// The page helper with the signal host and the JSON array of the shortcuts the program
// handles filled in ("[]" when `keys_json` is empty).
std::string page_helper_script(std::string_view host, std::string_view keys_json);

// The element picker with the signal host filled in.
std::string picker_script(std::string_view host);

}  // namespace browser
