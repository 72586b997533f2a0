// The fast JSON reader against nlohmann::json::parse: the same verdict and the same values,
// number types included, for hand-picked edge cases and for many mutations of valid texts.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_text.h"

namespace base::json {
namespace {

// The value with the type of every number spelled out: nlohmann's == takes 1, 1u and 1.0 as equal.
std::string shape(const nlohmann::json& value) {
    // The letter in front keeps the three number types apart: the text 1 gives u1, -1 gives i-1
    // and 1.0 gives f1.0. The text [0.1,-0] gives [f0.1,i0,], where the comma after the last item
    // does no harm because both sides are spelled by this same function.
    switch (value.type()) {
        case nlohmann::json::value_t::number_integer: return "i" + value.dump();
        case nlohmann::json::value_t::number_unsigned: return "u" + value.dump();
        case nlohmann::json::value_t::number_float: return "f" + value.dump();
        case nlohmann::json::value_t::array: {
            std::string out = "[";
            for (const auto& item : value) out += shape(item) + ",";
            return out + "]";
        }
        case nlohmann::json::value_t::object: {
            std::string out = "{";
            // Keys go through dump() to be quoted and escaped, so a key that holds quotes or
            // braces cannot pass for structure. dump() throws on invalid UTF-8, so a reader that
            // let broken bytes through would fail the test here too.
            for (const auto& [key, item] : value.items()) out += nlohmann::json(key).dump() + ":" + shape(item) + ",";
            return out + "}";
        }
        default: return value.dump();
    }
}

// "reject" or the shape of the value, as nlohmann reads `text`.
std::string reference(const std::string& text) {
    // The last argument turns exceptions off: a malformed text comes back as a discarded value,
    // which becomes the word reject. No shape can equal that word, since strings are written with
    // their quotes.
    const auto value = nlohmann::json::parse(text, nullptr, false);
    return value.is_discarded() ? "reject" : shape(value);
}

std::string fast(const std::string& text) {
    const auto value = parse_json_text(text);
    return value ? shape(*value) : "reject";
}

TEST(JsonText, ReadsEdgeCasesAsTheReferenceParserDoes) {
    // Texts holding a NUL need an explicit length, as in the four bytes of [1] plus NUL, or the
    // literal would end early. The long strings at the end put the escape, control byte or stray
    // quote at different distances from the opening quote, which matters to a reader that takes
    // several bytes at a time.
    const std::vector<std::string> cases = {
        "", " ", "null", "true", "false", "nul", "truex", "[]", "{}", " [ 1 , 2 ] ", "[1,]", "{\"a\":1,}", "[1 2]",
        "{\"a\" 1}", "{a:1}", "{\"a\":1,\"a\":2}", "\"\"", "\"abc", "\"a\\\"b\"", "\"\\/\\b\\f\\n\\r\\t\\\\\"",
        "\"\\x\"", "\"\\u0041\\u00e9\\u20ac\"", "\"\\ud83d\\ude00\"", "\"\\ud83d\"", "\"\\ude00\"", "\"\\ud83dx\"",
        "\"\\ud83d\\u0041\"", "\"\\u00G0\"", "\"\\u12\"", std::string("\"a\x01\""), std::string("\"tab\there\""),
        "\"\x7f\"", "\"\xc3\xa9\"", "\"\xc3\"", "\"\xc0\xaf\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"",
        "\"\xf0\x9f\x98\x80\"", "\"\xe2\x82\"", "\"\xff\"", "0", "-0", "01", "-", "1.", ".5", "+1", "1e", "1e+",
        "1.5e-3", "1E2", "-1.0", "18446744073709551615", "18446744073709551616", "-9223372036854775808",
        "-9223372036854775809", "1e400", "-1e400", "1e-400", "123456789012345678901234567890", "0.1", "[0.1,-0]",
        "\xEF\xBB\xBF{\"bom\":1}", "{\"bom\":1}\xEF\xBB\xBF", std::string("[1]\0", 4), "[1] x", "\t\r\n{}\n",
        "{\"id\":7,\"cmd\":\"echo\",\"args\":{\"text\":\"q\\\"</script>\\u2028\",\"list\":[1,2.5,null]}}",
        std::string("\"") + std::string(100, 'x') + "\\n" + std::string(13, 'y') + "\"",
        std::string("\"") + std::string(17, 'x') + "\x1f" + "\"", std::string("\"") + std::string(9, 'x') + "\"\"",
    };
    for (const auto& text : cases) {
        EXPECT_EQ(fast(text), reference(text)) << text;
    }
}

TEST(JsonText, ReadsMutatedTextsAsTheReferenceParserDoes) {
    const std::vector<std::string> seeds = {
        R"({"id":12,"cmd":"browser_store_write","args":{"name":"n","data":"line\none \"q\" \u00e9 \ud83d\ude00"}})",
        R"([1,-2,3.5,1e3,true,false,null,{"a":[{}],"b":""},"x\\y\/z"])",
        "{\"k\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 plain text long enough to scan by words\"}",
    };
    // Mostly bytes with a meaning in JSON or UTF-8, so that edits tend to hit structure, numbers,
    // escapes and multi-byte sequences. The NUL is appended on its own because the literal would
    // end at it.
    const std::string alphabet = std::string("{}[],:\"\\/ -+.0123456789eEtrufalsnx\x01\x1f\x7f\x80\xbf\xc3\xe2\xed\xf0\xf4\xff") +
                                 std::string(1, '\0');
    // A fixed seed with plain remainders gives the same mutations on every run, so a failure can
    // be repeated.
    std::mt19937 random(20240611);
    int compared = 0;
    for (const auto& seed : seeds) {
        for (int round = 0; round < 4000; ++round) {
            std::string text = seed;
            const int edits = 1 + static_cast<int>(random() % 3);
            for (int e = 0; e < edits && !text.empty(); ++e) {
                const std::size_t at = random() % text.size();
                const char c = alphabet[random() % alphabet.size()];
                switch (random() % 3) {
                    case 0: text[at] = c; break;
                    // Inserts in front of an existing byte, so the text never grows past its old
                    // last byte.
                    case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
                    default: text.erase(at, 1); break;
                }
            }
            // Stops at the first difference; the verdict is compared along with the value, as many
            // mutations are no longer valid JSON.
            ASSERT_EQ(fast(text), reference(text)) << text;
            ++compared;
        }
    }
    // Three seeds of 4000 rounds each; a changed seed list or round count must change this number
    // too.
    EXPECT_EQ(compared, 12000);
}

