/*
 * Turns an image file or raw RGBA pixels into a shared, immutable pixbuf and hands that pixbuf to
 * a window as its icon. Both loaders report failure through their Result; the last step asserts
 * the main thread and does nothing when the window has no native widget or the image holds no
 * pixels.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <string>
#include <utility>

#include "base/glib/glib_ptr.h"
#include "shell/gtk/pixbuf_decode.h"
#include "shell/gtk/window_core.h"
#include "shell/icon_image.h"
#include "shell/main_thread.h"

namespace glib = base::glib;

namespace shell {

namespace detail {

struct IconPixels {
    glib::ObjectPtr<GdkPixbuf> pixbuf;
};

}  // namespace detail

base::Result<IconImage> load_icon_image(const std::filesystem::path& path) {
    auto pixbuf = gtk::load_pixbuf_file(path);
    if (!pixbuf) {
        return base::fail(std::move(pixbuf.error()));
    }
    return IconImage(std::make_shared<const detail::IconPixels>(std::move(*pixbuf)));
}

base::Result<IconImage> icon_image_from_rgba(const RgbaImage& image) {
    if (image.width <= 0 || image.height <= 0) {
        return base::fail("an icon needs a width and a height");
    }
    // Widened to size_t before multiplying; a 16 × 16 icon needs 16 * 16 * 4 = 1024 bytes.
    const std::size_t needed = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4;
    if (image.pixels.size() != needed) {
        return base::fail("an icon of " + std::to_string(image.width) + " × " + std::to_string(image.height) +
                          " pixels needs " + std::to_string(needed) + " bytes, not " +
                          std::to_string(image.pixels.size()));
    }
    // g_bytes_new copies the pixels, so the pixbuf does not depend on `image` after the return.
    // Rows are packed, width * 4 bytes each.
    const glib::BytesPtr bytes(g_bytes_new(image.pixels.data(), image.pixels.size()));
    auto pixbuf = glib::ObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
        bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height, image.width * 4));
    return IconImage(std::make_shared<const detail::IconPixels>(std::move(pixbuf)));
}

void set_window_icon_on_main(const Window& window, const IconImage& image) {
    KESTROVA_ASSERT_MAIN_THREAD();
    GtkWindow* native = gtk::native_window(window);
    if (native != nullptr && image.pixels()) {
        gtk_window_set_icon(native, image.pixels()->pixbuf.get());
    }
}

}  // namespace shell
