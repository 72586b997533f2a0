#include "config/window_icon.h"

#include "base/panic.h"

namespace config {

shell::RgbaImage default_window_icon() {
    const auto pixels = default_window_icon_rgba();
    constexpr std::size_t expected = std::size_t{kDefaultWindowIconSize} * kDefaultWindowIconSize * 4;
    if (pixels.size() != expected) {
        // The pixels are part of the program: another size is a build defect.
        base::panic("the default window icon has " + std::to_string(pixels.size()) + " bytes, not " +
                    std::to_string(expected));
    }
    return shell::RgbaImage{.width = kDefaultWindowIconSize,
                            .height = kDefaultWindowIconSize,
                            .pixels = std::vector<std::uint8_t>(pixels.begin(), pixels.end())};
}

}  // namespace config
