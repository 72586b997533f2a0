#include "shell/gtk/surface_encode.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>

#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "base/glib/glib_ptr.h"

namespace glib = base::glib;

namespace shell::gtk {
namespace {

// The quality the image library's saver uses when asked for none; pictures keep it.
constexpr int kJpegQuality = 75;
constexpr std::size_t kJpegBlock = 64 * 1024;
// Cairo's pixels are 32-bit words with alpha in the high byte, in the machine's byte order.
constexpr J_COLOR_SPACE kCairoPixelOrder = std::endian::native == std::endian::little ? JCS_EXT_BGRX : JCS_EXT_XRGB;

// Where the compressor writes: straight onto the end of the answer's string, a block at a time.
struct StringDestination {
    jpeg_destination_mgr manager{};
    std::string* out = nullptr;
    std::size_t used = 0;  // bytes of `out` holding finished output
};

void start_block(j_compress_ptr compressor) {
    auto* destination = reinterpret_cast<StringDestination*>(compressor->dest);
    destination->out->resize(destination->used + kJpegBlock);
    destination->manager.next_output_byte = reinterpret_cast<JOCTET*>(destination->out->data() + destination->used);
    destination->manager.free_in_buffer = kJpegBlock;
}

boolean next_block(j_compress_ptr compressor) {
    reinterpret_cast<StringDestination*>(compressor->dest)->used += kJpegBlock;
    start_block(compressor);
    return TRUE;
}

void finish_blocks(j_compress_ptr compressor) {
    auto* destination = reinterpret_cast<StringDestination*>(compressor->dest);
    destination->used += kJpegBlock - destination->manager.free_in_buffer;
    destination->out->resize(destination->used);
}

struct Compressor {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    std::jmp_buf failed{};
};

[[noreturn]] void on_error(j_common_ptr info) {
    std::longjmp(reinterpret_cast<Compressor*>(info)->failed, 1);
}

// One row as the compressor takes it (red, green and blue, alpha unused). Cairo keeps colour multiplied
// by alpha; the image library divides it out before encoding, and so does this, to the same
// bytes. Opaque rows, a web page's usual, are handed over as they are.
const JOCTET* straight_row(const std::uint32_t* pixels, int width, std::vector<std::uint32_t>& scratch) {
    int x = 0;
    while (x < width && (pixels[x] >> 24) == 0xff) {
        ++x;
    }
    if (x == width) {
        return reinterpret_cast<const JOCTET*>(pixels);
    }
    scratch.assign(pixels, pixels + width);
    for (; x < width; ++x) {
        const std::uint32_t pixel = pixels[x];
        const std::uint32_t alpha = pixel >> 24;
        if (alpha == 0xff) {
            continue;
        }
        const auto channel = [&](int shift) -> std::uint32_t {
            return alpha == 0 ? 0 : (((pixel >> shift) & 0xff) * 255 + alpha / 2) / alpha;
        };
        scratch[x] = (channel(16) << 16) | (channel(8) << 8) | channel(0);
    }
    return reinterpret_cast<const JOCTET*>(scratch.data());
}

// Encodes from the surface's own memory: no intermediate picture of the whole image.
bool encode_jpeg(cairo_surface_t* surface, int width, int height, std::string& out) {
    const cairo_format_t format = cairo_image_surface_get_format(surface);
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) {
        return false;
    }
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    if (data == nullptr) {
        return false;
    }
    // Set up before the jump point: nothing with a destructor starts between it and a failure.
    std::vector<std::uint32_t> scratch;
    scratch.reserve(static_cast<std::size_t>(width));
    StringDestination destination;
    destination.out = &out;
    destination.manager.init_destination = start_block;
    destination.manager.empty_output_buffer = next_block;
    destination.manager.term_destination = finish_blocks;
    Compressor compressor;
    compressor.info.err = jpeg_std_error(&compressor.errors);
    compressor.errors.error_exit = on_error;
    if (setjmp(compressor.failed) != 0) {
        jpeg_destroy_compress(&compressor.info);
        return false;
    }
    jpeg_create_compress(&compressor.info);
    compressor.info.dest = &destination.manager;
    compressor.info.image_width = static_cast<JDIMENSION>(width);
    compressor.info.image_height = static_cast<JDIMENSION>(height);
    compressor.info.input_components = 4;
    compressor.info.in_color_space = kCairoPixelOrder;
    jpeg_set_defaults(&compressor.info);
    jpeg_set_quality(&compressor.info, kJpegQuality, TRUE);
    jpeg_start_compress(&compressor.info, TRUE);
    while (compressor.info.next_scanline < compressor.info.image_height) {
        const auto* pixels =
            reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(compressor.info.next_scanline) * stride);
        JSAMPROW row = const_cast<JOCTET*>(format == CAIRO_FORMAT_RGB24 ? reinterpret_cast<const JOCTET*>(pixels)
                                                                        : straight_row(pixels, width, scratch));
        jpeg_write_scanlines(&compressor.info, &row, 1);
    }
    jpeg_finish_compress(&compressor.info);
    jpeg_destroy_compress(&compressor.info);
    return true;
}

std::optional<std::string> encode_png(cairo_surface_t* surface, int width, int height) {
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
    if (gdk_pixbuf_save_to_callback(pixbuf.get(), append, &encoded, "png", nullptr, nullptr) == FALSE) {
        return std::nullopt;
    }
    return encoded;
}

}  // namespace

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
    if (format == ImageFormat::png) {
        return encode_png(surface, width, height);
    }
    std::string encoded;
    if (!encode_jpeg(surface, width, height, encoded)) {
        return std::nullopt;
    }
    return encoded;
}

}  // namespace shell::gtk
