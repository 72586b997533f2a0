/*
 * Tests a terminal id with spelled-out ASCII ranges instead of isalnum, so the answer does not
 * change with the process's locale.
 */
#include "desktop/terminal_id.h"

#include <algorithm>

namespace terminal {

bool is_valid_terminal_id(std::string_view id) {
    constexpr std::size_t kMaxBytes = 64;
    if (id.empty() || id.size() > kMaxBytes) {
        return false;
    }
    return std::ranges::all_of(id, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

}  // namespace terminal
