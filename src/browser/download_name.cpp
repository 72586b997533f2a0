/*
 * Picks a download's name by falling back from the suggested name to the URL's last path segment
 * to a fixed word.
 */
#include "browser/download_name.h"

#include <filesystem>

#include "base/text.h"
#include "base/url.h"

namespace browser {

std::string download_name(std::string_view url, std::string_view suggested_name) {
    // Only the final component counts: "a/b.txt" gives "b.txt", and "a/" gives nothing.
    const std::string suggested =
        base::text::from_utf8_lossy(std::filesystem::path(suggested_name).filename().native());
    // ".." names no file: it is the folder above.
    if (!suggested.empty() && suggested != "Unknown" && suggested != "." && suggested != "..") {
        return suggested;
    }
    if (std::string last = last_path_segment(url); !last.empty()) {
        return last;
    }
    return "download";
}

std::string last_path_segment(std::string_view url) {
    const auto parsed = base::Url::parse(url);
    if (!parsed) {
        return {};
    }
    const std::string path = parsed->path().value_or("");
    const std::size_t slash = path.rfind('/');
    // "/a/b.pdf" gives "b.pdf"; "/a/" gives an empty string, which sends download_name() on to
    // "download".
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace browser
