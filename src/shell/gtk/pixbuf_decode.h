#pragma once
// Encoded image bytes (PNG, JPEG, …) to a pixbuf, for every place that takes a picture as bytes
// or as a file.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "base/glib/glib_ptr.h"
#include "base/result.h"

namespace shell::gtk {

// Fails with the decoder's text, or "no image in the data". Any thread.
base::Result<base::glib::ObjectPtr<GdkPixbuf>> decode_pixbuf(std::span<const std::uint8_t> bytes);

// An icon or a logo is far smaller; a larger file is not one.
inline constexpr std::size_t kMaxImageFileBytes = std::size_t{16} * 1024 * 1024;

// The picture in the file at `path`, read whole first and only when it is a regular file of at
// most kMaxImageFileBytes: a named pipe there is refused at once instead of blocking its reader
// (the main thread, as a rule) until something writes to it. Fails with
// "could not read {path}: {reason}" or as decode_pixbuf does. Any thread.
base::Result<base::glib::ObjectPtr<GdkPixbuf>> load_pixbuf_file(const std::filesystem::path& path);

}  // namespace shell::gtk
