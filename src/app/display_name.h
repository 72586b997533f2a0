#pragma once
// The name the program shows for itself in its menu, tray and notifications.

#include <string>
#include <string_view>

namespace app {

// "Kestrova", then a space and everything after the first space of the product name when the
// product name has a space ("Kestrova Beta" → "Kestrova Beta", "X Y Z" → "Kestrova Y Z").
std::string display_app_name(std::string_view product_name);

}  // namespace app
