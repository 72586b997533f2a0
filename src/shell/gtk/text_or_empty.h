#pragma once
// GLib, GTK and WebKit hand back text as a C string that may be null.

#include <string>

namespace shell {

// `text` as a string; a null pointer reads as the empty string.
inline std::string text_or_empty(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

}  // namespace shell
