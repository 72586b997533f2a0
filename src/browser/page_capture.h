#pragma once
// What the agent reads from a browser view: the value of a script run in its page, pictures of
// the page, and whether the page is served securely. Each call finds the view in the list of
// open views, which any thread may read (an id that is not open is refused at once, however
// busy the main thread), then posts its work to the main thread and waits for the outcome with
// a time-out of its own, counted from the posting; so none may be made on the main thread
// itself. A call that gives up leaves the work running: a late outcome is dropped (a late
// screenshot writes no file). A view closed before the main thread comes to it is "not open".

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
base::Result<std::string> browser_eval(const OffMainBrowser& browser, std::string_view id, std::string script);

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
base::Result<std::string> browser_snapshot(const browser::OffMainBrowser& browser, std::string_view id);

// A PNG of the visible part, or of the whole document, saved in the Downloads folder under
// `name` made free (the file is created before the work is posted, so nothing that appears
// meanwhile is replaced); its path. The picture is measured before it is taken: one of more
// than 16384 pixels on a side or 67108864 in all is not taken ("the page is too large to
// capture: 16000 × 16000 pixels (at most 16384 on a side and 67108864 in all)"). Fails like
// browser_eval, with the Downloads folder's message, that one, "couldn't capture the page", the
// file system's text, "screenshot cancelled" or "screenshot timed out" (20 s). A failed capture
// removes the file it made, and only that; the file is written only by the waiting call, so a
// capture that comes too late writes nothing.
base::Result<std::string> browser_screenshot(const browser::OffMainBrowser& browser, std::string_view id,
                                             bool full_page, std::string_view name);

// Fails only with label_for's message, "browser is not open" or the main thread's refusal.
// `https` is read from the address the view showed when the call was made; a main thread that
// does not answer within 3 s gives none for only_secure_content, and a view closed before it
// does gives false.
base::Result<PageSecurity> browser_page_security(const browser::OffMainBrowser& browser, std::string_view id);

}  // namespace browser_profile
