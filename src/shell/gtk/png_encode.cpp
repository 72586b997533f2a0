/*
 * Encodes a cairo surface as PNG in memory, gathering the encoder's output in a string.
 */
#include "shell/gtk/png_encode.h"

namespace shell::gtk {

std::optional<std::string> png_from_surface(cairo_surface_t* surface) {
    if (surface == nullptr || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        return std::nullopt;
    }
    std::string png;
    // Cairo hands over the data in pieces. The lambda captures nothing, so that it converts to a C
    // callback, and finds the string through the closure pointer.
    const cairo_status_t written = cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    if (written != CAIRO_STATUS_SUCCESS || png.empty()) {
        return std::nullopt;
    }
    return png;
}

}  // namespace shell::gtk
