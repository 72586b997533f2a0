/*
 * Checks glob patterns that are compiled once and then matched against a whole label, with "*",
 * "?" and bracket sets as wildcards. Compiling yields either a pattern or an error text, so the
 * table-driven test makes sure it has a pattern before matching. The remaining tests cover
 * malformed sets and the source text a pattern keeps.
 */
#include "shell/label_pattern.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

struct MatchCase {
    std::string_view pattern;
    std::string_view label;
    bool matches;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MatchCase. Failures then show the pattern and label instead of raw bytes.
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.pattern << " ~ " << c.label; }

class LabelPatternMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(LabelPatternMatch, MatchesTheWholeLabel) {
    const MatchCase& c = GetParam();
    auto pattern = shell::LabelPattern::compile(c.pattern);
    ASSERT_TRUE(pattern.has_value()) << pattern.error();
    EXPECT_EQ(pattern->matches(c.label), c.matches) << "pattern '" << c.pattern << "' label '" << c.label << "'";
}

// In "*ab" against "aab", letting "*" take nothing fails at the second "a", so it must retry with
// one "a" taken. A "]" directly after "[" or "[!" is a member of the set, and a "-" just before
// the closing bracket stands for itself. The bytes C3 BF encode U+00FF, which must not equal the
// lone byte FF.
INSTANTIATE_TEST_SUITE_P(
    Cases, LabelPatternMatch,
    ::testing::Values(
        // Plain labels match only themselves: no prefix, suffix or case folding.
        MatchCase{"main", "main", true}, MatchCase{"main", "main2", false}, MatchCase{"main", "xmain", false},
        MatchCase{"main", "Main", false}, MatchCase{"main", "", false}, MatchCase{"", "", true},
        MatchCase{"avatar-overlay", "avatar-overlay", true},
        // "*" takes any run, including none, and backtracks past false starts.
        MatchCase{"*", "", true}, MatchCase{"*", "anything at all", true}, MatchCase{"main*", "main", true},
        MatchCase{"main*", "main-2", true}, MatchCase{"*-overlay", "avatar-overlay", true},
        MatchCase{"a*b*c", "aXbYbZc", true}, MatchCase{"a*b*c", "aXbYbZ", false}, MatchCase{"**x", "aax", true},
        MatchCase{"*ab", "aab", true},
        // "?" takes exactly one character, a whole UTF-8 character included.
        MatchCase{"main?", "main2", true}, MatchCase{"main?", "main", false}, MatchCase{"main?", "main23", false},
        MatchCase{"?", "\xC3\xA9", true}, MatchCase{"??", "\xC3\xA9", false},
        // Sets, ranges and their complements.
        MatchCase{"win[12]", "win1", true}, MatchCase{"win[12]", "win3", false},
        MatchCase{"[a-c]x", "bx", true}, MatchCase{"[a-c]x", "dx", false}, MatchCase{"[a-c]x", "Bx", false},
        MatchCase{"[!a-c]x", "dx", true}, MatchCase{"[!a-c]x", "ax", false}, MatchCase{"[]]", "]", true},
        MatchCase{"[!]]", "a", true}, MatchCase{"[a-]", "-", true}, MatchCase{"[*?]", "*", true},
        MatchCase{"[*?]", "x", false},
        // Bytes that are not UTF-8 match only themselves (or a wildcard), never a real character.
        MatchCase{"a\xFF", "a\xFF", true}, MatchCase{"a?", "a\xFF", true}, MatchCase{"a\xFF", "a\xC3\xBF", false}));

TEST(LabelPatternCompile, RejectsMalformedSetsWithAClearMessage) {
    // The first three sets are never closed, and the last has a range that runs backwards.
    for (std::string_view bad : {"win[12", "[", "[!", "[z-a]"}) {
        auto pattern = shell::LabelPattern::compile(bad);
        ASSERT_FALSE(pattern.has_value()) << bad;
        // The message has to quote the whole pattern, so that a bad one can be found among many.
        EXPECT_NE(pattern.error().find(bad), std::string::npos) << pattern.error();
    }
}

TEST(LabelPatternCompile, KeepsTheTextItWasCompiledFrom) {
    EXPECT_EQ(shell::LabelPattern::compile("avatar-*").value().text(), "avatar-*");
}

}  // namespace
