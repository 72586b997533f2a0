#pragma once
// What the agent reads from a browser view: the value of a script run in its page, pictures of
// the page, and whether the page is served securely. Each call finds the view in the list of
// open views (an id that is not open is refused at once), starts its work on the main thread
// and answers from the work's completion, or with its own time-out, counted from the start, as
// a main-loop timer: whichever comes first answers, once, and no thread waits meanwhile. A call
// that gives up leaves the work running: a late outcome is dropped (a late screenshot writes no
// file). A view closed before the main thread comes to it is "not open".

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "browser/browser_views.h"

namespace browser {

// Where a call's outcome goes: once, on the main thread unless said otherwise.
template <class T>
using Answer = std::move_only_function<void(base::Result<T>)>;

// On the main thread: runs `script` unchanged in the page's top frame. Its completion value as
// JSON text (a string quoted, a number as its digits), or the empty text when there is no
// value, the script threw, or the value has no JSON form (a date, a function). Fails with
// label_for's message, "browser is not open", "cancelled", or "the page didn't answer" after
// 8 s.
void browser_eval(const BrowserRef& browser, std::string_view id, std::string script, Answer<std::string> done);

}  // namespace browser

namespace browser_profile {

struct PageSecurity {
    bool https = false;
    // Read on the main thread when the call is made; none only for a record made elsewhere.
    std::optional<bool> only_secure_content;
    bool private_view = false;
};

// {"https", "onlySecureContent", "private"} in that order.
nlohmann::ordered_json to_json(const PageSecurity& security);
// The same, where the record converts to JSON on its own (a command's answer).
inline void to_json(nlohmann::ordered_json& json, const PageSecurity& security) { json = to_json(security); }

// On the main thread: the visible part of the page as JPEG bytes at its own pixel size. Fails
// like browser_eval, with "couldn't capture the page", "snapshot cancelled" or "snapshot timed
// out" (2 s).
void browser_snapshot(const browser::BrowserRef& browser, std::string_view id, browser::Answer<std::string> done);

// From a thread that may block on the disk: a PNG of the visible part, or of the whole
// document, saved in the Downloads folder under `name` made free (the file is created before
// the capture starts, so nothing that appears meanwhile is replaced); its path. The picture is
// measured before it is taken: one of more than 16384 pixels on a side or 67108864 in all is
// not taken ("the page is too large to capture: 16000 × 16000 pixels (at most 16384 on a side
// and 67108864 in all)"). Fails like browser_eval, with the Downloads folder's message, that
// one, "couldn't capture the page", the file system's text, the main thread's refusal,
// "screenshot cancelled" or "screenshot timed out" (20 s). A failed capture removes the file it
// made, and only that, before it answers. The capture runs on the main thread; the file is
// written, and `done` called, on the runtime's blocking pool, only for a picture that came in
// time.
void browser_screenshot(const browser::BrowserRef& browser, std::string_view id, bool full_page,
                        std::string_view name, browser::Answer<std::string> done);

// On the main thread. Fails only with label_for's message or "browser is not open". `https` is
// read from the address the view showed last, `private` from the state.
base::Result<PageSecurity> browser_page_security(const browser::BrowserRef& browser, std::string_view id);

}  // namespace browser_profile
