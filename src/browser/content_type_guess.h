#pragma once
// The content type the desktop gives a file, as a MIME type in lower case, from its name and
// its first bytes; "application/octet-stream" when nothing tells.

#include <string>
#include <string_view>

namespace browser_profile {

std::string guess_content_type(std::string_view file_name, std::string_view head);

}  // namespace browser_profile
