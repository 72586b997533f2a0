#pragma once
// The entries of the page context menu: which actions a right-click target offers, in which
// order, and the menu item ids they are chosen by.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "browser/page_menu_target.h"
#include "shell/menu_bar.h"

namespace browser_menu {

// Every item id of the page menu starts with this; the action's id follows it directly.
inline constexpr std::string_view kItemPrefix = "browser-page-menu:";

class Action {
public:
    // In menu order.
    enum Value : std::uint8_t {
        open_link_tab,
        open_link_system,
        copy_link,
        open_image_tab,
        save_image,
        copy_image_address,
        copy,
        back,
        forward,
        reload,
        open_page_system,
        copy_page_address,
        inspect,
    };
    static constexpr std::size_t kCount = inspect + 1;

    constexpr Action(Value value) : value_(value) {}  // NOLINT: an Action is its value
    constexpr operator Value() const { return value_; }

    // The action whose id is exactly `id`; none for any other text.
    static std::optional<Action> from_id(std::string_view id);

    // "open-link-tab" …; the end of its menu item's id.
    std::string_view id() const;
    // "Open Link in New Tab" …
    std::string_view title() const;

private:
    Value value_;
};

// The page menu for a target, in order:
//   a web link:      Open Link in New Tab, Open Link in System Browser, Copy Link, —
//   an image:        Open Image in New Tab (web image only), Save Image to Downloads,
//                    Copy Image Address (web image only), —
//                    (an image is a web URL or a text beginning with "data:image/")
//   a selection:     Copy, — (unless it is only white space)
//   always:          Back, Forward, Reload, —, Open in System Browser, Copy Page Address
// Back and Forward are disabled only when the page said it cannot go that way. Items carry the
// id kItemPrefix + the action's id and no accelerator. "Inspect Element" is never offered.
shell::MenuList page_menu_entries(const PageMenuTarget& target);

}  // namespace browser_menu
