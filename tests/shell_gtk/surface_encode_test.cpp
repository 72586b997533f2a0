// Pictures on cairo surfaces to PNG bytes: what a snapshot's surface becomes before it leaves
// the main thread.

#include "shell/gtk/surface_encode.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <span>

#include "shell/gtk/pixbuf_decode.h"

namespace {

using SurfacePtr = base::glib::Owned<cairo_surface_t, cairo_surface_destroy>;

TEST(SurfaceEncodeTest, EncodesThePictureWithItsSizeAndPixels) {
    const SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 3, 2));
    cairo_t* paint = cairo_create(surface.get());
    cairo_set_source_rgb(paint, 1.0, 0.0, 0.0);
    cairo_paint(paint);
    cairo_destroy(paint);

    const auto png = shell::gtk::encode_surface(surface.get(), shell::ImageFormat::png);
    ASSERT_TRUE(png.has_value());
    EXPECT_TRUE(png->starts_with("\x89PNG\r\n\x1a\n"));
    const auto image = shell::gtk::decode_pixbuf(
        std::span(reinterpret_cast<const std::uint8_t*>(png->data()), png->size()));
    ASSERT_TRUE(image.has_value()) << image.error();
    EXPECT_EQ(gdk_pixbuf_get_width(image->get()), 3);
    EXPECT_EQ(gdk_pixbuf_get_height(image->get()), 2);
    const guchar* pixel = gdk_pixbuf_get_pixels(image->get());
    EXPECT_EQ(pixel[0], 255);
    EXPECT_EQ(pixel[1], 0);
    EXPECT_EQ(pixel[2], 0);
}

TEST(SurfaceEncodeTest, GivesNoneWithoutAUsablePicture) {
    EXPECT_EQ(shell::gtk::encode_surface(nullptr, shell::ImageFormat::png), std::nullopt);
    // A size cairo cannot hold leaves the surface in an error state.
    const SurfacePtr broken(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, -1, 5));
    ASSERT_NE(cairo_surface_status(broken.get()), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(shell::gtk::encode_surface(broken.get(), shell::ImageFormat::png), std::nullopt);
}

}  // namespace
