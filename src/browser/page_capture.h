#pragma once
// What the agent reads from a browser view: the value of a script run in its page, pictures of
// the page, and whether the page is served securely. Each call posts its work to the main
// thread and waits for the outcome with a time-out of its own, so none may be made on the main
// thread itself. A call that gives up leaves the work running: a late outcome is dropped (a
// late screenshot still writes its file). The views are held weakly: a call that outlives them
// fails with "browser is not open" rather than keep them past the main loop.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "browser/browser_views.h"

namespace browser {

// Runs `script` unchanged in the page's top frame. Its completion value as JSON text (a string
// quoted, a number as its digits), or the empty text when there is no value, the script threw,
// or the value has no JSON form (a date, a function). Fails with label_for's message, "browser
// is not open", the main thread's refusal, "cancelled", or "the page didn't answer" after 8 s.
base::Result<std::string> browser_eval(const std::weak_ptr<BrowserViews>& browser, std::string_view id,
                                       std::string script);

}  // namespace browser

namespace browser_profile {

struct PageSecurity {
    bool https = false;
    // None when the view did not answer in time.
    std::optional<bool> only_secure_content;
    bool private_view = false;
};

// {"https", "onlySecureContent", "private"} in that order.
nlohmann::ordered_json to_json(const PageSecurity& security);
// The same, where the record converts to JSON on its own (a command's answer).
inline void to_json(nlohmann::ordered_json& json, const PageSecurity& security) { json = to_json(security); }

// The visible part of the page as JPEG bytes at its own pixel size. Fails like browser_eval,
// with "couldn't capture the page", "snapshot cancelled" or "snapshot timed out" (2 s).
base::Result<std::string> browser_snapshot(const std::weak_ptr<browser::BrowserViews>& browser,
                                           std::string_view id);

// A PNG of the visible part, or of the whole document, saved in the Downloads folder under
// `name` made free (the file is created at once, so nothing that appears meanwhile is
// replaced); its path. Fails like browser_eval, with the Downloads folder's message, "couldn't
// capture the page", the file system's text, "screenshot cancelled" or "screenshot timed out"
// (20 s). A failed capture removes the file it made, and only that.
base::Result<std::string> browser_screenshot(const std::weak_ptr<browser::BrowserViews>& browser,
                                             std::string_view id, bool full_page, std::string_view name);

// Fails only with label_for's message, "browser is not open" or the main thread's refusal; a
// main thread that does not answer within 3 s gives none for only_secure_content (and, not
// having read the address either, false for https).
base::Result<PageSecurity> browser_page_security(const std::weak_ptr<browser::BrowserViews>& browser,
                                                 std::string_view id);

}  // namespace browser_profile
