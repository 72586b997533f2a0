/*
 * Turns encoded image bytes into a pixbuf through a GdkPixbufLoader. The file variant reads the
 * whole file first and then takes the same path, so image data that cannot be decoded fails alike
 * from either source.
 */
#include "shell/gtk/pixbuf_decode.h"

#include "base/atomic_file.h"

namespace glib = base::glib;

namespace shell::gtk {

base::Result<glib::ObjectPtr<GdkPixbuf>> decode_pixbuf(std::span<const std::uint8_t> bytes) {
    const auto loader = glib::ObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
    glib::Error error;
    const bool written = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), error.out()) != FALSE;
    // A loader must be closed even after a failed write; the first error is the one to tell.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? error.out() : nullptr) != FALSE;
    GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    if (pixbuf == nullptr) {
        return base::fail(error.message("no image in the data"));
    }
    // The loader owns the pixbuf it hands out, so a reference is taken here before the loader
    // itself is released on return.
    return glib::ObjectPtr<GdkPixbuf>::retain(pixbuf);
}

base::Result<glib::ObjectPtr<GdkPixbuf>> load_pixbuf_file(const std::filesystem::path& path) {
    const base::Result<std::string> bytes = base::read_file(path, kMaxImageFileBytes);
    if (!bytes) {
        return base::fail(bytes.error());
    }
    return decode_pixbuf(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
}

}  // namespace shell::gtk
