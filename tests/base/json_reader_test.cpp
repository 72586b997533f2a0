/*
 * Fixes what parse_strict accepts, the exact message and place it gives for what it refuses, and
 * what the resulting Node tree keeps. Refusals run as one parameterised table. Accepted text is
 * checked through the if_ accessors, which give a null pointer when the node holds another kind.
 * The tree keeps repeated members and the start and end of values; to_ordered_json is the later
 * step that merges repeats. A position is a line counted from 1 and the number of bytes consumed
 * on that line, so column 0 is valid.
 */
#include "base/json_reader.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace base::json {
namespace {

using namespace std::string_literals;

// The value behind an accessor, or none when the node holds another kind.
template <class T>
std::optional<T> held(const T* value) {
    // Turning the null pointer into nullopt makes a node of the wrong kind fail the comparison
    // instead of crashing the test.
    return value != nullptr ? std::optional<T>(*value) : std::nullopt;
}

// Repeats open, then adds innermost once, then repeats close: a depth of 2 with {"a": and } around
// 0 gives {"a":{"a":0}}. Objects need an innermost value because a key cannot stand alone, while
// lists may be empty.
std::string nested(std::size_t depth, std::string_view open, std::string_view close,
                   std::string_view innermost = "") {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += innermost;
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
}

struct Refusal {
    std::string name;
    std::string text;
    std::string message;
};

// Some of the texts hold NUL or invalid UTF-8 bytes, so only the name is printed.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class JsonReaderRefuses : public testing::TestWithParam<Refusal> {};

TEST_P(JsonReaderRefuses, WithTheReasonAndItsPlace) {
    const auto result = parse_strict(GetParam().text);
    ASSERT_FALSE(result.has_value()) << "accepted: " << GetParam().text;
    EXPECT_EQ(result.error(), GetParam().message);
}

// Text that runs out is placed at the last byte read, so tru gives 3; a byte that does not fit is
// placed at its own column, so trux gives 4. A line feed moves to the next line at column 0, which
// is where a raw one inside a string is reported. Invalid UTF-8 is reported at the closing quote,
// after the whole string has been scanned: the three bytes of the encoded surrogate end at 4 and
// the error is at 5. Texts with a NUL need the s suffix, or they would be cut there.
INSTANTIATE_TEST_SUITE_P(
    HostileInput, JsonReaderRefuses,
    testing::Values(
        // Document framing
        Refusal{"Empty", "", "EOF while parsing a value at line 1 column 0"},
        Refusal{"OnlySpaces", "   ", "EOF while parsing a value at line 1 column 3"},
        Refusal{"OnlyLineFeeds", "\n\n", "EOF while parsing a value at line 3 column 0"},
        Refusal{"TwoObjects", "{} {}", "trailing characters at line 1 column 4"},
        Refusal{"TwoNumbers", "1 2", "trailing characters at line 1 column 3"},
        Refusal{"NulAfterValue", "{}\0"s, "trailing characters at line 1 column 3"},
        Refusal{"NulAlone", "\0"s, "expected value at line 1 column 1"},
        Refusal{"ByteOrderMark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        Refusal{"Word", "x", "expected value at line 1 column 1"},
        Refusal{"SingleQuotes", "'a'", "expected value at line 1 column 1"},
        Refusal{"Comment", "// c\n{}", "expected value at line 1 column 1"},
        // Literals
        Refusal{"CutTrue", "tru", "EOF while parsing a value at line 1 column 3"},
        Refusal{"WrongTrue", "trux", "expected ident at line 1 column 4"},
        Refusal{"CapitalNull", "Null", "expected value at line 1 column 1"},
        Refusal{"NaN", "NaN", "expected value at line 1 column 1"},
        Refusal{"Infinity", "Infinity", "expected value at line 1 column 1"},
        Refusal{"MinusInfinity", "-Infinity", "invalid number at line 1 column 2"},
        // Numbers
        Refusal{"LeadingPlus", "+1", "expected value at line 1 column 1"},
        Refusal{"LeadingZero", "01", "invalid number at line 1 column 2"},
        Refusal{"NegativeLeadingZero", "-01", "invalid number at line 1 column 3"},
        Refusal{"MinusAlone", "-", "EOF while parsing a value at line 1 column 1"},
        Refusal{"BarePoint", "1.", "EOF while parsing a value at line 1 column 2"},
        Refusal{"PointWithoutDigits", "1.e5", "invalid number at line 1 column 3"},
        Refusal{"LeadingPoint", ".5", "expected value at line 1 column 1"},
        Refusal{"BareExponent", "1e", "EOF while parsing a value at line 1 column 2"},
        Refusal{"ExponentSignOnly", "1e+", "EOF while parsing a value at line 1 column 3"},
        Refusal{"ExponentLetter", "1ex", "invalid number at line 1 column 3"},
        Refusal{"HugeFloat", "1e400", "number out of range at line 1 column 5"},
        Refusal{"HugeNegativeFloat", "-1.5e999999999999999999", "number out of range at line 1 column 23"},
        Refusal{"HugeIntegerLiteral", "1" + std::string(400, '0'), "number out of range at line 1 column 401"},
        Refusal{"HexNumber", "0x10", "trailing characters at line 1 column 2"},
        // Arrays
        Refusal{"OpenArray", "[", "EOF while parsing a list at line 1 column 1"},
        Refusal{"ArrayWithoutEnd", "[1", "EOF while parsing a list at line 1 column 2"},
        Refusal{"ArrayEndsAfterComma", "[1,", "EOF while parsing a value at line 1 column 3"},
        Refusal{"ArrayTrailingComma", "[1,]", "trailing comma at line 1 column 4"},
        Refusal{"ArrayLeadingComma", "[,1]", "expected value at line 1 column 2"},
        Refusal{"ArrayMissingComma", "[1 2]", "expected `,` or `]` at line 1 column 4"},
        Refusal{"ArrayClosedAsObject", "[1}", "expected `,` or `]` at line 1 column 3"},
        // Objects
        Refusal{"OpenObject", "{", "EOF while parsing an object at line 1 column 1"},
        Refusal{"NumberKey", "{1:2}", "key must be a string at line 1 column 2"},
        Refusal{"BareKey", "{a:2}", "key must be a string at line 1 column 2"},
        Refusal{"KeyAfterCommaNotString", "{\"a\":1,2}", "key must be a string at line 1 column 8"},
        Refusal{"MissingColon", "{\"a\" 1}", "expected `:` at line 1 column 6"},
        Refusal{"KeyThenEnd", "{\"a\"", "EOF while parsing an object at line 1 column 4"},
        Refusal{"ColonThenEnd", "{\"a\":", "EOF while parsing a value at line 1 column 5"},
        Refusal{"ValueThenEnd", "{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        Refusal{"ObjectTrailingComma", "{\"a\":1,}", "trailing comma at line 1 column 8"},
        Refusal{"ObjectMissingComma", "{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        // Strings
        Refusal{"OpenString", "\"abc", "EOF while parsing a string at line 1 column 4"},
        Refusal{"UnknownEscape", "\"a\\x\"", "invalid escape at line 1 column 4"},
        Refusal{"BackslashAtEnd", "\"a\\", "EOF while parsing a string at line 1 column 3"},
        Refusal{"ShortUnicodeEscape", "\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
        Refusal{"NonHexUnicodeEscape", "\"\\u12G4\"", "invalid escape at line 1 column 6"},
        Refusal{"LoneTrailingSurrogate", "\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        Refusal{"LoneLeadingSurrogate", "\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
        Refusal{"LeadingSurrogateThenLetter", "\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        Refusal{"LeadingSurrogateThenBmp", "\"\\uD800\\u0041\"",
                "lone leading surrogate in hex escape at line 1 column 13"},
        Refusal{"LeadingSurrogateAtEnd", "\"\\uD800", "EOF while parsing a string at line 1 column 7"},
        Refusal{"RawTab", "\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        Refusal{"RawLineFeed", "\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        Refusal{"RawNul", "\"\0\""s, "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
        Refusal{"InvalidByte", "\"\xFF\"", "invalid unicode code point at line 1 column 3"},
        Refusal{"CutSequence", "\"\xC3\"", "invalid unicode code point at line 1 column 3"},
        Refusal{"EncodedSurrogate", "\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
        Refusal{"Overlong", "\"\xC0\xAF\"", "invalid unicode code point at line 1 column 4"},
        Refusal{"InvalidByteInKey", "{\"\xFE\":1}", "invalid unicode code point at line 1 column 4"},
        // Nesting past the limit, for both kinds of container
        Refusal{"DeepArrays", nested(max_depth + 1, "[", "]"), "recursion limit exceeded at line 1 column 128"},
        Refusal{"DeepObjects", nested(max_depth + 1, "{\"a\":", "}", "0"), "recursion limit exceeded at line 1 column 636"},
        Refusal{"VeryDeepArrays", std::string(100000, '['), "recursion limit exceeded at line 1 column 128"},
        // Places across lines
        Refusal{"ErrorOnThirdLine", "{\n  \"a\": 1,\n  \"b\": trux\n}", "expected ident at line 3 column 11"},
        Refusal{"CrlfLines", "[\r\n1,\r\n]", "trailing comma at line 3 column 1"}),
    [](const testing::TestParamInfo<Refusal>& row) { return row.param.name; });

TEST(JsonReader, AcceptsNestingUpToTheLimit) {
    // The refused rows with one level more show where the limit lies. The bracket at column 128 is
    // the first one too many, so 127 levels pass. With five bytes per {"a": level, the same brace
    // is at 127 * 5 + 1 = 636.
    EXPECT_TRUE(parse_strict(nested(max_depth, "[", "]")).has_value());
    EXPECT_TRUE(parse_strict(nested(max_depth, "{\"a\":", "}", "0")).has_value());
}

TEST(JsonReader, TellsIntegersFromFloats) {
    struct Case {
        std::string text;
        Kind kind;
    };
    // The spelling decides, not the value: 5.0 and 5e0 are floats although they are whole. -0 is a
    // float because an integer would lose the sign. 1e-400 is too small for a double yet is
    // accepted, unlike 1e400, which is refused as out of range.
    const Case cases[] = {
        {"5", Kind::integer},     {"-5", Kind::integer},  {"5.0", Kind::floating},
        {"5e0", Kind::floating},  {"5E+0", Kind::floating}, {"-0", Kind::floating},
        {"0", Kind::integer},     {"1e-400", Kind::floating},
    };
    for (const auto& c : cases) {
        const auto node = parse_strict(c.text);
        ASSERT_TRUE(node.has_value()) << c.text << ": " << node.error();
        EXPECT_EQ(node->kind(), c.kind) << c.text;
    }
}

TEST(JsonReader, KeepsSixtyFourBitIntegersExactly) {
    const auto max = parse_strict("18446744073709551615");
    ASSERT_TRUE(max.has_value());
    // Integers of zero and above are held as unsigned and those below zero as signed. Together
    // they cover -2^63 to 2^64 - 1, which no single 64-bit type does.
    EXPECT_EQ(held(max->if_unsigned()), std::numeric_limits<std::uint64_t>::max());

    const auto min = parse_strict("-9223372036854775808");
    ASSERT_TRUE(min.has_value());
    EXPECT_EQ(held(min->if_negative()), std::numeric_limits<std::int64_t>::min());

    // One past either end no longer fits an integer and is read as a float.
    const auto above = parse_strict("18446744073709551616");
    ASSERT_TRUE(above.has_value());
    // 2^64 is a power of two, so the double is exact here.
    EXPECT_EQ(held(above->if_float()), 18446744073709551616.0);
    const auto below = parse_strict("-9223372036854775809");
    ASSERT_TRUE(below.has_value());
    // -2^63 - 1 has no exact double and rounds to -2^63, so the expected value differs from the
    // text by one.
    EXPECT_EQ(held(below->if_float()), -9223372036854775808.0);

    const auto minus_zero = parse_strict("-0");
    ASSERT_TRUE(minus_zero.has_value());
    // Minus zero compares equal to zero, so only the sign bit can tell them apart. The fallback of
    // 1.0 is positive, which makes a node of another kind fail the check.
    EXPECT_TRUE(std::signbit(held(minus_zero->if_float()).value_or(1.0)));
}

TEST(JsonReader, DecodesEscapesAndKeepsRawUtf8) {
    const auto node = parse_strict(R"("\"\\\/\b\f\n\r\t \u00e9 \ud83d\ude00 \u0000 é😀")");
    ASSERT_TRUE(node.has_value()) << node.error();
    // The s suffix keeps the part after the NUL. A plain literal would be compared only up to that
    // byte.
    EXPECT_EQ(held(node->if_string()), "\"\\/\b\f\n\r\t é 😀 \0 é😀"s);
}

TEST(JsonReader, KeepsEveryMemberInOrderWithDuplicates) {
    const auto node = parse_strict(R"({"b":1,"a":2,"b":3})");
    ASSERT_TRUE(node.has_value());
    // Members form a list in text order, not a map. Later steps rely on this: a repeat dropped
    // here could no longer be refused or resolved by them.
    const auto* members = node->if_object();
    ASSERT_NE(members, nullptr);
    // Stops before the indexing below can run past the end of a shorter list.
    ASSERT_EQ(members->size(), 3U);
    EXPECT_EQ((*members)[0].key, "b");
    EXPECT_EQ((*members)[1].key, "a");
    EXPECT_EQ((*members)[2].key, "b");
    EXPECT_EQ(held((*members)[2].value.if_unsigned()), 3U);
}

TEST(JsonReader, RecordsWhereEachValueStartsAndEnds) {
    // A start is the count before the first byte of a value and an end the count after its last.
    // On the second line two spaces, "a", the colon and a space take 7 bytes, so the list starts
    // at 7 and, being 6 bytes long, ends at 13.
    const std::string text =
        "{\n"
        "  \"a\": [1, 2],\n"
        "  \"b\": \"x\"\n"
        "}\n";
    const auto node = parse_strict(text);
    ASSERT_TRUE(node.has_value()) << node.error();
    EXPECT_EQ(node->start(), (Position{1, 0}));
    // The closing brace is the end; the line feed after it does not belong to the value.
    EXPECT_EQ(node->end(), (Position{4, 1}));

    // If the node were not an object, two blank members would take its place, so the indexes 0 and
    // 1 stay valid and the checks fail normally. The list of numbers below is handled the same
    // way.
    const auto members = held(node->if_object()).value_or(Object(2));
    // Lies just after the closing quote of the key, before the colon. It is the place that errors
    // about repeated fields give.
    EXPECT_EQ(members[0].key_end, (Position{2, 5}));
    EXPECT_EQ(members[0].value.start(), (Position{2, 7}));
    EXPECT_EQ(members[0].value.end(), (Position{2, 13}));
    EXPECT_EQ(held(members[0].value.if_array()).value_or(Array(2))[1].end(), (Position{2, 12}));
    EXPECT_EQ(members[1].value.end(), (Position{3, 10}));
}

TEST(JsonReader, AcceptsSurroundingWhiteSpace) {
    // White space after the object must not count as trailing characters.
    const auto node = parse_strict(" \t\r\n{\"type\":\"ready\"}\r\n ");
    ASSERT_TRUE(node.has_value()) << node.error();
    EXPECT_EQ(node->kind(), Kind::object);
}

TEST(JsonReader, ConvertsToOrderedJsonWithTheLaterDuplicateWinning) {
    const auto node = parse_strict(R"({"z":1,"a":[true,null,-2,0.5,"s"],"z":{"k":"v"}})");
    ASSERT_TRUE(node.has_value());
    const auto value = to_ordered_json(*node);
    // The later z replaces the value but not the position: z stays ahead of a, where it was first
    // seen.
    EXPECT_EQ(value.dump(), R"({"z":{"k":"v"},"a":[true,null,-2,0.5,"s"]})");
    EXPECT_TRUE(value["a"][2].is_number_integer());
    EXPECT_TRUE(value["a"][3].is_number_float());
}

TEST(JsonReader, ConvertsLargeObjectsWithManyRepeats) {
    std::string text = "{";
    // The 500 keys come round 40 times. The last round starts at 19500, so k0 ends with 19500 and
    // k499 with 19999.
    for (int i = 0; i < 20000; ++i) text += "\"k" + std::to_string(i % 500) + "\":" + std::to_string(i) + ",";
    // Overwrites the comma after the last member, which would otherwise be refused as a trailing
    // comma.
    text.back() = '}';
    const auto node = parse_strict(text);
    ASSERT_TRUE(node.has_value());
    const auto value = to_ordered_json(*node);
    ASSERT_EQ(value.size(), 500U);
    EXPECT_EQ(value.begin().key(), "k0");
    EXPECT_EQ(value["k0"], 19500);
    EXPECT_EQ(value["k499"], 19999);
}

}  // namespace
}  // namespace base::json
