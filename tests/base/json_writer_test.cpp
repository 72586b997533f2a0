/*
 * Pins down the exact text that to_pretty, to_compact and float_text produce, from containers and
 * strings to the limits of integers and doubles. Most documents are built as ordered_json, whose
 * keys keep the order of insertion, while one test feeds the sorted kind and takes the library's
 * own dump() as the expected text. The last test closes the circle: written text goes through
 * parse_strict and to_ordered_json and must give the document it came from.
 */
#include "base/json_writer.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json_reader.h"

namespace base::json {
namespace {

using Json = nlohmann::ordered_json;

// Holds both empty and filled arrays and objects, at the top and nested, because pretty printing
// treats them differently: an empty one stays on one line. The keys are not in alphabetical order,
// so sorting them would show.
Json sample_document() {
    Json doc = Json::object();
    doc["current"] = "b1";
    doc["pending"] = nullptr;
    doc["confirmed"] = Json::array({"b1"});
    doc["bad"] = Json::array();
    doc["extra"] = Json::object();
    doc["nested"] = {{"ratio", 0.5}, {"ok", true}, {"list", Json::array({1, -2, Json::object()})}};
    doc["maxSeq"] = 6;
    return doc;
}

TEST(JsonWriter, PrettyPrintsInInsertionOrderWithTwoSpaces) {
    const std::string expected =
        "{\n"
        "  \"current\": \"b1\",\n"
        "  \"pending\": null,\n"
        "  \"confirmed\": [\n"
        "    \"b1\"\n"
        "  ],\n"
        "  \"bad\": [],\n"
        "  \"extra\": {},\n"
        "  \"nested\": {\n"
        "    \"ratio\": 0.5,\n"
        "    \"ok\": true,\n"
        "    \"list\": [\n"
        "      1,\n"
        "      -2,\n"
        "      {}\n"
        "    ]\n"
        "  },\n"
        "  \"maxSeq\": 6\n"
        "}";
    EXPECT_EQ(to_pretty(sample_document(), TrailingNewline::no), expected);
    EXPECT_EQ(to_pretty(sample_document(), TrailingNewline::yes), expected + "\n");
}

TEST(JsonWriter, WritesCompactWithoutWhiteSpace) {
    EXPECT_EQ(to_compact(sample_document()),
              R"({"current":"b1","pending":null,"confirmed":["b1"],"bad":[],"extra":{},)"
              R"("nested":{"ratio":0.5,"ok":true,"list":[1,-2,{}]},"maxSeq":6})");
}

// Event payloads are documents with sorted keys: written as the JSON library writes them (it
// spells floats alike only up to their exponent, which is left out here), long texts included.
TEST(JsonWriter, WritesSortedDocumentsAsTheJsonLibraryDoes) {
    // The text is far longer than a small buffer and has bytes that need escaping between two long
    // plain runs, so both the copying of runs and the return to copying after an escape are
    // exercised.
    const std::string long_text = std::string(300'000, 'A') + "\"\n\x01 é 😀" + std::string(1000, '/');
    // This is the sorted kind of document: zeta is given before alpha but must be written after
    // it.
    const nlohmann::json documents[] = {
        {{"id", "pane"}, {"data", long_text}},
        {{"zeta", {1, -2, 0.5, nullptr, true}}, {"alpha", {{"b", "x"}, {"a", nlohmann::json::object()}}}},
        nlohmann::json::array(),
        "\u2028 text",
    };
    for (const auto& document : documents) {
        // Only the first 80 bytes go into the failure message, as one document is over 300,000
        // bytes long.
        EXPECT_EQ(to_compact(document), document.dump()) << document.dump().substr(0, 80);
    }
}

TEST(JsonWriter, WritesScalarsAndEmptyContainersAtTopLevel) {
    EXPECT_EQ(to_pretty(Json::object(), TrailingNewline::no), "{}");
    EXPECT_EQ(to_pretty(Json::array(), TrailingNewline::yes), "[]\n");
    EXPECT_EQ(to_pretty(Json("x"), TrailingNewline::no), "\"x\"");
    // This value does not fit a signed 64-bit integer, and the next one is the lowest that does;
    // both must keep all their digits.
    EXPECT_EQ(to_compact(Json(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
    EXPECT_EQ(to_compact(Json(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
}

TEST(JsonWriter, KeepsUnicodeAndEscapesOnlyWhatJsonRequires) {
    const Json value = {{"path/é", "a/b \"q\" \\ é 😀 \b\f\n\r\t\x01\x1f\x7f"}};
    EXPECT_EQ(to_compact(value), "{\"path/é\":\"a/b \\\"q\\\" \\\\ é 😀 \\b\\f\\n\\r\\t\\u0001\\u001f\x7f\"}");
}

TEST(JsonWriter, ReplacesInvalidUtf8InsteadOfFailing) {
    const Json value = {{"k\xFF", "a\xC3(b\xED\xA0\x80"}};
    // Each broken byte becomes one U+FFFD. After 0xC3 the bracket is no continuation byte, so only
    // 0xC3 is replaced and the bracket stays; the encoded surrogate ED A0 80 gives three
    // replacements.
    EXPECT_EQ(to_compact(value), "{\"k\xEF\xBF\xBD\":\"a\xEF\xBF\xBD(b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"}");
}

TEST(JsonWriter, WritesFloatsShortestAndAlwaysAsFloats) {
    struct Case {
        double value;
        std::string text;
    };
    // A fraction or an exponent marks the number as a float for whoever reads it back. The cases
    // straddle the change of notation: 1e15 is written out with .0 while 1e16 takes an exponent,
    // and 0.00001 is written out while 1e-7 is not. Exponents carry no plus sign.
    const Case cases[] = {
        {1.0, "1.0"},
        {0.1, "0.1"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {123.456, "123.456"},
        {1e15, "1000000000000000.0"},
        {9007199254740992.0, "9007199254740992.0"},
        {1e16, "1e16"},
        {1.5e300, "1.5e300"},
        {0.00001, "0.00001"},
        {1e-7, "1e-7"},
        {-2.5e-9, "-2.5e-9"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(float_text(c.value), c.text);
        EXPECT_EQ(to_compact(Json(c.value)), c.text);
    }
    // JSON has no spelling for NaN or infinity, so null takes their place.
    EXPECT_EQ(to_compact(Json::array({std::nan(""), std::numeric_limits<double>::infinity()})), "[null,null]");
}

TEST(JsonWriter, OutputReadsBackStrictlyAsTheSameValue) {
    Json doc = sample_document();
    doc["floats"] = Json::array({1.0, 1e16, -0.0, 1e-7, 0.1});
    doc["big"] = std::numeric_limits<std::uint64_t>::max();
    doc["text"] = "é\n\"/\x01";
    for (const auto& text : {to_pretty(doc, TrailingNewline::yes), to_compact(doc)}) {
        const auto node = parse_strict(text);
        ASSERT_TRUE(node.has_value()) << node.error();
        const auto back = to_ordered_json(*node);
        EXPECT_EQ(back, doc);
        // Equality alone would let a float that came back as an integer pass, since the library
        // compares 1 and 1.0 as equal; the type is therefore checked apart.
        for (const auto& number : back["floats"]) EXPECT_TRUE(number.is_number_float()) << number;
    }
}

}  // namespace
}  // namespace base::json
