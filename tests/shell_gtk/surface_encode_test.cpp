// Pictures on cairo surfaces to PNG and JPEG bytes: what a snapshot's surface becomes before it
// is handed to the page.

#include "shell/gtk/surface_encode.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>

#include "base/glib/glib_ptr.h"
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

// The image library's own JPEG of the surface, at its default quality.
std::string library_jpeg(cairo_surface_t* surface) {
    const auto pixbuf = base::glib::ObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_get_from_surface(
        surface, 0, 0, cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface)));
    gchar* buffer = nullptr;
    gsize size = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "jpeg", nullptr, nullptr));
    std::string bytes(buffer, size);
    g_free(buffer);
    return bytes;
}

struct JpegCase {
    const char* name;
    cairo_format_t format;
    double alpha;  // of the gradient's far end; the near end is opaque
};

class SurfaceJpegTest : public ::testing::TestWithParam<JpegCase> {};

// Encoded from the surface's memory, the picture is the image library's JPEG byte for byte:
// opaque pages, pixels with partial or no alpha (colour stored multiplied by alpha), and
// surfaces without alpha. Odd sizes leave padding at each row's end.
TEST_P(SurfaceJpegTest, IsTheImageLibrarysJpegByteForByte) {
    const JpegCase& c = GetParam();
    const SurfacePtr surface(cairo_image_surface_create(c.format, 173, 61));
    cairo_t* paint = cairo_create(surface.get());
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, 173, 61);
    cairo_pattern_add_color_stop_rgba(gradient, 0, 0.8, 0.2, 0.1, 1.0);
    cairo_pattern_add_color_stop_rgba(gradient, 1, 0.1, 0.5, 0.9, c.alpha);
    cairo_set_source(paint, gradient);
    cairo_paint(paint);
    cairo_set_source_rgba(paint, 0.0, 0.0, 0.0, 0.0);
    cairo_set_operator(paint, CAIRO_OPERATOR_SOURCE);
    cairo_rectangle(paint, 150, 40, 10, 10);
    cairo_fill(paint);
    cairo_pattern_destroy(gradient);
    cairo_destroy(paint);

    const auto jpeg = shell::gtk::encode_surface(surface.get(), shell::ImageFormat::jpeg);
    ASSERT_TRUE(jpeg.has_value());
    EXPECT_TRUE(jpeg->starts_with("\xff\xd8"));
    EXPECT_TRUE(*jpeg == library_jpeg(surface.get())) << "sizes " << jpeg->size();
}

INSTANTIATE_TEST_SUITE_P(Pictures, SurfaceJpegTest,
                         ::testing::Values(JpegCase{"Opaque", CAIRO_FORMAT_ARGB32, 1.0},
                                           JpegCase{"SeeThrough", CAIRO_FORMAT_ARGB32, 0.3},
                                           JpegCase{"NoAlpha", CAIRO_FORMAT_RGB24, 1.0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
