// The desktop's own guess: GIO's shared-MIME-info database, by name and by the bytes' magic.

#include "browser/content_type_guess.h"

#include <gio/gio.h>

#include <string>

#include "base/glib/glib_ptr.h"
#include "base/text.h"

namespace browser_profile {

std::string guess_content_type(std::string_view file_name, std::string_view head) {
    const std::string name(file_name);
    const base::glib::OwnedText type(
        g_content_type_guess(name.empty() ? nullptr : name.c_str(), reinterpret_cast<const guchar*>(head.data()),
                             head.size(), nullptr));
    if (!type) {
        return "application/octet-stream";
    }
    // On Linux the content type is the MIME type itself.
    const base::glib::OwnedText mime(g_content_type_get_mime_type(type.get()));
    return base::text::ascii_lower(mime ? mime.get() : type.get());
}

}  // namespace browser_profile
