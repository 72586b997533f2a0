/*
 * Finds a settings address for a permission on the running desktop: one function splits the
 * XDG_CURRENT_DESKTOP value into names, the other looks those names up in a small fixed table. The
 * order of the names is kept throughout, because it decides which desktop's page wins.
 */
#include "desktop/os_permissions_settings_pages.h"

#include "base/text.h"

namespace os_permissions {

namespace {

// Only the name being looked up is lowered, so an entry with capitals in `desktop` would never
// match.
struct DesktopPage {
    std::string_view desktop;  // lower-case
    std::string_view id;
    std::string_view uri;
};

// Plasma's System Settings opens a module from "systemsettings://<module>", and elementary's
// from "settings://<page>". GNOME's settings application takes no addresses, so it has none.
constexpr DesktopPage kDesktopPages[] = {
    {"kde", "microphone", "systemsettings://kcm_pulseaudio"},
    {"kde", "notifications", "systemsettings://kcm_notifications"},
    {"pantheon", "microphone", "settings://sound/input"},
    {"pantheon", "notifications", "settings://notifications"},
};

}  // namespace

std::vector<std::string> desktop_names(std::optional<std::string_view> xdg_current_desktop) {
    std::vector<std::string> names;
    if (!xdg_current_desktop) {
        return names;
    }
    std::string_view rest = *xdg_current_desktop;
    while (true) {
        const std::size_t colon = rest.find(':');
        // For "ubuntu:GNOME" the colon is at 6, giving "ubuntu"; next time none is found, and a
        // count of npos takes all of "GNOME".
        const std::string_view name = rest.substr(0, colon);
        if (!name.empty()) {
            names.emplace_back(name);
        }
        if (colon == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(colon + 1);
    }
    return names;
}

std::optional<std::string> desktop_settings_page(const std::vector<std::string>& desktops,
                                                 std::string_view id) {
    // Desktops form the outer loop, so an earlier name wins and one without a page is passed over.
    for (const std::string& desktop : desktops) {
        const std::string name = base::text::ascii_lower(desktop);
        for (const DesktopPage& page : kDesktopPages) {
            if (page.desktop == name && page.id == id) {
                return std::string(page.uri);
            }
        }
    }
    return std::nullopt;
}

}  // namespace os_permissions
