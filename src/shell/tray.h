#pragma once
// The status-area (tray) icon: an image, a tooltip, an optional title shown beside the image,
// and a menu. Menu items are handles: the program keeps them and changes their text or
// enabled state later, from any thread; the change is carried out on the main thread and is
// readable through the handle at once.
//
//   auto quit = shell::TrayMenuItem::create({.id = "quit", .text = "Quit"});
//   auto icon = shell::create_tray_icon_on_main(app, {.id = "main", .image_png = png,
//       .menu = {*quit}, .tooltip = "Kestrova",
//       .on_menu_event = [](std::string_view id) { ... }});
//   quit->set_enabled(false);   // any thread
//
// The application keeps every icon it created until it is destroyed; find_tray_icon finds
// one again by its id. A desktop without a tray host still gets its icon (nothing shows it):
// that is logged once, never an error.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "shell/application.h"

namespace shell {

namespace detail {
struct TrayItemCore;
struct TrayIconCore;
}  // namespace detail

struct TrayMenuItemOptions {
    // Must be unique within a menu; a generated one ("menu-item-<n>") when absent.
    std::optional<std::string> id;
    std::string text;
    bool enabled = true;
};

class TrayMenuItem {
public:
    // Fails when the id is empty or the text is not valid UTF-8 or holds a NUL character.
    static base::Result<TrayMenuItem> create(TrayMenuItemOptions options);

    const std::string& id() const;

    // What the menu shows (or will show once it is built). Any thread.
    std::string text() const;
    bool enabled() const;

    // Any thread. The handle holds the new value at once; the menu follows on the main
    // thread. Fails for a text that create() would refuse (nothing changes then), and when
    // the item is in a menu and the main loop has ended (the handle keeps the value).
    base::Status set_text(std::string text) const;
    base::Status set_enabled(bool enabled) const;

    const std::shared_ptr<detail::TrayItemCore>& core() const { return core_; }

    friend bool operator==(const TrayMenuItem& a, const TrayMenuItem& b) { return a.core_ == b.core_; }

private:
    explicit TrayMenuItem(std::shared_ptr<detail::TrayItemCore> core) : core_(std::move(core)) {}
    std::shared_ptr<detail::TrayItemCore> core_;
};

struct TraySeparator {};

using TrayMenuEntry = std::variant<TrayMenuItem, TraySeparator>;

// Receives the id of the chosen menu item, on the main thread.
using TrayMenuEventHandler = std::function<void(std::string_view item_id)>;

struct TrayIconOptions {
    std::string id;
    // PNG bytes; they must decode.
    std::vector<std::uint8_t> image_png;
    // Marks the image as a monochrome mask meant to follow the panel's colours. Linux tray
    // hosts draw the image as given, so the flag is kept only as a property there.
    bool image_is_template = false;
    std::vector<TrayMenuEntry> menu;
    // Linux tray hosts have no tooltip of their own: the text becomes the icon's title, the
    // name hosts and screen readers show for it.
    std::string tooltip;
    // The short text drawn beside the image; none when absent.
    std::optional<std::string> title;
    TrayMenuEventHandler on_menu_event;
};

class TrayIcon {
public:
    explicit TrayIcon(std::shared_ptr<detail::TrayIconCore> core);

    const std::string& id() const;
    bool image_is_template() const;

    // Any thread, like the menu items: readable at once, shown by the main thread.
    std::string tooltip() const;
    std::optional<std::string> title() const;
    base::Status set_tooltip(std::string tooltip) const;
    base::Status set_title(std::optional<std::string> title) const;

    const std::shared_ptr<detail::TrayIconCore>& core() const { return core_; }

    friend bool operator==(const TrayIcon& a, const TrayIcon& b) { return a.core_ == b.core_; }

private:
    std::shared_ptr<detail::TrayIconCore> core_;
};

// Builds and shows the icon, and keeps it with the application. Main thread. Fails off the
// main thread, for an empty or already used id, an image that does not decode, texts that
// TrayMenuItem::create would refuse, an item placed twice (in this menu or in another icon's),
// or when the image cannot be written to the private file the tray host reads it from.
base::Result<TrayIcon> create_tray_icon_on_main(Application& app, TrayIconOptions options);

// The application's icon with this id. Any thread.
std::optional<TrayIcon> find_tray_icon(Application& app, std::string_view id);

}  // namespace shell
