/*
 * Swaps the first word of the product name for a fixed one.
 */
#include "app/display_name.h"

namespace app {

std::string display_app_name(std::string_view product_name) {
    std::string name = "Kestrova";
    if (const auto space = product_name.find(' '); space != std::string_view::npos) {
        // Only the first space splits; "X " gives "Kestrova " with its space.
        name += ' ';
        name += product_name.substr(space + 1);
    }
    return name;
}

}  // namespace app
