/*
 * Turns a right-click target into a list of menu entries, and translates between an action, its id
 * and its title. One constant table serves both directions: an action's value picks its row, and
 * the row where an id is found gives the action back. Building the menu goes through the same
 * table for each item it appends, and nothing is kept between calls.
 */
#include "browser/page_menu_items.h"

#include <string>

#include "base/text.h"
#include "base/url.h"

namespace browser_menu {
namespace {

struct ActionText {
    std::string_view id;
    std::string_view title;
};

// Indexed by Action::Value.
constexpr std::array<ActionText, Action::kCount> kActions{{
    {"open-link-tab", "Open Link in New Tab"},
    {"open-link-system", "Open Link in System Browser"},
    {"copy-link", "Copy Link"},
    {"open-image-tab", "Open Image in New Tab"},
    {"save-image", "Save Image to Downloads"},
    {"copy-image-address", "Copy Image Address"},
    {"copy", "Copy"},
    {"back", "Back"},
    {"forward", "Forward"},
    {"reload", "Reload"},
    {"open-page-system", "Open in System Browser"},
    {"copy-page-address", "Copy Page Address"},
    {"inspect", "Inspect Element"},
}};

// The item for "copy" gets the id "browser-page-menu:copy". Action::from_id compares whole ids, so
// the prefix has to come off before an item's id is looked up there.
void add(shell::MenuList& menu, Action action, bool enabled = true) {
    menu.append(shell::MenuItem{std::string(kItemPrefix) + std::string(action.id()), std::string(action.title()),
                                enabled, std::nullopt});
}

}  // namespace

std::optional<Action> Action::from_id(std::string_view id) {
    for (std::size_t index = 0; index < kActions.size(); ++index) {
        if (kActions[index].id == id) {
            // Right only while the rows stand in the order of the enum: "copy" is found at index
            // 6, and Action::copy is 6.
            return Action(static_cast<Value>(index));
        }
    }
    return std::nullopt;
}

std::string_view Action::id() const { return kActions[value_].id; }
std::string_view Action::title() const { return kActions[value_].title; }

shell::MenuList page_menu_entries(const PageMenuTarget& target) {
    shell::MenuList menu;
    if (base::is_web_url(target.link)) {
        add(menu, Action::open_link_tab);
        add(menu, Action::open_link_system);
        add(menu, Action::copy_link);
        // Added inside the block, so a group that is left out leaves no stray separator behind.
        menu.append(shell::Separator{});
    }
    // Pictures inlined by the page can be saved, but not opened or copied as an address.
    const bool web_image = base::is_web_url(target.image);
    if (web_image || target.image.starts_with("data:image/")) {
        if (web_image) {
            add(menu, Action::open_image_tab);
        }
        add(menu, Action::save_image);
        if (web_image) {
            add(menu, Action::copy_image_address);
        }
        menu.append(shell::Separator{});
    }
    if (!base::text::trim(target.selection).empty()) {
        add(menu, Action::copy);
        menu.append(shell::Separator{});
    }
    // An unknown flag is not equal to false, so the entry stays enabled when the page did not say.
    add(menu, Action::back, target.can_go_back != false);
    add(menu, Action::forward, target.can_go_forward != false);
    add(menu, Action::reload);
    menu.append(shell::Separator{});
    add(menu, Action::open_page_system);
    add(menu, Action::copy_page_address);
    return menu;
}

}  // namespace browser_menu
