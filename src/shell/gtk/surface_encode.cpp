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
    // Written straight into the string that becomes the answer: no second buffer to copy out of.
    std::string encoded;
    const auto append = [](const gchar* data, gsize count, GError**, gpointer into) -> gboolean {
        static_cast<std::string*>(into)->append(data, count);
        return TRUE;
    };
    // No options: JPEG keeps the encoder's own quality.
    if (gdk_pixbuf_save_to_callback(pixbuf.get(), append, &encoded, format == ImageFormat::jpeg ? "jpeg" : "png",
                                    nullptr, nullptr) == FALSE) {
        return std::nullopt;
    }
    return encoded;
}

}  // namespace shell::gtk
