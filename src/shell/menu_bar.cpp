/*
 * Edits menu lists held as plain values, finds text in them and builds the default bar. A MenuList
 * owns its entries in one vector; a Submenu is itself a MenuList, so menus nest by value and a
 * copied bar shares nothing with its source. Position errors come back as a failed Status and
 * leave the list unchanged.
 */
#include "shell/menu_bar.h"

#include <string>
#include <utility>

namespace shell {

MenuList::MenuList(std::vector<MenuEntry> items) : items_(std::move(items)) {}

// Accepts a position equal to the size, which appends: with 3 items, 0 to 3 work and 4 is refused.
// Growing or shifting the vector invalidates pointers and references into it, including those from
// find_submenu.
base::Status MenuList::insert(std::size_t position, MenuEntry entry) {
    if (position > items_.size()) {
        return base::fail("cannot insert a menu item at position " + std::to_string(position) + " of a menu with " +
                          std::to_string(items_.size()) + " items");
    }
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(position), std::move(entry));
    return {};
}

base::Status MenuList::remove(std::size_t position) {
    // Unlike insert, the size itself is refused, since no item stands there: with 3 items the last
    // valid position is 2, and an empty list refuses every position.
    if (position >= items_.size()) {
        return base::fail("cannot remove the menu item at position " + std::to_string(position) +
                          " of a menu with " + std::to_string(items_.size()) + " items");
    }
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(position));
    return {};
}

void MenuList::append(MenuEntry entry) { items_.push_back(std::move(entry)); }

Submenu::Submenu(std::string title, bool is_enabled, std::vector<MenuEntry> entries)
    : MenuList(std::move(entries)), text(std::move(title)), enabled(is_enabled) {}

// The view points into the entry's own string, so it is valid only while the entry lives and its
// text is unchanged. A separator matches none of the three types and gives nullopt.
std::optional<std::string_view> MenuEntry::text() const {
    if (const auto* submenu = as<Submenu>()) {
        return submenu->text;
    }
    if (const auto* item = as<MenuItem>()) {
        return item->text;
    }
    if (const auto* item = as<PredefinedItem>()) {
        return item->text;
    }
    return std::nullopt;
}

Submenu* MenuBar::find_submenu(std::string_view text) {
    for (auto& entry : items()) {
        // Only top-level entries are looked at, not the submenus inside them. The pointer returned
        // refers to the element in the vector, so changes through it alter the bar itself.
        if (auto* submenu = entry.as<Submenu>(); submenu != nullptr && submenu->text == text) {
            return submenu;
        }
    }
    return nullptr;
}

const Submenu* MenuBar::find_submenu(std::string_view text) const {
    // The cast is sound because the other overload only reads, and the result goes back out as a
    // pointer to const.
    return const_cast<MenuBar*>(this)->find_submenu(text);
}

MenuBar default_menu_bar(std::string_view product_name) {
    const std::string product(product_name);
    const auto predefined = [](PredefinedKind kind, std::string text) {
        // The about metadata stays unset even for the About item; a caller that has some must fill
        // it in afterwards.
        return PredefinedItem{.kind = kind, .text = std::move(text), .about = std::nullopt};
    };
    return MenuBar({
        Submenu(product, true,
                {
                    predefined(PredefinedKind::about, "About " + product),
                    Separator{},
                    predefined(PredefinedKind::hide, "Hide " + product),
                    predefined(PredefinedKind::hide_others, "Hide Others"),
                    predefined(PredefinedKind::show_all, "Show All"),
                    Separator{},
                    predefined(PredefinedKind::quit, "Quit " + product),
                }),
        Submenu("Edit", true,
                {
                    predefined(PredefinedKind::undo, "Undo"),
                    predefined(PredefinedKind::redo, "Redo"),
                    Separator{},
                    predefined(PredefinedKind::cut, "Cut"),
                    predefined(PredefinedKind::copy, "Copy"),
                    predefined(PredefinedKind::paste, "Paste"),
                    predefined(PredefinedKind::select_all, "Select All"),
                }),
        Submenu("View", true, {predefined(PredefinedKind::fullscreen, "Toggle Full Screen")}),
        Submenu("Window", true,
                {
                    predefined(PredefinedKind::minimize, "Minimize"),
                    predefined(PredefinedKind::close_window, "Close Window"),
                }),
    });
}

}  // namespace shell
