#pragma once
// A picture drawn on a cairo surface (a web view's snapshot) as PNG bytes, for every capture
// that hands a PNG on: the main window's picture and the browser's screenshots.

#include <cairo.h>

#include <optional>
#include <string>

namespace shell::gtk {

// The surface's picture as PNG bytes; none when there is no surface or cairo cannot encode it.
// On the thread that owns the surface.
std::optional<std::string> png_from_surface(cairo_surface_t* surface);

}  // namespace shell::gtk
