#pragma once
// Pages of a Linux desktop's settings application that come closest to a permission's page,
// for the desktops whose settings application opens pages from an address.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace os_permissions {

// The desktop names listed in XDG_CURRENT_DESKTOP, most specific first ("ubuntu:GNOME" gives
// "ubuntu" and "GNOME"); empty names are dropped, and an unset variable gives none.
std::vector<std::string> desktop_names(std::optional<std::string_view> xdg_current_desktop);

// The address of the first listed desktop that has a page for the permission with this id.
// Desktop names match without regard to ASCII case.
std::optional<std::string> desktop_settings_page(const std::vector<std::string>& desktops,
                                                 std::string_view id);

}  // namespace os_permissions
