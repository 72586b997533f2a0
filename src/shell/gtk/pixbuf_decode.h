#pragma once
// Encoded image bytes (PNG, JPEG, …) to a pixbuf, for every place that takes a picture as bytes.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <span>

#include "base/result.h"
#include "shell/gtk/glib_ptr.h"

namespace shell::gtk {

// Fails with the decoder's text, or "no image in the data". Any thread.
base::Result<glib::ObjectPtr<GdkPixbuf>> decode_pixbuf(std::span<const std::uint8_t> bytes);

}  // namespace shell::gtk
