#pragma once
// The application's menu bar as plain data: built and adjusted in portable code, then
// installed in a window by the platform, which turns normal items into menu events and carries
// out the predefined items itself.
//
//   shell::MenuBar bar = shell::default_menu_bar("Kestrova");
//   bar.append(shell::Submenu{"Help", true, {shell::MenuItem{"help-docs", "Docs", true, {}}}});
//   shell::install_menu_bar(app, "main", std::move(bar), [](std::string_view id) { ... });
//
// Accelerators are texts such as "CmdOrCtrl+-", "CmdOrCtrl+Shift+Z" or "F11": modifiers
// ("CmdOrCtrl", "CommandOrControl", "Ctrl", "Control", "Alt", "Option", "Shift", "Super",
// "Cmd", "Command", "Meta"), then one key: a single character, a name such as "Plus",
// "Minus", "Equal", "Space", "Enter", "Escape", "Tab", "Backspace", "Delete", "Up", "Home",
// "PageUp", "F1".."F24", or an X key name. "CmdOrCtrl" is Control on Linux; "Cmd" and
// "Super" are the Super key. A key of "+" or "Plus" is also reachable as "=" and as the
// keypad's plus, so that Zoom In needs no Shift on common layouts.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "shell/menu_events.h"

namespace shell {

class Application;
struct MenuEntry;

// What the About item shows; fields left unset are not shown.
struct AboutMetadata {
    std::optional<std::string> name;
    std::optional<std::string> version;
    std::optional<std::string> short_version;
    std::optional<std::vector<std::string>> authors;
    std::optional<std::string> comments;
    std::optional<std::string> copyright;
    std::optional<std::string> license;
    std::optional<std::string> website;
    std::optional<std::string> website_label;
    std::optional<std::string> credits;
    std::optional<std::string> icon_path;  // an image file for the dialog's logo

    friend bool operator==(const AboutMetadata&, const AboutMetadata&) = default;
};

// Items whose behaviour the platform provides.
enum class PredefinedKind {
    about,
    hide,
    hide_others,
    show_all,
    quit,
    undo,
    redo,
    cut,
    copy,
    paste,
    select_all,
    minimize,
    close_window,
    fullscreen,
};

// An item that reports its id to the menu-event handler.
struct MenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
    std::optional<std::string> accelerator;

    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

struct PredefinedItem {
    PredefinedKind kind = PredefinedKind::about;
    std::string text;
    // Only for PredefinedKind::about.
    std::optional<AboutMetadata> about;

    friend bool operator==(const PredefinedItem&, const PredefinedItem&) = default;
};

struct Separator {
    friend bool operator==(const Separator&, const Separator&) = default;
};

// Insertion and removal are the operations that can be refused (a position past the end);
// they report it as a sentence, like every other menu failure.
class MenuList {
public:
    MenuList() = default;
    explicit MenuList(std::vector<MenuEntry> items);

    const std::vector<MenuEntry>& items() const { return items_; }
    std::vector<MenuEntry>& items() { return items_; }

    // Puts `entry` at `position` (0 to the item count).
    base::Status insert(std::size_t position, MenuEntry entry);
    base::Status remove(std::size_t position);
    void append(MenuEntry entry);

    friend bool operator==(const MenuList&, const MenuList&) = default;

private:
    std::vector<MenuEntry> items_;
};

struct Submenu : MenuList {
    Submenu() = default;
    Submenu(std::string title, bool is_enabled, std::vector<MenuEntry> entries);

    std::string text;
    bool enabled = true;

    friend bool operator==(const Submenu&, const Submenu&) = default;
};

struct MenuEntry {
    std::variant<Submenu, MenuItem, PredefinedItem, Separator> value;

    MenuEntry(Submenu submenu) : value(std::move(submenu)) {}
    MenuEntry(MenuItem item) : value(std::move(item)) {}
    MenuEntry(PredefinedItem item) : value(std::move(item)) {}
    MenuEntry(Separator separator) : value(separator) {}

    template <class T>
    T* as() {
        return std::get_if<T>(&value);
    }
    template <class T>
    const T* as() const {
        return std::get_if<T>(&value);
    }

    // The entry's text; none for a separator.
    std::optional<std::string_view> text() const;

    friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};

// The top-level entries, left to right.
class MenuBar : public MenuList {
public:
    using MenuList::MenuList;

    // The first top-level submenu whose text is exactly `text`; null when there is none.
    Submenu* find_submenu(std::string_view text);
    const Submenu* find_submenu(std::string_view text) const;
};

// The window shell's own bar:
//   <product>: About <product>, —, Hide <product>, Hide Others, Show All, —, Quit <product>
//   Edit:      Undo, Redo, —, Cut, Copy, Paste, Select All
//   View:      Toggle Full Screen
//   Window:    Minimize, Close Window
// No Help menu: a program that has help items adds one.
MenuBar default_menu_bar(std::string_view product_name);

// Shows `bar` at the top of the window labelled `window_label`, above its content, replacing a
// bar installed there before, with the items' accelerators active while the window has the
// focus. Normal items report their id to `on_event`, then to the application's menu-event
// handlers (menu_events.h); predefined items act on that window or on
// the application (see gtk/menu_bar.cpp for what each does on this platform). Main thread
// only. Fails when there is no such window or an accelerator cannot be read.
base::Status install_menu_bar(Application& app, std::string_view window_label, MenuBar bar,
                              MenuEventHandler on_event);

}  // namespace shell
