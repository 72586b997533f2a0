#pragma once
// The name a page's download is saved under, before it is cleaned and made free in the
// Downloads folder.

#include <string>
#include <string_view>

namespace browser {

// The name WebKit suggests (its final component, as UTF-8 with invalid sequences replaced)
// unless it is empty or WebKit's placeholder "Unknown"; else the last segment of the URL's path
// as it stands (escapes kept) when not empty; else "download".
std::string download_name(std::string_view url, std::string_view suggested_name);

// The text after the last "/" of the URL's path, as it stands (escapes kept); empty when the
// URL does not parse or its path ends in "/".
std::string last_path_segment(std::string_view url);

}  // namespace browser
