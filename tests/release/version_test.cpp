/*
 * Checks two ways of reading a version and the order each gives. The lenient reader takes three
 * leading numbers out of loose text, while the strict one accepts a complete semantic version and
 * keeps its pre-release and build parts. The lenient reader is driven by a table of texts, where
 * nullopt marks a text that must be refused.
 */
#include "release/version.h"

#include <optional>
#include <ostream>

#include <gtest/gtest.h>

namespace release {
namespace {

// ---- Version texts ----

struct VersionCase {
    const char* text;
    std::optional<Version> expected;
};

// Without this overload, found through the argument's namespace, GoogleTest would print a failing
// case as raw bytes.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ParseVersionCore : public testing::TestWithParam<VersionCase> {};

TEST_P(ParseVersionCore, ReadsMajorMinorPatch) {
    EXPECT_EQ(parse_version_core(GetParam().text), GetParam().expected);
}

// What follows the third number is ignored, so "1.2.3.x" passes while "1.2.x" fails.
// 18446744073709551615 is the largest 64-bit unsigned value; one more is refused, not wrapped
// round.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseVersionCore,
    testing::Values(VersionCase{"0.3.10", Version{0, 3, 10}},
                    VersionCase{"  1.2.3\n", Version{1, 2, 3}},
                    VersionCase{"v1.2.3", Version{1, 2, 3}},
                    VersionCase{"vv2.0.1", Version{2, 0, 1}},
                    VersionCase{"V1.2.3", std::nullopt},
                    VersionCase{"v0.3.1-beta.2", Version{0, 3, 1}},
                    VersionCase{"1.2.3+build.7", Version{1, 2, 3}},
                    VersionCase{"1.2.3.4", Version{1, 2, 3}},
                    VersionCase{"1.2.3.x", Version{1, 2, 3}},
                    VersionCase{"18446744073709551615.0.0", Version{18446744073709551615u, 0, 0}},
                    VersionCase{"18446744073709551616.0.0", std::nullopt},
                    VersionCase{"0.3", std::nullopt},
                    VersionCase{"1.2.x", std::nullopt},
                    VersionCase{"1..3", std::nullopt},
                    VersionCase{"1.2.", std::nullopt},
                    VersionCase{"1.2.+3", std::nullopt},
                    VersionCase{"1.2. 3", std::nullopt},
                    VersionCase{"-1.2.3", std::nullopt},
                    VersionCase{"v", std::nullopt},
                    VersionCase{"", std::nullopt}));

TEST(VersionCoreOrder, ComparesNumbersNotText) {
    // As text "0.3.10" sorts before "0.3.9"; as numbers the order of the next pair is the other
    // way.
    EXPECT_TRUE(compare_core(*parse_version_core("0.3.10"), *parse_version_core("0.10.0")) < 0);
    EXPECT_TRUE(compare_core(*parse_version_core("0.3.9"), *parse_version_core("0.3.10")) < 0);
    EXPECT_EQ(*parse_version_core("1.2.3.4"), *parse_version_core("1.2.3"));
}

TEST(ParseSemver, KeepsPreReleaseAndBuildAndRefusesWhatIsNotOne) {
    // The parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(parse_semver("1.2.3"), (Version{1, 2, 3}));
    EXPECT_EQ(parse_semver("0.3.0-rc.1+exp.sha"),
              (Version{.major = 0, .minor = 3, .patch = 0, .pre_release = {"rc", "1"}, .build = "exp.sha"}));
    // The strict reader neither trims nor skips: "v1.2.3" fails here, though parse_version_core
    // reads it as 1.2.3.
    for (const char* text : {"01.2.3", "1.2", "1.2.3.4", "v1.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.3-a..b",
                             "18446744073709551616.0.0", " 1.2.3", ""}) {
        EXPECT_EQ(parse_semver(text), std::nullopt) << text;
    }
}

TEST(SemverPrecedence, ComparesNumbersOfAnyLengthAndNeedsTwoSemanticVersions) {
    EXPECT_EQ(semver_precedence("1.0.0-alpha", "1.0.0"), std::strong_ordering::less);
    EXPECT_EQ(semver_precedence("1.0.0-alpha.10", "1.0.0-alpha.9"), std::strong_ordering::greater);
    EXPECT_EQ(semver_precedence("1.0.0+a", "1.0.0+b"), std::strong_ordering::equal);
    // The left major number does not fit 64 bits and parse_semver refuses it, so the comparison
    // must not depend on parsed Version values.
    EXPECT_EQ(semver_precedence("18446744073709551616.0.0", "18446744073709551615.0.0"),
              std::strong_ordering::greater);
    EXPECT_EQ(semver_precedence("1.0", "1.0.0"), std::nullopt);
}

}  // namespace
}  // namespace release
