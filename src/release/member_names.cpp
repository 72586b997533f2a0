#include "release/member_names.h"

#include <algorithm>

#include "base/text.h"

namespace release {

bool is_safe_relative_path(std::string_view path) {
    if (path.empty() || path.front() == '/') {
        return false;
    }
    if (path.find_first_of(std::string_view("\0:\\", 3)) != std::string_view::npos) {
        return false;
    }
    bool first = true;
    for (std::string_view rest = path;;) {
        const std::size_t slash = rest.find('/');
        const std::string_view piece = rest.substr(0, slash);
        // An empty piece is a leading, trailing or doubled '/'. A "." is harmless once a name
        // came before it ("ui/./a" names ui/a), but at the start it makes the path look
        // current-directory relative, which no build file is.
        if (piece.empty() || piece == ".." || (first && piece == ".")) {
            return false;
        }
        first = false;
        if (slash == std::string_view::npos) {
            return true;
        }
        rest.remove_prefix(slash + 1);
    }
}

std::string package_member_name(std::string_view raw_path) {
    std::string name = base::text::from_utf8_lossy(raw_path);
    std::replace(name.begin(), name.end(), '\\', '/');
    std::string_view view = name;
    while (view.starts_with("./")) {
        view.remove_prefix(2);
    }
    while (view.ends_with('/')) {
        view.remove_suffix(1);
    }
    return std::string(view);
}

std::string canonical_member_path(std::string_view safe_path) {
    std::string canonical;
    for (const std::string_view piece : split_path(safe_path)) {
        if (piece == "." || piece.empty()) {
            continue;
        }
        if (!canonical.empty()) {
            canonical.push_back('/');
        }
        canonical.append(piece);
    }
    return canonical;
}

std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = std::min(path.find('/', start), path.size());
        pieces.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return pieces;
}

}  // namespace release
