#include "browser/browser_label.h"

namespace browser {
namespace {

bool allowed(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

base::Result<std::string> label_for(std::string_view id) {
    std::string kept;
    for (const char c : id) {
        // Bytes of multi-byte UTF-8 sequences are all above 0x7f, so a non-ASCII character
        // is dropped whole.
        if (allowed(c)) {
            kept.push_back(c);
        }
    }
    if (kept.empty() || kept.size() > kMaxIdCharacters) {
        return base::fail("invalid browser id");
    }
    return std::string(kLabelPrefix) + kept;
}

}  // namespace browser