TEST(JsonText, RefusesNestingPastItsLimitInsteadOfExhaustingTheStack) {
    // The limit is 512 open containers: that depth is read, one more is refused. There is no
    // comparison with the reference here, since it has no such limit.
    EXPECT_TRUE(parse_json_text(std::string(512, '[') + std::string(512, ']')));
    EXPECT_FALSE(parse_json_text(std::string(513, '[') + std::string(513, ']')));
    EXPECT_FALSE(parse_json_text(std::string(1'000'000, '[')));
}

TEST(JsonText, PlainPrefixStopsAtTheFirstByteThatNeedsEscaping) {
    for (std::size_t at = 0; at < 20; ++at) {
        for (const char stop : {'"', '\\', '\n', '\0', '\x1f'}) {
            std::string text(20, 'a');
            // With 20 bytes, the stop byte visits each place in two groups of eight and in the
            // four bytes left over.
            text[at] = stop;
            EXPECT_EQ(plain_string_prefix(text), at) << at << " " << int(stop);
        }
    }
    // DEL and bytes from 0x80 up need no escape, so the prefix is the whole text: three such bytes
    // and five of plain ASCII make 8.
    EXPECT_EQ(plain_string_prefix("\x7f\x80\xff text"), 8u);
}

}  // namespace
}  // namespace base::json
