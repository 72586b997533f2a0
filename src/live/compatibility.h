#pragma once
// Whether a verified live build fits the running application (same platform and native
// interface, newer code than the bundle, application version within the build's bounds), and
// whether a build the release service offers should be installed at all.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace live_update {

struct LivePayload;
struct LiveState;

// The running application as live builds see it.
struct NativeInfo {
    std::string version;           // the application's version text
    std::string platform;          // operating system and processor joined by '-', e.g. "linux-x86_64"
    std::uint64_t commit_time = 0; // commit time of the bundled code, Unix seconds
    std::uint32_t abi = 0;         // native interface version the bundled code offers

    // The running application with the given version text and this build's constants.
    static NativeInfo current(std::string_view app_version);

    friend bool operator==(const NativeInfo&, const NativeInfo&) = default;
};

// This program's platform name.
std::string_view this_platform();

// The native interface version kept as text ("9\n"): trimmed and read as a decimal number;
// text that does not read as one gives 0.
std::uint32_t parse_native_abi(std::string_view text);

// Major, minor and patch, compared in that order.
struct VersionCore {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;

    friend auto operator<=>(const VersionCore&, const VersionCore&) = default;
};

// "v1.2.3-beta+7" reads as 1.2.3: white space trimmed, leading lowercase 'v's dropped, any
// suffix after '-' or '+' ignored, and the first three dot-separated pieces read as decimal
// numbers (later pieces ignored). Fewer than three pieces, an empty or non-numeric piece, or
// an overflowing number gives nothing.
std::optional<VersionCore> parse_version_core(std::string_view text);

// Succeeds when the payload fits `native`; otherwise the first failing check's sentence.
base::Status check_compatible(const LivePayload& payload, const NativeInfo& native);

// Succeeds when a verified payload should be installed over `state`; otherwise the reason not
// to. `active_build`, the build this process runs (when it runs one), is refused like the
// current and pending builds: installing over it would replace the directory in use, which
// the state file no longer names after the release service withdrew live builds.
base::Status should_install(const LivePayload& payload, const NativeInfo& native, const LiveState& state,
                            std::optional<std::string_view> active_build = std::nullopt);

}  // namespace live_update
