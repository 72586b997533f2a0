#pragma once
// The scripts a browser view runs in its pages: the page helper, added to the top frame of
// every page before the page's own scripts, in the page's world; the page signals, added beside
// it in the view's own world; and the element picker, run in the view's own world on demand.
// The two in the view's own world reach the program through its message handler, with a signal
// URL on `host` (see page_signal.h), and act only on the user's own input.

#include <string>
#include <string_view>

namespace browser {

// Ends a running picker; evaluated in the view's own world, it does nothing when none runs.
inline constexpr std::string_view kPickerStopExpression =
    "window.__kestrovaPicker && window.__kestrovaPicker.stop && window.__kestrovaPicker.stop()";

// The page helper: the lists of what the page logged and loaded, and the API under
// window.__dmDev.
std::string page_helper_script();

// The page signals with the signal host, the message handler's name and the JSON array of the
// shortcuts the program handles filled in ("[]" when `keys_json` is empty).
std::string page_signals_script(std::string_view host, std::string_view handler, std::string_view keys_json);

// The element picker with the signal host and the message handler's name filled in.
std::string picker_script(std::string_view host, std::string_view handler);

}  // namespace browser
