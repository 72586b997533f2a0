/*
 * Reads version texts in two ways and orders them. read_semver is the strict reader: it cuts the
 * text into views and leaves the numbers as digits. parse_semver converts and copies those views
 * into a Version, so it fails on numbers past 64 bits, while semver_precedence compares the digits
 * as text and has no such limit. parse_version_core is a separate, lenient reader that keeps just
 * three numbers.
 */
#include "release/version.h"

#include <algorithm>
#include <charconv>
#include <ranges>
#include <system_error>

#include "base/text.h"

namespace release {
namespace {

// Compares characters directly, so the locale plays no part; empty text is not a number.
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

// Empty pieces are kept so that callers can refuse them: "1..2" gives "1", "" and "2", and empty
// text gives one empty piece. The views point into the caller's text.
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

// The whole text as a decimal number, digits only.
std::optional<std::uint64_t> parse_decimal(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so "12a" would give 12 without the
    // test on the end. A sign is refused too, since the target is unsigned, and a number past 64
    // bits sets the error. Leading zeros are accepted here; the strict reader rules them out
    // beforehand.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Numbers of any length: without leading zeros the longer one is larger.
std::strong_ordering compare_numbers(std::string_view a, std::string_view b) {
    // Holds only because callers pass numbers without leading zeros: "10" beats "9" by length,
    // whereas "09" would wrongly beat "9".
    if (a.size() != b.size()) {
        return a.size() <=> b.size();
    }
    // At equal length the order of the digits as text is the order of the numbers.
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

// A semantic version as written, its numbers of any length.
struct SemverText {
    // These views stay valid only as long as the text given to read_semver.
    std::vector<std::string_view> core;         // major, minor, patch
    std::vector<std::string_view> pre_release;  // empty for a release
    std::string_view build;
};

std::optional<SemverText> read_semver(std::string_view text) {
    SemverText version;
    // The build is cut off first because it may contain '-': in "1.0.0+a-b" the dash belongs to
    // the build, not to a pre-release.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        const auto build = split_dots(text.substr(plus + 1));
        // A bare trailing '+' fails here, as it leaves one empty identifier.
        if (!std::all_of(build.begin(), build.end(), is_identifier)) {
            return std::nullopt;
        }
        version.build = text.substr(plus + 1);
        text = text.substr(0, plus);
    }
    // The first dash ends the core and later ones belong to identifiers, so "1.0.0-a-b" has the
    // single identifier "a-b".
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        version.pre_release = split_dots(text.substr(dash + 1));
        for (const auto identifier : version.pre_release) {
            // Refuses "1.0.0-01" but takes "1.0.0-0a", since the ban on leading zeros covers only
            // identifiers made wholly of digits.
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

std::strong_ordering compare_semver(const SemverText& a, const SemverText& b) {
    for (std::size_t i = 0; i < 3; ++i) {
        if (const auto order = compare_numbers(a.core[i], b.core[i]); order != 0) {
            return order;
        }
    }
    // At least one side is a release: two releases are equal, otherwise the release is the
    // greater.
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
    // The shared identifiers are equal, so the count decides: "alpha" comes before "alpha.1".
    return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace

std::optional<Version> parse_semver(std::string_view text) {
    const auto read = read_semver(text);
    if (!read) {
        return std::nullopt;
    }
    Version version;
    std::uint64_t* const fields[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        // The grammar has already been checked, so this fails only for a number that does not fit
        // in 64 bits.
        const auto value = parse_decimal(read->core[i]);
        if (!value) {
            return std::nullopt;
        }
        *fields[i] = *value;
    }
    // Copied into strings, so the result does not depend on the caller's text.
    version.pre_release.assign(read->pre_release.begin(), read->pre_release.end());
    version.build = std::string(read->build);
    return version;
}

std::optional<std::strong_ordering> semver_precedence(std::string_view a, std::string_view b) {
    const auto left = read_semver(a);
    const auto right = read_semver(b);
    if (!left || !right) {
        return std::nullopt;
    }
    return compare_semver(*left, *right);
}

std::optional<Version> parse_version_core(std::string_view text) {
    std::string_view core = base::text::trim(text);
    while (core.starts_with('v')) {
        core.remove_prefix(1);
    }
    // With neither sign found, the position is npos and the whole text is kept.
    core = core.substr(0, core.find_first_of("-+"));

    std::uint64_t numbers[3] = {};
    std::size_t count = 0;
    for (const auto piece : core | std::views::split('.')) {
        if (count == 3) {
            // Pieces from the fourth on are not even checked, so "1.2.3.x" also reads as 1.2.3.
            break;  // "1.2.3.4" reads as 1.2.3
        }
        // Leading zeros pass here, unlike in parse_semver: "01.2.3" reads as 1.2.3.
        const auto value = parse_decimal(std::string_view(piece.begin(), piece.end()));
        if (!value) {
            return std::nullopt;
        }
        numbers[count++] = *value;
    }
    if (count < 3) {
        return std::nullopt;
    }
    return Version{.major = numbers[0], .minor = numbers[1], .patch = numbers[2]};
}

}  // namespace release
