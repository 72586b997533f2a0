#pragma once
// What was under the pointer when a page in a browser view was right-clicked, as the page
// helper script describes it in a JSON object: {"link", "image", "selection", "canGoBack",
// "canGoForward"}. The text comes from the page and is read strictly.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace browser_menu {

struct PageMenuTarget {
    std::string link{};       // the address of the link under the pointer
    std::string image{};      // the source of the image under the pointer, possibly a data URL
    std::string selection{};  // the text selected before the right-click
    // Whether the page can go back or forward; none when the page did not say.
    std::optional<bool> can_go_back{};
    std::optional<bool> can_go_forward{};

    friend bool operator==(const PageMenuTarget&, const PageMenuTarget&) = default;
};

// Reads the page's text. Every key may be missing (empty texts, unknown flags) and unknown keys
// are ignored; a key given twice, a text key that is null or not a string, or a flag that is
// neither a boolean nor null makes the text unreadable, with the reader's message naming
// "struct PageMenuTarget".
base::Result<PageMenuTarget> read_page_menu_target(std::string_view text);

// The target to show a menu for: what the text describes, or the empty target when it cannot
// be read (which is never reported: the menu then offers the page's own actions).
PageMenuTarget page_menu_target_or_empty(std::string_view text);

}  // namespace browser_menu
