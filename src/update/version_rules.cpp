/*
 * Orders version texts in two ways: by SemVer precedence when both can be read that way, otherwise
 * by a lenient comparison of dot-separated numbers that accepts any text. The forced-version test
 * uses the lenient order alone.
 */
#include "update/version_rules.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

#include "release/version.h"

namespace update {
namespace {

std::uint64_t component_value(std::string_view piece) {
    const auto cut = piece.find_first_of("- ");
    if (cut != std::string_view::npos) {
        piece = piece.substr(0, cut);
    }
    // from_chars rejects a leading plus, so one is removed here.
    if (piece.starts_with('+')) {
        piece.remove_prefix(1);
    }
    if (piece.empty()) {
        return 0;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // A partial read counts as unreadable: "3b" gives 0, not 3.
    if (error != std::errc{} || end != piece.data() + piece.size()) {
        return 0;
    }
    return value;
}

std::vector<std::uint64_t> components(std::string_view version) {
    std::vector<std::uint64_t> values;
    for (;;) {
        const auto dot = version.find('.');
        // Without a dot substr takes the whole rest, so even an empty version yields one
        // component, 0.
        values.push_back(component_value(version.substr(0, dot)));
        if (dot == std::string_view::npos) {
            return values;
        }
        version.remove_prefix(dot + 1);
    }
}

}  // namespace

bool version_is_newer(std::string_view a, std::string_view b) {
    const auto left = components(a);
    const auto right = components(b);
    const std::size_t length = std::max(left.size(), right.size());
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint64_t x = i < left.size() ? left[i] : 0;
        const std::uint64_t y = i < right.size() ? right[i] : 0;
        // The first difference decides: "0.10.0" beats "0.9.5" because 10 > 9.
        if (x != y) {
            return x > y;
        }
    }
    return false;
}

bool is_forced_update(std::string_view running, std::string_view offered) {
    return std::ranges::any_of(kForcedVersions, [&](std::string_view forced) {
        return offered == forced && running != forced && !version_is_newer(running, forced);
    });
}

bool offer_is_newer(std::string_view offered, std::string_view running) {
    // Equal precedence ends here as not newer, without trying the lenient order.
    if (const auto order = release::semver_precedence(offered, running)) {
        return *order > 0;
    }
    return version_is_newer(offered, running);
}

}  // namespace update
