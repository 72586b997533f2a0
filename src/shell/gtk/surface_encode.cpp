#include "shell/gtk/surface_encode.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>

#include "base/glib/glib_ptr.h"

namespace glib = base::glib;

namespace shell::gtk {

std::optional<std::string> encode_surface(cairo_surface_t* surface, ImageFormat format) {
    if (surface == nullptr || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) {
        return std::nullopt;
    }
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    if (width <= 0 || height <= 0) {
        return std::nullopt;
    }
    const auto pixbuf = glib::ObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_get_from_surface(surface, 0, 0, width, height));
    if (!pixbuf) {
        return std::nullopt;
    }
    gchar* buffer = nullptr;
    gsize size = 0;
    // No options: JPEG keeps the encoder's own quality.
    const bool saved = gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size,
                                                 format == ImageFormat::jpeg ? "jpeg" : "png", nullptr, nullptr) != FALSE;
    const glib::OwnedText encoded(buffer);
    if (!saved) {
        return std::nullopt;
    }
    return std::string(encoded.get(), size);
}

}  // namespace shell::gtk
