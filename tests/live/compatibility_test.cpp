/*
 * Pins the rules that decide whether a live payload fits the running application and whether it
 * should be installed. Both case tables start from one payload that fits a fixed application
 * description, change what the case is about, and expect either success or one exact refusal text.
 * Fit depends on the payload and the application alone, while the install decision also weighs the
 * stored state and the build now running. Smaller tests cover how the application describes itself
 * and how an ABI number is read from text.
 */
#include "live/compatibility.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "live/live_state.h"
#include "live/manifest.h"

namespace live_update {
namespace {

const NativeInfo kApp{.version = "0.3.10", .platform = "linux-x86_64", .commit_time = 1000, .abi = 9};

// Fits kApp with nothing to spare: commit time 1001 is one above 1000, and platform and ABI are
// equal. The version bounds are left at their defaults, so a case that sets one tests that bound
// alone.
LivePayload fitting_payload() {
    LivePayload payload;
    payload.kind = std::string(live_payload_kind);
    payload.platform = "linux-x86_64";
    payload.build = "b2";
    payload.seq = 8;
    payload.commit_time = 1001;
    payload.native_abi = 9;
    payload.sidecar = "bin/sidecar";
    return payload;
}

// ---- The running application ----

TEST(NativeInfoCurrent, CarriesTheVersionAndThisBuildsConstants) {
    // Only the version comes from the argument. The other three are constants of the build, so the
    // literals below have to change along with them.
    const NativeInfo info = NativeInfo::current("0.3.10");
    EXPECT_EQ(info.version, "0.3.10");
    EXPECT_EQ(info.platform, "linux-x86_64");
    EXPECT_EQ(info.commit_time, 1794717714u);
    EXPECT_EQ(info.abi, 9u);
}

TEST(NativeAbiText, IsTrimmedAndReadAsANumberElseZero) {
    // The whole trimmed text must be a number, so "9x" gives 0 and not 9. 4294967295 is the
    // largest 32-bit value; one more gives 0 instead of wrapping or clamping.
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"9\n", 9}, {" 12 ", 12}, {"4294967295", 4294967295u}, {"4294967296", 0}, {"", 0},
        {"x", 0},   {"9x", 0},    {"-1", 0},                   {"1.0", 0},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse_native_abi(text), expected) << '"' << text << '"';
    }
}

// ---- Fit with the running application ----

struct FitCase {
    const char* name;
    // Gets both sides by reference, since some cases need to alter the application rather than the
    // payload.
    std::function<void(LivePayload&, NativeInfo&)> change;
    std::string error;  // empty: fits
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class CheckCompatible : public testing::TestWithParam<FitCase> {};

TEST_P(CheckCompatible, RefusesWithTheFirstFailingCheck) {
    LivePayload payload = fitting_payload();
    // A copy, so that a case changing the version leaves kApp intact for the others.
    NativeInfo app = kApp;
    GetParam().change(payload, app);
    const auto result = check_compatible(payload, app);
    if (GetParam().error.empty()) {
        EXPECT_TRUE(result) << result.error();
    } else {
        // Stops the test here on an unexpected success, because there would be no error to read on
        // the next line.
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), GetParam().error);
    }
}

auto min_version(const char* v) {
    // Captures the bare pointer, which is sound for the string literals passed below because they
    // live as long as the program.
    return [v](LivePayload& p, NativeInfo&) { p.min_native_version = v; };
}
auto max_version(const char* v) {
    return [v](LivePayload& p, NativeInfo&) { p.max_native_version = v; };
}

