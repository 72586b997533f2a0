#pragma once
// A picture the engine drew (a cairo surface) as encoded bytes, for the pictures the program
// hands out: page snapshots and screenshots.

#include <cairo.h>

#include <optional>
#include <string>

#include "shell/child_webview.h"

namespace shell::gtk {

// The surface's pixels as a JPEG (the encoder's default quality) or PNG file's bytes; none
// when the surface is no image or cannot be encoded (too large for one image). Any thread.
std::optional<std::string> encode_surface(cairo_surface_t* surface, ImageFormat format);

}  // namespace shell::gtk
