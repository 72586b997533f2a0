/*
 * Feeds JSON text through parse_strict and then the decoding layer, and compares either the
 * decoded values or the exact error text, position included. The record helpers share one path: a
 * parse failure is returned at once, otherwise decode_record hands a RecordReader to a callback
 * that pulls out fields by key. Nested records join that path by passing a reading function for
 * the inner node. Repeated keys, single values and the wording of messages are tested apart from
 * records, because other code can use them without a RecordReader.
 */
#include "base/json_decode.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace base::json {
namespace {

// A line a helper process prints to announce itself: the shape most strict reads take.
struct ReadyLine {
    std::string type;
    std::optional<std::string> endpoint;
    std::optional<std::uint64_t> pid;
    bool core_ready = false;
};

// A syntax error returns before any field is looked at, so it outranks every decoding fault. The
// callback does not test its reads one by one: a failed read still yields some value, and the
// fault noted by the reader turns the whole result into an error.
Result<ReadyLine> read_ready_line(std::string_view text) {
    auto node = parse_strict(text);
    if (!node) return fail(node.error());
    return decode_record(*node, "struct ReadyLine", [](RecordReader& r) {
        ReadyLine line;
        line.type = r.required<std::string>("type");
        // An absent key and an explicit null both end as nullopt here. A value of the wrong type
        // still fails the record.
        line.endpoint = r.optional<std::string>("endpoint");
        line.pid = r.optional<std::uint64_t>("pid");
        // The default stands in for an absent key only. An explicit null is refused, because the
        // value is then read as a plain boolean.
        line.core_ready = r.optional_or<bool>("coreReady", false);
        return line;
    });
}

struct RecordCase {
    // Also becomes the gtest parameter name, so it must be unique within the suite and hold only
    // letters, digits and underscores.
    std::string name;
    std::string text;
    std::string error;  // empty: accepted
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of RecordCase.
// Without it a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class JsonDecodeRecord : public testing::TestWithParam<RecordCase> {};

TEST_P(JsonDecodeRecord, AcceptsOrRefusesWithTheReaderMessage) {
    const auto line = read_ready_line(GetParam().text);
    if (GetParam().error.empty()) {
        // The streamed error() is evaluated only when the check fails, so it is not read from a
        // result that holds a value.
        EXPECT_TRUE(line.has_value()) << line.error();
    } else {
        // Has to be an ASSERT: the next line reads error(), which needs a failed result.
        ASSERT_FALSE(line.has_value()) << "accepted: " << GetParam().text;
        EXPECT_EQ(line.error(), GetParam().error);
    }
}

// Columns count the bytes consumed on the line. A bad scalar is placed at its last byte: in
// {"type":5} the 5 is byte 9, hence column 9. A bad list or map is placed just before its bracket,
// so {"type":["ready"]} gives 8. A repeated field points at the closing quote of the second key,
// and a missing one at the brace that closes the object. A number written with a fraction or
// exponent counts as a float, so 1e2 is refused for u64 as 100.0 although its value is whole.
INSTANTIATE_TEST_SUITE_P(
    ReadyLines, JsonDecodeRecord,
    testing::Values(
        RecordCase{"OnlyRequiredField", R"({"type":"ready"})", ""},
        RecordCase{"NullForOptionalFields", R"({"type":"ready","endpoint":null,"pid":null})", ""},
        RecordCase{"UnknownKeysSkippedEvenNested",
                   R"({"extra":{"type":1,"type":[{}]},"type":"ready","more":[1,{"pid":"x"}],"pid":7})", ""},
        RecordCase{"UnknownKeyRepeated", R"({"x":1,"x":"two","type":"ready"})", ""},
        RecordCase{"KeysAreCaseSensitive", R"({"Type":5,"type":"ready","PID":-1})", ""},
        RecordCase{"MissingRequired", R"({"pid":1})", "missing field `type` at line 1 column 9"},
        RecordCase{"MissingInMultiLineText", "{\n  \"pid\": 1\n}", "missing field `type` at line 3 column 1"},
        RecordCase{"Duplicate", R"({"type":"ready","type":"ready"})", "duplicate field `type` at line 1 column 22"},
        RecordCase{"DuplicateOptional", R"({"type":"ready","pid":1,"pid":null})",
                   "duplicate field `pid` at line 1 column 29"},
        RecordCase{"NullForBooleanWithDefault", R"({"type":"ready","coreReady":null})",
                   "invalid type: null, expected a boolean at line 1 column 32"},
        RecordCase{"NullForRequiredString", R"({"type":null})", "invalid type: null, expected a string at line 1 column 12"},
        RecordCase{"IntegerForString", R"({"type":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
        RecordCase{"BooleanForString", R"({"type":true})",
                   "invalid type: boolean `true`, expected a string at line 1 column 12"},
        RecordCase{"MapForString", R"({"type":{"a":1}})", "invalid type: map, expected a string at line 1 column 8"},
        RecordCase{"SequenceForString", R"({"type":["ready"]})",
                   "invalid type: sequence, expected a string at line 1 column 8"},
        RecordCase{"StringForBoolean", R"({"type":"ready","coreReady":"yes"})",
                   "invalid type: string \"yes\", expected a boolean at line 1 column 33"},
        RecordCase{"NegativeForU64", R"({"type":"ready","pid":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 24"},
        RecordCase{"FractionForU64", R"({"type":"ready","pid":1.5})",
                   "invalid type: floating point `1.5`, expected u64 at line 1 column 25"},
        RecordCase{"ExponentForU64", R"({"type":"ready","pid":1e2})",
                   "invalid type: floating point `100.0`, expected u64 at line 1 column 25"},
        RecordCase{"IntegralFloatForU64", R"({"type":"ready","pid":5.0})",
                   "invalid type: floating point `5.0`, expected u64 at line 1 column 25"},
        RecordCase{"AboveU64", R"({"type":"ready","pid":18446744073709551616})",
                   "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 42"},
        RecordCase{"StringForU64", R"({"type":"ready","pid":"7"})",
                   "invalid type: string \"7\", expected u64 at line 1 column 25"},
        RecordCase{"SequenceForRecord", R"(["ready"])", "invalid type: sequence, expected struct ReadyLine at line 1 column 0"},
        RecordCase{"StringForRecord", R"("ready")", "invalid type: string \"ready\", expected struct ReadyLine at line 1 column 7"},
        RecordCase{"NullForRecord", "null", "invalid type: null, expected struct ReadyLine at line 1 column 4"},
        RecordCase{"SyntaxErrorComesFirst", R"({"type":"ready"} x)", "trailing characters at line 1 column 18"},
        // Several faults: the one earliest in the text wins, whatever order fields are read in,
        // and a missing field only counts when nothing else is wrong.
        RecordCase{"EarliestFaultWins", R"({"coreReady":"yes","type":5})",
                   "invalid type: string \"yes\", expected a boolean at line 1 column 18"},
        RecordCase{"BadValueBeforeItsDuplicate", R"({"type":1,"type":"a"})",
                   "invalid type: integer `1`, expected a string at line 1 column 9"},
        RecordCase{"DuplicateBeforeLaterBadValue", R"({"type":"a","type":"b","pid":-1})",
                   "duplicate field `type` at line 1 column 18"},
        RecordCase{"TypeErrorBeatsMissingField", R"({"pid":"x"})", "invalid type: string \"x\", expected u64 at line 1 column 10"}),
    [](const testing::TestParamInfo<RecordCase>& row) { return row.param.name; });

TEST(JsonDecodeRecordValues, ReadsPresentAbsentAndNullFields) {
    // The pid is the largest u64. Passing through a double would round it up to 2^64, so this row
    // also shows that integers are carried exactly.
    const auto full = read_ready_line(R"({"type":"ready","endpoint":"ws://x","pid":18446744073709551615,"coreReady":true})");
    ASSERT_TRUE(full.has_value()) << full.error();
    EXPECT_EQ(full->type, "ready");
    EXPECT_EQ(full->endpoint, "ws://x");
    EXPECT_EQ(full->pid, std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE(full->core_ready);

    // The capital letter survives: the record takes the string as it stands and does not compare
    // it with a fixed word. The null endpoint and the absent pid must come out alike.
    const auto bare = read_ready_line(R"({"type":"Ready","endpoint":null})");
    ASSERT_TRUE(bare.has_value()) << bare.error();
    EXPECT_EQ(bare->type, "Ready");
    EXPECT_EQ(bare->endpoint, std::nullopt);
    EXPECT_EQ(bare->pid, std::nullopt);
    EXPECT_FALSE(bare->core_ready);
}

// Both faults would stand at the same closing brace, so their place cannot rank them. The field
// that was asked for first is then the one reported.
TEST(JsonDecodeRecordValues, ReportsTheFirstMissingFieldInReadingOrder) {
    const auto node = parse_strict("{}");
    ASSERT_TRUE(node.has_value());
    // Built directly instead of through decode_record, so that the values handed out after a
    // fault, and ok(), can be seen before finish() turns the state into an error.
    RecordReader reader(*node, "struct Pair");
    // A failed required read returns an empty value of its type. This is why the callbacks in this
    // file can go on filling their record after a fault.
    EXPECT_EQ(reader.required<std::string>("first"), "");
    EXPECT_EQ(reader.required<std::uint32_t>("second"), 0U);
    EXPECT_FALSE(reader.ok());
    EXPECT_EQ(reader.finish().error(), "missing field `first` at line 1 column 2");
}

// A signed document: a nested record, a map of digests, lists and optional parts.
struct Payload {
    std::uint32_t abi = 0;
    std::map<std::string, std::string> files;
    std::vector<std::string> tags;
};

// Both members have the same shape and go through the same reader. Only previous may be left out,
// which leaves it as nullopt.
struct Envelope {
    Payload payload;
    std::optional<Payload> previous;
};

// Takes a Node and not text, so it can serve as the reader of a field inside another record. Nodes
// carry their place in the full text, so errors found here need no adjusting by the caller.
Result<Payload> read_payload(const Node& node) {
    return decode_record(node, "struct Payload", [](RecordReader& r) {
        Payload p;
        p.abi = r.required<std::uint32_t>("abi");
        // The keys of this map are data, not field names. A repeated one replaces the earlier
        // entry, whereas a repeated "files" field would fail the record.
        p.files = r.required_map<std::string>("files");
        // An absent list becomes an empty one, but null is refused with "expected a sequence".
        p.tags = r.optional_or<std::vector<std::string>>("tags", {});
        return p;
    });
}

Result<Envelope> read_envelope(std::string_view text) {
    auto node = parse_strict(text);
    if (!node) return fail(node.error());
    return decode_record(*node, "struct Envelope", [](RecordReader& r) {
        Envelope e;
        // A failure inside read_payload comes out of the outer record with its own message and
        // place, not wrapped in a second message about the field.
        e.payload = r.required("payload", read_payload);
        e.previous = r.optional("previous", read_payload);
        return e;
    });
}

TEST(JsonDecodeNested, MapKeepsTheLaterOfRepeatedKeysOrderedByBytes) {
    // The key ui/b occurs twice and must leave one entry with the later value, 3. Byte order puts
    // Z (0x5A) before the lower-case u (0x75), which an ordering that ignores case would not do.
    const auto envelope = read_envelope(
        R"({"payload":{"abi":3,"files":{"ui/b":"2","Z":"0","ui/a":"1","ui/b":"3"},"tags":["x","y"]}})");
    ASSERT_TRUE(envelope.has_value()) << envelope.error();
    const std::vector<std::pair<std::string, std::string>> expected = {{"Z", "0"}, {"ui/a", "1"}, {"ui/b", "3"}};
    // Copied to a vector so that the comparison covers the order of iteration as well as the
    // contents.
    const std::vector<std::pair<std::string, std::string>> files(envelope->payload.files.begin(),
                                                                 envelope->payload.files.end());
    EXPECT_EQ(files, expected);
    EXPECT_EQ(envelope->payload.tags, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(envelope->previous, std::nullopt);
}

TEST(JsonDecodeNested, RefusesWithTheInnermostMessage) {
    struct Case {
        std::string text;
        std::string error;
    };
    // Places are counted in the whole text, not from the start of the inner record: in the first
    // row the offending 1 is byte 34. When files is missing, the error stands at the brace closing
    // payload, column 20, although the text runs on to 21. In the last row the missing abi is
    // noticed at column 23, and the second payload key ends only at column 33.
    const Case cases[] = {
        {R"({"payload":{"abi":1,"files":{"a":1}}})",
         "invalid type: integer `1`, expected a string at line 1 column 34"},
        {R"({"payload":{"abi":1,"files":["a"]}})", "invalid type: sequence, expected a map at line 1 column 28"},
        {R"({"payload":{"abi":1,"files":{},"tags":["a",2]}})",
         "invalid type: integer `2`, expected a string at line 1 column 44"},
        {R"({"payload":{"abi":1,"files":{},"tags":null}})", "invalid type: null, expected a sequence at line 1 column 42"},
        {R"({"payload":{"abi":1}})", "missing field `files` at line 1 column 20"},
        {R"({"payload":{"abi":1,"files":{},"abi":2}})", "duplicate field `abi` at line 1 column 36"},
        {R"({"payload":[]})", "invalid type: sequence, expected struct Payload at line 1 column 11"},
        {R"({"payload":{"abi":1,"files":{}},"previous":{"abi":-3,"files":{}}})",
         "invalid value: integer `-3`, expected u32 at line 1 column 52"},
        // The nested fault comes before the outer duplicate in the text, so it is reported.
        {R"({"payload":{"files":{}},"payload":1})", "missing field `abi` at line 1 column 23"},
    };
    for (const auto& c : cases) {
        const auto envelope = read_envelope(c.text);
        // Leaves the test at the first text that is wrongly accepted, since the check below needs
        // an error to read.
        ASSERT_FALSE(envelope.has_value()) << "accepted: " << c.text;
        EXPECT_EQ(envelope.error(), c.error) << c.text;
    }
}

// parse_strict accepts repeated keys and keeps them, so the refusal is a separate pass over the
// finished tree. It descends through lists as well as objects.
TEST(JsonRepeatedKeys, AreRefusedInEveryObjectFirstInTheTextFirst) {
    struct Case {
        std::string text;
        std::string error;  // empty: accepted
    };
    // Keys are compared within one object only, so the x in three different objects of the first
    // row is no repeat. The reported place is the end of the second key: in {"map":{"k":1,"k":2}}
    // its closing quote is byte 17. In the last row the two b keys belong to separate objects,
    // which leaves the outer a as the first repeat.
    const Case cases[] = {
        {R"({"a":{"x":1,"y":[{"x":2}]},"b":{"x":3}})", ""},
        {R"([1,"a",null,{}])", ""},
        {R"({"map":{"k":1,"k":2}})", "duplicate field `k` at line 1 column 17"},
        {R"([{"a":1},{"b":[{"c":1,"c":1}]}])", "duplicate field `c` at line 1 column 25"},
        // The inner repeat stands before the outer one in the text.
        {R"({"a":{"b":1,"b":2},"a":3})", "duplicate field `b` at line 1 column 15"},
        {R"({"a":{"b":1},"a":{"b":1}})", "duplicate field `a` at line 1 column 16"},
    };
    for (const auto& c : cases) {
        const auto node = parse_strict(c.text);
        ASSERT_TRUE(node.has_value()) << node.error();
        const auto refused = refuse_repeated_keys(*node);
        // A successful result tests as true and is mapped to the empty string, matching how the
        // table marks accepted text. error() is read only on failure.
        EXPECT_EQ(refused ? "" : refused.error(), c.error) << c.text;
    }
}

// Decodes a literal as the named type and renders the value, or gives the error.
std::string decode_as(std::string_view type, std::string_view text) {
    const auto node = parse_strict(text);
    // The prefix keeps a syntax error apart from a decoding error, so a row whose literal does not
    // even parse cannot match an expected decoding message.
    if (!node) return "parse: " + node.error();
    const auto render = [](const auto& result) -> std::string {
        if (!result) return result.error();
        // The branches must be chosen at compile time, because std::to_string has no overload for
        // a string and the lambda would not compile for that type. A bool would compile but come
        // out as 1 or 0.
        if constexpr (std::is_same_v<std::decay_t<decltype(*result)>, bool>) return *result ? "true" : "false";
        else if constexpr (std::is_same_v<std::decay_t<decltype(*result)>, std::string>) return *result;
        else return std::to_string(*result);
    };
    if (type == "u64") return render(decode<std::uint64_t>(*node));
    if (type == "u32") return render(decode<std::uint32_t>(*node));
    if (type == "u16") return render(decode<std::uint16_t>(*node));
    if (type == "i64") return render(decode<std::int64_t>(*node));
    if (type == "i32") return render(decode<std::int32_t>(*node));
    if (type == "i16") return render(decode<std::int16_t>(*node));
    if (type == "f64") return render(decode<double>(*node));
    if (type == "bool") return render(decode<bool>(*node));
    // A type name not matched above, "string" included, is decoded as a string.
    return render(decode<std::string>(*node));
}

TEST(JsonDecodeScalars, CheckRangesAndKinds) {
    struct Case {
        std::string type;
        std::string text;
        std::string expected;
    };
    // An integer outside the target range is an invalid value, while a float is an invalid type.
    // For i64, 9223372036854775808 still fits u64 and so counts as an integer, but
    // -9223372036854775809 fits neither 64-bit type and arrives as a float. -0 is also a float. In
    // the other direction f64 accepts integers, and std::to_string prints six decimals, so 5
    // becomes 5.000000. Lists and maps are placed before their bracket: column 0 for {} and column
    // 2 for [] after two spaces.
    const Case cases[] = {
        {"u16", "65535", "65535"},
        {"u16", "65536", "invalid value: integer `65536`, expected u16 at line 1 column 5"},
        {"u16", "-1", "invalid value: integer `-1`, expected u16 at line 1 column 2"},
        {"i16", "-32768", "-32768"},
        {"i16", "-32769", "invalid value: integer `-32769`, expected i16 at line 1 column 6"},
        {"i16", "32768", "invalid value: integer `32768`, expected i16 at line 1 column 5"},
        {"u32", "4294967295", "4294967295"},
        {"u32", "4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
        {"i32", "-2147483648", "-2147483648"},
        {"i32", "2147483648", "invalid value: integer `2147483648`, expected i32 at line 1 column 10"},
        {"u64", "18446744073709551615", "18446744073709551615"},
        {"u64", "0", "0"},
        {"u64", "-0", "invalid type: floating point `-0.0`, expected u64 at line 1 column 2"},
        {"u64", "5e0", "invalid type: floating point `5.0`, expected u64 at line 1 column 3"},
        {"u64", "true", "invalid type: boolean `true`, expected u64 at line 1 column 4"},
        {"i64", "-9223372036854775808", "-9223372036854775808"},
        {"i64", "9223372036854775807", "9223372036854775807"},
        {"i64", "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
        {"i64", "-9223372036854775809",
         "invalid type: floating point `-9223372036854776000.0`, expected i64 at line 1 column 20"},
        {"f64", "5", "5.000000"},
        {"f64", "-2", "-2.000000"},
        {"f64", "1.5", "1.500000"},
        {"f64", "\"1.5\"", "invalid type: string \"1.5\", expected f64 at line 1 column 5"},
        {"bool", "false", "false"},
        {"bool", "1", "invalid type: integer `1`, expected a boolean at line 1 column 1"},
        {"string", "\"\"", ""},
        {"string", "{}", "invalid type: map, expected a string at line 1 column 0"},
        {"string", "  []", "invalid type: sequence, expected a string at line 1 column 2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_as(c.type, c.text), c.expected) << c.type << " from " << c.text;
    }
}

TEST(JsonDecodeScalars, OptionalTakesNullAsNone) {
    const auto null = parse_strict("null");
    const auto five = parse_strict("5");
    const auto text = parse_strict("\"5\"");
    ASSERT_TRUE(null && five && text);
    // There are two layers here: the result says whether decoding worked, and the optional inside
    // says whether there was a value. Null succeeds with an empty optional.
    const auto from_null = decode<std::optional<std::uint16_t>>(*null);
    const auto from_five = decode<std::optional<std::uint16_t>>(*five);
    ASSERT_TRUE(from_null && from_five);
    EXPECT_EQ(*from_null, std::nullopt);
    EXPECT_EQ(*from_five, 5);
    // The message names only the inner type, u16, and does not offer null as an alternative.
    EXPECT_EQ(decode<std::optional<std::uint16_t>>(*text).error(),
              "invalid type: string \"5\", expected u16 at line 1 column 3");
}

TEST(JsonDecodeMessages, DescribeValuesInTheReaderWording) {
    struct Case {
        std::string text;
        std::string description;
    };
    const Case cases[] = {
        {"null", "null"},
        {"false", "boolean `false`"},
        {"-12", "integer `-12`"},
        {"0.1", "floating point `0.1`"},
        {"1e300", "floating point `1" + std::string(300, '0') + ".0`"},
        {"1e-7", "floating point `0.0000001`"},
        {"-0.0", "floating point `-0.0`"},
        {R"("a\"b\\c\n\u0001\u007fé")", R"(string "a\"b\\c\n\u{1}\u{7f}é")"},
        {"[]", "sequence"},
        {"{}", "map"},
    };
    for (const auto& c : cases) {
        const auto node = parse_strict(c.text);
        ASSERT_TRUE(node.has_value()) << c.text;
        EXPECT_EQ(describe(*node), c.description) << c.text;
        // Values built by other code get the same words.
        EXPECT_EQ(describe(to_ordered_json(*node)), c.description) << c.text;
        // This value comes from the library's own parser, so the wording cannot depend on anything
        // that only a Node records.
        EXPECT_EQ(describe(nlohmann::json::parse(c.text)), c.description) << c.text;
    }
    EXPECT_EQ(describe(nlohmann::json(-4)), "integer `-4`");
    // Built from an int, so the library stores it as signed although it is positive. A parsed 7
    // would be stored as unsigned, and both have to read the same.
    EXPECT_EQ(describe(nlohmann::json(7)), "integer `7`");
    // The first argument is a finished description, which is why the output of describe can be
    // passed straight in. These builders add no place; at appends it.
    EXPECT_EQ(invalid_type(describe(nlohmann::json("x")), "u64"), "invalid type: string \"x\", expected u64");
    EXPECT_EQ(at(missing_field("pid"), Position{2, 7}), "missing field `pid` at line 2 column 7");
    EXPECT_EQ(duplicate_field("pid"), "duplicate field `pid`");
    EXPECT_EQ(invalid_value("integer `-1`", "u64"), "invalid value: integer `-1`, expected u64");
}

}  // namespace
}  // namespace base::json