// Versions compare number by number: as text "0.10.0" would sort before "0.3.10", and "0.3.10"
// before "0.3.9", turning both results round. An empty bound counts as none, but an unreadable one
// refuses.
INSTANTIATE_TEST_SUITE_P(
    Payloads, CheckCompatible,
    testing::Values(
        FitCase{"Fits", [](LivePayload&, NativeInfo&) {}, ""},
        FitCase{"OtherPlatformBeforeAbi",
                [](LivePayload& p, NativeInfo&) {
                    p.platform = "darwin-x86_64";
                    // Wrong as well, so the platform message proves which check comes first.
                    p.native_abi = 8;
                },
                "built for darwin-x86_64, this is linux-x86_64"},
        FitCase{"OtherAbi", [](LivePayload& p, NativeInfo&) { p.native_abi = 10; },
                "native ABI 10 does not match this app's 9"},
        FitCase{"SameCommitTime", [](LivePayload& p, NativeInfo&) { p.commit_time = 1000; },
                "not newer than the bundled build"},
        FitCase{"OlderCommitTime", [](LivePayload& p, NativeInfo&) { p.commit_time = 0; },
                "not newer than the bundled build"},
        FitCase{"MinimumEqual", min_version("0.3.10"), ""},
        FitCase{"MinimumHigher", min_version("0.3.11"), "needs app 0.3.11 or newer"},
        FitCase{"MinimumHigherAsNumberNotText", min_version("0.10.0"), "needs app 0.10.0 or newer"},
        FitCase{"MinimumWithPrefixAndSuffix", min_version("v0.3.1-beta.2"), ""},
        FitCase{"MinimumUnreadable", min_version("0.3"), "needs app 0.3 or newer"},
        FitCase{"MinimumEmpty", min_version(""), ""},
        FitCase{"MaximumEqual", max_version("0.3.10"), ""},
        FitCase{"MaximumLower", max_version("0.3.9"), "needs app 0.3.9 or older"},
        FitCase{"MaximumEmpty", max_version(""), ""},
        FitCase{"MaximumUnreadable", max_version("x"), "needs app x or older"},
        FitCase{"MinimumCheckedBeforeMaximum",
                [](LivePayload& p, NativeInfo&) {
                    // 0.3.10 breaks both bounds, being below 1.0.0 and above 0.1.0; only the
                    // minimum is reported.
                    p.min_native_version = "1.0.0";
                    p.max_native_version = "0.1.0";
                },
                "needs app 1.0.0 or newer"},
        FitCase{"UnreadableAppVersionWithABound",
                [](LivePayload& p, NativeInfo& a) {
                    // With a bound set, a version that can't be read is refused even under a
                    // generous maximum; the next case shows it passes when there is no bound.
                    a.version = "dev";
                    p.max_native_version = "9.9.9";
                },
                "needs app 9.9.9 or older"},
        FitCase{"UnreadableAppVersionWithoutBounds", [](LivePayload&, NativeInfo& a) { a.version = "dev"; }, ""}));

// ---- Whether to install ----

struct InstallCase {
    const char* name;
    std::uint64_t seq;
    LiveState state;
    // The build running in this process, which may differ from what the state records.
    std::optional<std::string_view> active;
    std::string error;  // empty: install
};

void PrintTo(const InstallCase& c, std::ostream* os) { *os << c.name; }

class ShouldInstall : public testing::TestWithParam<InstallCase> {};

TEST_P(ShouldInstall, AcceptsOnlyANewerBuildThatNeverFailedAndIsNotInUse) {
    LivePayload payload = fitting_payload();
    payload.seq = GetParam().seq;
    const auto result = should_install(payload, kApp, GetParam().state, GetParam().active);
    if (GetParam().error.empty()) {
        EXPECT_TRUE(result) << result.error();
    } else {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), GetParam().error);
    }
}

// Fills LiveState by position and leaves its fourth member empty. The first three arguments share
// a type, so swapping them would compile and quietly test another state.
LiveState with(std::optional<std::string> current, std::optional<std::string> pending,
               std::optional<std::string> trying, std::vector<std::string> bad, std::uint64_t max_seq) {
    return LiveState{std::move(current), std::move(pending), std::move(trying), {}, std::move(bad), max_seq};
}

// The payload is always build b2. Sequence 7 against a highest seen of 7 is refused and 8 is
// accepted; the cases with 100 rule out the sequence as the reason for refusal. In the withdrawal
// case the state no longer mentions b2, so only the running build can block it.
INSTANTIATE_TEST_SUITE_P(
    States, ShouldInstall,
    testing::Values(
        InstallCase{"NewerSequence", 8, with("b1", std::nullopt, std::nullopt, {}, 7), std::nullopt, ""},
        InstallCase{"SameSequence", 7, with("b1", std::nullopt, std::nullopt, {}, 7), std::nullopt,
                    "not newer than the installed live build"},
        InstallCase{"FailedBeforeEvenWhenNewer", 100, with(std::nullopt, std::nullopt, std::nullopt, {"a", "b2"}, 7),
                    std::nullopt, "this build failed a health check before"},
        InstallCase{"IsPending", 100, with("b1", "b2", std::nullopt, {}, 7), std::nullopt, "already installed"},
        InstallCase{"IsCurrent", 100, with("b2", std::nullopt, std::nullopt, {}, 7), std::nullopt, "already installed"},
        InstallCase{"IsOnTrial", 100, with(std::nullopt, std::nullopt, "b2", {}, 7), std::nullopt, "already installed"},
        InstallCase{"RunsInThisProcessAfterWithdrawal", 100, with(std::nullopt, std::nullopt, std::nullopt, {}, 7),
                    "b2", "already installed"},
        InstallCase{"AnotherBuildRuns", 8, with(std::nullopt, std::nullopt, std::nullopt, {}, 7), "b1", ""}));

TEST(ShouldInstallFit, AnIncompatibleBuildIsRefusedWithTheCompatibilityReason) {
    LivePayload payload = fitting_payload();
    payload.native_abi = 3;
    // The state also lists b2 as failed, so getting the ABI message shows that fit is checked
    // before the state.
    const auto result = should_install(payload, kApp, with(std::nullopt, std::nullopt, std::nullopt, {"b2"}, 0), std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "native ABI 3 does not match this app's 9");
}

}  // namespace
}  // namespace live_update
