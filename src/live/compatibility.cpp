#include "live/compatibility.h"

#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "base/text.h"
#include "live/live_state.h"
#include "live/manifest.h"
#include "release/platform.h"
#include "release/version.h"

namespace live_update {
namespace {

// Commit time of the code this program was built from. A live build must be newer, or it
// would replace the bundle with older code.
constexpr std::uint64_t kBundledCommitTime = 1794717714;

// The native interface version, kept as the text of a one-line file so that the release
// tooling can read the same value.
constexpr std::string_view kNativeAbiText = "9\n";

// The whole text as a decimal number of type Int, digits only.
template <class Int>
std::optional<Int> parse_decimal(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    Int value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

bool is_bound(const std::optional<std::string>& bound) { return bound.has_value() && !bound->empty(); }

}  // namespace

std::uint32_t parse_native_abi(std::string_view text) {
    return parse_decimal<std::uint32_t>(base::text::trim(text)).value_or(0);
}

NativeInfo NativeInfo::current(std::string_view app_version) {
    return NativeInfo{
        .version = std::string(app_version),
        .platform = std::string(release::this_platform()),
        .commit_time = kBundledCommitTime,
        .abi = parse_native_abi(kNativeAbiText),
    };
}

base::Status check_compatible(const LivePayload& payload, const NativeInfo& native) {
    if (payload.platform != native.platform) {
        return base::fail(fmt::format("built for {}, this is {}", payload.platform, native.platform));
    }
    if (payload.native_abi != native.abi) {
        return base::fail(fmt::format("native ABI {} does not match this app's {}", payload.native_abi, native.abi));
    }
    if (payload.commit_time <= native.commit_time) {
        return base::fail("not newer than the bundled build");
    }
    // A bound that cannot be compared refuses the build: running it might break the app.
    const auto app = release::parse_version_core(native.version);
    if (is_bound(payload.min_native_version)) {
        const auto minimum = release::parse_version_core(*payload.min_native_version);
        if (!app || !minimum || release::compare_core(*app, *minimum) < 0) {
            return base::fail(fmt::format("needs app {} or newer", *payload.min_native_version));
        }
    }
    if (is_bound(payload.max_native_version)) {
        const auto maximum = release::parse_version_core(*payload.max_native_version);
        if (!app || !maximum || release::compare_core(*app, *maximum) > 0) {
            return base::fail(fmt::format("needs app {} or older", *payload.max_native_version));
        }
    }
    return {};
}

base::Status should_install(const LivePayload& payload, const NativeInfo& native, const LiveState& state,
                            std::optional<std::string_view> active_build) {
    if (auto compatible = check_compatible(payload, native); !compatible) {
        return compatible;
    }
    if (state.is_bad(payload.build)) {
        return base::fail("this build failed a health check before");
    }
    const auto names_it = [&](const std::optional<std::string>& field) { return field && *field == payload.build; };
    if (names_it(state.current) || names_it(state.pending) || names_it(state.trying) ||
        (active_build && *active_build == payload.build)) {
        return base::fail("already installed");
    }
    if (payload.seq > state.max_seq) {
        return {};
    }
    return base::fail("not newer than the installed live build");
}

}  // namespace live_update
