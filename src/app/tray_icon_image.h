#pragma once
// The tray icon's artwork (resources/icons/tray.png, 32 × 32 RGBA), compiled into the program
// by cmake/EmbedFile.cmake: a monochrome mark on a transparent ground.

#include <cstdint>
#include <span>

namespace app {

std::span<const std::uint8_t> tray_icon_png();

}  // namespace app
