#pragma once
// The names archive members land under, and the rule every name must pass before anything is
// written under it.

#include <string>
#include <string_view>
#include <vector>

namespace release {

// A non-empty relative path of plain names joined by single '/': no NUL, ':' or '\', no leading
// or trailing '/', no "//", no ".." anywhere, no "." at the start ("ui/./a" is accepted).
bool is_safe_relative_path(std::string_view path);

// The name a member path lands under: the bytes read as UTF-8 (invalid sequences replaced by
// U+FFFD), every '\' turned into '/', leading "./" removed repeatedly, trailing '/' removed.
std::string package_member_name(std::string_view raw_path);

// One file on disk may be named several ways ("ui/./a" is "ui/a"): this folds the "." pieces
// of a safe relative path away, giving each file one key.
std::string canonical_member_path(std::string_view safe_path);

// The pieces of a path between its '/'s, empty ones included ("a//b" is "a", "", "b").
std::vector<std::string_view> split_path(std::string_view path);

}  // namespace release
