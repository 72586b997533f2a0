#pragma once
// How versions are compared by the update flow, and which offered versions must be installed
// even when the user turned automatic updates off.

#include <array>
#include <string_view>

namespace update {

// Offered to an older installation, these are installed whatever `autoUpdate` says.
inline constexpr std::array<std::string_view, 3> kForcedVersions{"0.2.34", "0.3.0", "0.3.1"};

// Whether `a` is newer than `b`, component by component. A version splits at every '.'
// (empty pieces count); each piece is cut at its first '-' or blank and read as an unsigned
// 64-bit decimal number, a leading '+' allowed. Anything else in a piece, an empty piece or a
// number too large reads as 0; a missing component counts as 0. So "0.3.0-beta.1" is newer
// than "0.3.0" and "v1.0.0" reads as 0.0.0.
bool version_is_newer(std::string_view a, std::string_view b);

// True when `offered` is one of the forced versions, differs in text from `running`, and
// `running` is not newer than it by components ("0.3.0-rc" is not newer than "0.3.0").
bool is_forced_update(std::string_view running, std::string_view offered);

// Whether the updater takes the feed's version as newer than the running one. When both read
// as semantic versions (major.minor.patch, an optional pre-release and build metadata),
// SemVer 2.0 precedence decides: a pre-release comes before its release and build metadata
// does not count. Otherwise version_is_newer decides.
bool offer_is_newer(std::string_view offered, std::string_view running);

}  // namespace update
