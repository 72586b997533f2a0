#pragma once
// The one version type of the program: the application's own version, the bounds a live build
// names and the versions a native update feed offers. Each reader keeps its own rules for
// which texts are versions; how two versions compare is the caller's rule too.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace release {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    // The dot-separated identifiers after '-', in order; empty for a release.
    std::vector<std::string> pre_release{};
    // The build metadata after '+', as written; it never takes part in a comparison.
    std::string build{};

    friend bool operator==(const Version&, const Version&) = default;
};

// Major, minor and patch compared in that order; pre-release and build are not looked at.
inline std::strong_ordering compare_core(const Version& a, const Version& b) {
    return std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
}

// A semantic version, read strictly: "major.minor.patch" of decimal numbers without leading
// zeros, then an optional "-pre.release" (identifiers of [0-9A-Za-z-], numeric ones without
// leading zeros) and an optional "+build" (identifiers of [0-9A-Za-z-]). A number that does
// not fit in 64 bits, or any other text, gives nothing.
std::optional<Version> parse_semver(std::string_view text);

// SemVer 2.0 precedence of two texts that both read as semantic versions by the grammar of
// parse_semver, their numbers of any length; nothing when either does not read. The core
// first, then a pre-release comes before its release; numeric identifiers compare as numbers
// and before alphanumeric ones, which compare as ASCII text; a longer list of equal
// identifiers is the greater. Build metadata does not count.
std::optional<std::strong_ordering> semver_precedence(std::string_view a, std::string_view b);

// "v1.2.3-beta+7" reads as 1.2.3: white space trimmed, leading lowercase 'v's dropped, any
// suffix after '-' or '+' ignored, and the first three dot-separated pieces read as decimal
// numbers (later pieces ignored). Fewer than three pieces, an empty or non-numeric piece, or
// an overflowing number gives nothing. The pre-release and build are never kept.
std::optional<Version> parse_version_core(std::string_view text);

}  // namespace release
