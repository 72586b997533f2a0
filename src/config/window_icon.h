#pragma once
// The default window icon of the application's configuration: the application icon at 32 × 32
// pixels, held as raw pixels so that no decoder is needed to show it.

#include <cstdint>
#include <span>

#include "shell/icon_image.h"

namespace config {

inline constexpr int kDefaultWindowIconSize = 32;

// The icon's pixels: rows from the top, each pixel 8-bit R, G, B, A (not premultiplied),
// 4,096 bytes. Compiled in from resources/icons/32x32.rgba.
std::span<const std::uint8_t> default_window_icon_rgba();

// The same, as the window shell takes it.
shell::RgbaImage default_window_icon();

}  // namespace config
