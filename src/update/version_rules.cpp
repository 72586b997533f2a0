#include "update/version_rules.h"

#include <algorithm>
#include <charconv>
#include <compare>
#include <optional>
#include <cstdint>
#include <vector>

namespace update {
namespace {

std::uint64_t component_value(std::string_view piece) {
    const auto cut = piece.find_first_of("- ");
    if (cut != std::string_view::npos) {
        piece = piece.substr(0, cut);
    }
    if (piece.starts_with('+')) {
        piece.remove_prefix(1);
    }
    if (piece.empty()) {
        return 0;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (error != std::errc{} || end != piece.data() + piece.size()) {
        return 0;
    }
    return value;
}

std::vector<std::uint64_t> components(std::string_view version) {
    std::vector<std::uint64_t> values;
    for (;;) {
        const auto dot = version.find('.');
        values.push_back(component_value(version.substr(0, dot)));
        if (dot == std::string_view::npos) {
            return values;
        }
        version.remove_prefix(dot + 1);
    }
}

// ---- Semantic versions ----

bool is_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// A numeric identifier: digits without a leading zero (except "0" itself).
bool is_number(std::string_view text) { return is_digits(text) && (text.size() == 1 || text.front() != '0'); }

std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const auto dot = text.find('.');
        pieces.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) {
            return pieces;
        }
        text.remove_prefix(dot + 1);
    }
}

struct SemVer {
    std::vector<std::string_view> core;         // major, minor, patch
    std::vector<std::string_view> pre_release;  // empty for a release
};

std::optional<SemVer> parse_semver(std::string_view text) {
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        const auto build = split_dots(text.substr(plus + 1));
        if (!std::all_of(build.begin(), build.end(), is_identifier)) {
            return std::nullopt;
        }
        text = text.substr(0, plus);
    }
    SemVer version;
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        version.pre_release = split_dots(text.substr(dash + 1));
        for (const auto identifier : version.pre_release) {
            if (!is_identifier(identifier) || (is_digits(identifier) && !is_number(identifier))) {
                return std::nullopt;
            }
        }
        text = text.substr(0, dash);
    }
    version.core = split_dots(text);
    if (version.core.size() != 3 || !std::all_of(version.core.begin(), version.core.end(), is_number)) {
        return std::nullopt;
    }
    return version;
}

// Numbers of any length: without leading zeros the longer one is larger.
std::strong_ordering compare_numbers(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return a.size() <=> b.size();
    }
    return a.compare(b) <=> 0;
}

// Numeric identifiers compare as numbers and come before alphanumeric ones, which compare
// as ASCII text.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
    const bool a_numeric = is_digits(a);
    const bool b_numeric = is_digits(b);
    if (a_numeric && b_numeric) {
        return compare_numbers(a, b);
    }
    if (a_numeric != b_numeric) {
        return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
    for (std::size_t i = 0; i < 3; ++i) {
        if (const auto order = compare_numbers(a.core[i], b.core[i]); order != 0) {
            return order;
        }
    }
    if (a.pre_release.empty() || b.pre_release.empty()) {
        return b.pre_release.size() == a.pre_release.size() ? std::strong_ordering::equal
               : a.pre_release.empty()                       ? std::strong_ordering::greater
                                                             : std::strong_ordering::less;
    }
    const std::size_t shared = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < shared; ++i) {
        if (const auto order = compare_identifiers(a.pre_release[i], b.pre_release[i]); order != 0) {
            return order;
        }
    }
    return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace

bool version_is_newer(std::string_view a, std::string_view b) {
    const auto left = components(a);
    const auto right = components(b);
    const std::size_t length = std::max(left.size(), right.size());
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint64_t x = i < left.size() ? left[i] : 0;
        const std::uint64_t y = i < right.size() ? right[i] : 0;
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
    const auto a = parse_semver(offered);
    const auto b = parse_semver(running);
    if (a && b) {
        return compare_semver(*a, *b) > 0;
    }
    return version_is_newer(offered, running);
}

}  // namespace update
