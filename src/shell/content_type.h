#pragma once
// The Content-Type of a served file: by the requested path's extension when it is a known one,
// otherwise by looking at the bytes.

#include <string>
#include <string_view>

namespace shell {

// `path` is the requested path (query and fragment removed); only its last segment counts.
// Text types carry "; charset=utf-8" where a browser would otherwise guess the encoding.
std::string content_type_for(std::string_view path, std::string_view bytes);

// The type that the bytes themselves show: PNG, JPEG, GIF, WebP, an HTML document, JSON,
// UTF-8 text, else "application/octet-stream".
std::string sniff_content_type(std::string_view bytes);

}  // namespace shell
