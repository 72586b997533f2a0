#pragma once
// A picture decoded once and then given to any number of windows as their icon, so that a file
// that is not an image is found out before any window is touched.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "base/result.h"
#include "shell/window.h"

namespace shell {

namespace detail {
struct IconPixels;
}

// Raw pixels: `height` rows from the top, each of `width` pixels of 8-bit R, G, B, A, not
// premultiplied.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// Copies share the decoded pixels.
class IconImage {
  public:
    explicit IconImage(std::shared_ptr<const detail::IconPixels> pixels)
        : pixels_(std::move(pixels)) {}

    const std::shared_ptr<const detail::IconPixels>& pixels() const { return pixels_; }

  private:
    std::shared_ptr<const detail::IconPixels> pixels_;
};

// Decodes a PNG or JPEG file. Fails with the decoder's text. Any thread.
base::Result<IconImage> load_icon_image(const std::filesystem::path& path);

// Takes raw pixels. Fails when their number of bytes does not match the size. Any thread.
base::Result<IconImage> icon_image_from_rgba(const RgbaImage& image);

// Makes `image` the icon of `window` (and of its taskbar entry). Main thread only; nothing
// happens once the window is destroyed.
void set_window_icon_on_main(const Window& window, const IconImage& image);

}  // namespace shell
