/*
 * Derives a name from the address text alone, without decoding or fetching the picture.
 */
#include "browser/image_name.h"

#include "browser/download_name.h"

namespace browser_menu {

std::string image_file_name(std::string_view address) {
    constexpr std::string_view kDataImage = "data:image/";
    if (address.size() > 10 && address.starts_with(kDataImage)) {
        const std::string_view rest = address.substr(kDataImage.size());
        // "data:image/svg+xml;base64,…" gives "svg", so the name becomes "image.svg"; with none of
        // the three delimiters present, the whole rest is the subtype.
        std::string_view subtype = rest.substr(0, rest.find_first_of(",+;"));
        if (subtype == "jpeg") {
            subtype = "jpg";
        }
        return "image." + std::string(subtype);
    }
    if (std::string last = browser::last_path_segment(address); !last.empty()) {
        return last;
    }
    return "image";
}

}  // namespace browser_menu
