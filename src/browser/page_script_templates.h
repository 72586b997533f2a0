#pragma once
// The page scripts' sources as the build compiled them in (src/browser/scripts), before their
// placeholders are filled. Only page_scripts.cpp reads them.

#include <cstdint>
#include <span>

namespace browser {

std::span<const std::uint8_t> page_helper_template();
std::span<const std::uint8_t> page_signals_template();
std::span<const std::uint8_t> picker_template();

}  // namespace browser
