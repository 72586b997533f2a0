#pragma once
// The file name a picture saved from a page asks for in the Downloads folder.

#include <string>
#include <string_view>

namespace browser_menu {

// For an address longer than 10 bytes that begins with "data:image/": "image." followed by
// the subtype up to the first ",", "+" or ";" ("jpeg" becoming "jpg"; an empty subtype leaves
// the name ending in the dot). Otherwise the last segment of the URL's path as written,
// escapes included, when there is one; else "image". The name is cleaned where it is used.
std::string image_file_name(std::string_view address);

}  // namespace browser_menu
