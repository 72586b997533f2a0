#pragma once
// Whether a verified live build fits the running application (same platform and native
// interface, newer code than the bundle, application version within the build's bounds), and
// whether a build the release service offers should be installed at all.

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

// The native interface version kept as text ("9\n"): trimmed and read as a decimal number;
// text that does not read as one gives 0.
std::uint32_t parse_native_abi(std::string_view text);

// Succeeds when the payload fits `native`; otherwise the first failing check's sentence.
base::Status check_compatible(const LivePayload& payload, const NativeInfo& native);

// Succeeds when a verified payload should be installed over `state`; otherwise the reason not
// to. `active_build`, the build this process runs (when it runs one), is refused like the
// current and pending builds: installing over it would replace the directory in use, which
// the state file no longer names after the release service withdrew live builds.
base::Status should_install(const LivePayload& payload, const NativeInfo& native, const LiveState& state,
                            std::optional<std::string_view> active_build = std::nullopt);

}  // namespace live_update
