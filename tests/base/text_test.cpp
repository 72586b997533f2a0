/*
 * Table-driven checks of the text helpers: lossy UTF-8 decoding and validation, trimming, escaping
 * of control characters, ASCII lowering, percent decoding and the decimal forms of a double. The
 * larger tables run as parameterised suites, in which a case's name becomes part of the test name
 * and is what PrintTo shows on a failure. Expected values are spelled as raw bytes, so the results
 * do not depend on the encoding of the source file.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace std::string_literals;
using base::text::from_utf8_lossy;
using base::text::is_valid_utf8;

// U+FFFD in UTF-8: three bytes, so one replaced byte makes the output two bytes longer.
constexpr std::string_view fffd = "\xEF\xBF\xBD";

std::string replacements(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += fffd;
    }
    return out;
}

struct LossyCase {
    // Becomes the suffix of the test name, so it must be unique in its suite and hold only
    // letters, digits and underscores.
    const char* name;
    // A std::string, not a C string, because the EmbeddedNul case carries a zero byte; its literal
    // needs the s suffix to keep what follows that byte.
    std::string input;
    std::string expected;
};

void PrintTo(const LossyCase& c, std::ostream* os) { *os << c.name; }

// Each maximal ill-formed subpart becomes exactly one U+FFFD; validity follows from the same table.
class Utf8Decoding : public testing::TestWithParam<LossyCase> {};

TEST_P(Utf8Decoding, ReplacesEachMaximalSubpartOnce) {
    const LossyCase& c = GetParam();
    EXPECT_EQ(from_utf8_lossy(c.input), c.expected);
    // Input is valid exactly when decoding leaves it unchanged, so one table serves both functions
    // and they cannot drift apart unnoticed.
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected);
}

// The counts depend on how far a sequence could still have become valid. F0 9F 98 is a proper
// start of a four-byte character, so its three bytes give one replacement. E0 must be followed by
// A0 to BF, so in E0 80 80 the lead fails alone and the two stray continuations follow: three
// replacements. ED A0 80 and F4 90 80 80 break at the second byte in the same way. Literals are
// split where a following hex digit would otherwise be read into the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Decoding,
    testing::Values(
        LossyCase{"Empty", "", ""},
        LossyCase{"Ascii", "plain text, long enough for the word-wise scan", "plain text, long enough for the word-wise scan"},
        LossyCase{"EmbeddedNul", "a\0b"s, "a\0b"s},
        LossyCase{"AllLengths", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
                  "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        LossyCase{"TruncatedFourByteAtEnd", "ok\xF0\x9F\x98", "ok" + replacements(1)},
        LossyCase{"TruncatedThenAscii", "\xE2\x82z", replacements(1) + "z"},
        LossyCase{"TwoByteOverlong", "\xC0\x80", replacements(2)},
        LossyCase{"ThreeByteOverlong", "\xE0\x80\x80", replacements(3)},
        LossyCase{"FourByteOverlong", "\xF0\x8F\xBF\xBF", replacements(4)},
        LossyCase{"Surrogate", "\xED\xA0\x80", replacements(3)},
        LossyCase{"BeyondMaximum", "\xF4\x90\x80\x80", replacements(4)},
        LossyCase{"LeadF5", "\xF5\x80\x80\x80", replacements(4)},
        LossyCase{"LoneContinuations", "a\x80\xBF" "b", "a" + replacements(2) + "b"},
        LossyCase{"LeadFollowedByLead", "\xC2\xC3\xA9", replacements(1) + "\xC3\xA9"},
        LossyCase{"InvalidAfterLongValidRun", "0123456789abcdef\xFF" "0123456789", "0123456789abcdef" + replacements(1) + "0123456789"},
        // The example of the Unicode standard's chapter on U+FFFD substitution.
        LossyCase{"StandardExample", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                  "a" + replacements(1) + replacements(1) + replacements(1) + "b" + replacements(1) + "c" + replacements(2) + "d"}),
    [](const testing::TestParamInfo<LossyCase>& p) { return std::string(p.param.name); });

struct TrimCase {
    const char* name;
    std::string input;
    std::string expected;
};

void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }

class Trim : public testing::TestWithParam<TrimCase> {};

TEST_P(Trim, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    EXPECT_EQ(std::string(base::text::trim(GetParam().input)), GetParam().expected);
}

// The negative cases guard against matching on part of a character. C2 A9 shares its lead byte
// with the white space C2 85 and C2 A0, and E2 80 94 shares two bytes with E2 80 80. The lone
// bytes A0 and 85 are the tails of such characters, not white space themselves.
INSTANTIATE_TEST_SUITE_P(
    Cases, Trim,
    testing::Values(
        TrimCase{"Empty", "", ""},
        TrimCase{"OnlyBlanks", " \t\n\v\f\r ", ""},
        TrimCase{"InnerSpaceKept", "  a b  ", "a b"},
        TrimCase{"NextLineAndNoBreakSpace", "\xC2\x85\xC2\xA0x\xC2\xA0\xC2\x85", "x"},
        TrimCase{"OghamAndEnQuad", "\xE1\x9A\x80\xE2\x80\x80x\xE2\x80\x8A", "x"},
        TrimCase{"SeparatorsAndNarrowSpaces",
                 "\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80x\xE3\x80\x80\xE2\x81\x9F", "x"},
        TrimCase{"ZeroWidthSpaceIsNotWhiteSpace", "\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},
        TrimCase{"ByteOrderMarkIsNotWhiteSpace", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
        TrimCase{"NonWhiteCharacterSharingLeadByte", "\xC2\xA9x\xE2\x80\x94", "\xC2\xA9x\xE2\x80\x94"},
        TrimCase{"InvalidBytesAreNotWhiteSpace", "\xA0x\x85", "\xA0x\x85"}),
    [](const testing::TestParamInfo<TrimCase>& p) { return std::string(p.param.name); });

TEST(Trim, ReturnsAViewIntoTheInput) {
    const std::string text = "  value ";
    const std::string_view trimmed = base::text::trim(text);
    // Equal pointers prove that nothing was copied: the view starts two bytes in, after the two
    // leading blanks. The input must therefore outlive the result.
    EXPECT_EQ(trimmed.data(), text.data() + 2);
}

TEST(EscapeControls, WritesOutControlCharactersAndKeepsTheRest) {
    struct Case {
        std::string input;
        std::string escaped;
    };
    const Case cases[] = {
        {"plain text, tab\tkept", "plain text, tab\tkept"},
        {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
        {"bell\a nul\0 cr\r lf\n del\x7f"s, "bell\\x07 nul\\x00 cr\\x0d lf\\x0a del\\x7f"},
        // C1 controls (a CSI among them) are written as code points; their neighbours in the
        // same two-byte range are ordinary letters.
        {"\xC2\x9B" "2J \xC2\x85 \xC2\xA0 \xC3\xA9", "\\u009b2J \\u0085 \xC2\xA0 \xC3\xA9"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base::text::escape_controls(c.input), c.escaped);
    }
}

TEST(AsciiLower, LowersOnlyAsciiLetters) {
    // The characters @, [, ` and { sit directly beside the two ASCII letter ranges and catch a
    // bound that is off by one. C3 89 is a capital letter outside ASCII and keeps its bytes.
    EXPECT_EQ(base::text::ascii_lower("HeLLo-Z@[`{ \xC3\x89"), "hello-z@[`{ \xC3\x89");
}

struct PercentCase {
    const char* name;
    std::string input;
    std::string bytes;    // percent_decode_bytes
    std::string decoded;  // percent_decode
};

void PrintTo(const PercentCase& c, std::ostream* os) { *os << c.name; }

class PercentDecoding : public testing::TestWithParam<PercentCase> {};

TEST_P(PercentDecoding, DecodesOnlyCompleteEscapes) {
    const PercentCase& c = GetParam();
    EXPECT_EQ(base::text::percent_decode_bytes(c.input), c.bytes);
    EXPECT_EQ(base::text::percent_decode(c.input), c.decoded);
}

// An incomplete or non-hex escape stays as text, and reading resumes at the very next character:
// in %%41 the first % is kept and %41 still becomes A. The two results differ only for bytes that
// are not UTF-8: %E2%82x keeps E2 82 in the byte form, but gives one U+FFFD and x in the text
// form.
INSTANTIATE_TEST_SUITE_P(
    Cases, PercentDecoding,
    testing::Values(PercentCase{"Plain", "a/b c", "a/b c", "a/b c"},
                    PercentCase{"Escape", "%41", "A", "A"},
                    PercentCase{"EitherCase", "%2f%2F", "//", "//"},
                    PercentCase{"ShortAtEnd", "x%4", "x%4", "x%4"},
                    PercentCase{"LoneAtEnd", "x%", "x%", "x%"},
                    PercentCase{"NotHex", "%zz%4g", "%zz%4g", "%zz%4g"},
                    PercentCase{"DoubledPercent", "%%41", "%A", "%A"},
                    PercentCase{"NulByte", "a%00b", "a\0b"s, "a\0b"s},
                    PercentCase{"Utf8", "%C3%A9t%C3%A9", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
                    PercentCase{"InvalidByte", "%FF", "\xFF", std::string(fffd)},
                    PercentCase{"TruncatedSequence", "%E2%82x", "\xE2\x82x", std::string(fffd) + "x"}),
    [](const testing::TestParamInfo<PercentCase>& p) { return std::string(p.param.name); });

// The value is 0.digits times ten to the power of point. So 0.0125 is 0.125 × 10^-1, with digits
// 125 and point -1, and 1.2e20 is 0.12 × 10^21. Negative zero keeps its sign.
TEST(ShortestDecimal, SplitsIntoSignDigitsAndPoint) {
    const auto small = base::text::shortest_decimal(-0.0125);
    EXPECT_TRUE(small.negative);
    EXPECT_EQ(small.digits, "125");
    EXPECT_EQ(small.point, -1);
    const auto large = base::text::shortest_decimal(1.2e20);
    EXPECT_FALSE(large.negative);
    EXPECT_EQ(large.digits, "12");
    EXPECT_EQ(large.point, 21);
    const auto zero = base::text::shortest_decimal(-0.0);
    EXPECT_TRUE(zero.negative);
    EXPECT_EQ(zero.digits, "0");
}

// Zeros fill the gap between the digits and the point. For 1e-7 the point is -6, giving six zeros
// after the decimal point before the 1; for 1.5e17 it is 18, so the two digits are padded with
// sixteen zeros.
TEST(PlainDecimal, NeverWritesAnExponent) {
    const auto plain = [](double value) { return base::text::plain_decimal(base::text::shortest_decimal(value)); };
    EXPECT_EQ(plain(-12.5), "-12.5");
    EXPECT_EQ(plain(0.001), "0.001");
    EXPECT_EQ(plain(1200), "1200");
    EXPECT_EQ(plain(1e-7), "0.0000001");
    EXPECT_EQ(plain(1.5e17), "150000000000000000");
    EXPECT_EQ(plain(0.1), "0.1");
}

}  // namespace
