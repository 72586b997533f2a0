/*
 * Decodes an image file into a shared pixbuf and sets it as a window's icon on the main thread. A
 * failed decode returns GLib's message; a window without a native widget or an image without
 * pixels changes nothing.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <string>
#include <utility>

#include "shell/gtk/window_core.h"
#include "shell/icon_image.h"
#include "shell/main_thread.h"

namespace shell {

namespace detail {

struct IconPixels {
    explicit IconPixels(GdkPixbuf* owned) : pixbuf(owned) {}
    ~IconPixels() { g_object_unref(pixbuf); }
    // The struct owns the one reference it was given; a copy would make the destructors release it
    // twice.
    IconPixels(const IconPixels&) = delete;
    IconPixels& operator=(const IconPixels&) = delete;

    GdkPixbuf* pixbuf;
};

}  // namespace detail

base::Result<IconImage> load_icon_image(const std::filesystem::path& path) {
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
    if (pixbuf == nullptr) {
        std::string message = error != nullptr && error->message != nullptr
                                  ? error->message
                                  : "the image did not decode";
        // Freed only now, because the text above was copied out of it.
        g_clear_error(&error);
        return base::fail(std::move(message));
    }
    return IconImage(std::make_shared<const detail::IconPixels>(pixbuf));
}

void set_window_icon_on_main(const Window& window, const IconImage& image) {
    KESTROVA_ASSERT_MAIN_THREAD();
    GtkWindow* native = gtk::native_window(window);
    if (native != nullptr && image.pixels()) {
        gtk_window_set_icon(native, image.pixels()->pixbuf);
    }
}

}  // namespace shell
