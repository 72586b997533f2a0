// The text that crosses the bridge, and the responder's answer-once contract.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shell/bridge.h"
#include "shell/bridge_wire.h"
#include "support/recording_reply.h"

namespace shell {
namespace {

// The responder's id and the payload are taken from one JSON text; the origin comes in separately
// and is carried through unchanged.
TEST(BridgeWire, ParsesOriginNameArgsAndId) {
    // The doubled backslash leaves a JSON `\n` escape in the message, so the decoded argument
    // holds a real newline.
    auto call = parse_inbound_call("casement://localhost", "{\"id\":7,\"cmd\":\"echo\",\"args\":{\"a\":\"x\\ny\"}}");
    ASSERT_TRUE(call) << call.error();
    EXPECT_EQ(call->origin, "casement://localhost");
    // The id stays as JSON text, which lets a reply repeat it exactly: the number 7 becomes `7`,
    // while the string id below keeps its quotes.
    EXPECT_EQ(call->id_json, "7");
    EXPECT_EQ(call->name, "echo");
    EXPECT_EQ(call->payload, nlohmann::json({{"a", "x\ny"}}));

    auto no_args = parse_inbound_call("http://a", "{\"id\":\"k\",\"cmd\":\"x\",\"args\":null}");
    ASSERT_TRUE(no_args);
    EXPECT_EQ(no_args->id_json, "\"k\"");
    // Null arguments become an empty object, so later decoding can look keys up without a special
    // case.
    EXPECT_EQ(no_args->payload, nlohmann::json::object());
}

TEST(BridgeWire, RejectsMalformedMessages) {
    const char* bad[] = {
        "",
        "not json",
        "[1,2]",
        "{\"cmd\":\"x\"}",              // no id
        "{\"id\":1.5,\"cmd\":\"x\"}",   // id neither integer nor string
        "{\"id\":1,\"cmd\":3}",         // name not a string
        "{\"id\":1,\"cmd\":\"x\"} tail",
    };
    for (const char* detail : bad) {
        EXPECT_FALSE(parse_inbound_call("origin", detail)) << detail;
    }
}

TEST(BridgeWire, LargeStringArgumentsJoinTheArgumentsTheirKeysName) {
    // Parts travel as plain text beside the message, so the quotes in the first one are not
    // escaped.
    const std::string_view parts[] = {"first \"text\"", "second"};
    // The n-th entry of `parts` names the argument that receives the n-th text, here a and b, and
    // both join the `n` already in the arguments.
    auto call = parse_inbound_call("o", R"({"id":1,"cmd":"x","args":{"n":2},"parts":["a","b"]})", parts);
    ASSERT_TRUE(call) << call.error();
    EXPECT_EQ(call->payload, nlohmann::json({{"n", 2}, {"a", "first \"text\""}, {"b", "second"}}));

    // With no `args` at all, the object is still created to hold the part.
    auto no_args = parse_inbound_call("o", R"({"id":1,"cmd":"x","parts":["a"]})", std::span(parts, 1));
    ASSERT_TRUE(no_args) << no_args.error();
    EXPECT_EQ(no_args->payload, nlohmann::json({{"a", "first \"text\""}}));

    const struct {
        const char* detail;
        // How many of the two texts above are passed along with the message.
        std::size_t count;
    } mismatched[] = {
        {R"({"id":1,"cmd":"x","args":{}})", 1},                      // a part no key names
        {R"({"id":1,"cmd":"x","args":{},"parts":["a","b"]})", 1},    // a key without its part
        {R"({"id":1,"cmd":"x","args":{},"parts":"a"})", 1},          // keys not a list
        {R"({"id":1,"cmd":"x","args":{},"parts":[1]})", 1},          // a key not a string
        {R"({"id":1,"cmd":"x","args":[],"parts":["a"]})", 1},        // arguments not an object
    };
    for (const auto& c : mismatched) {
        const auto refused = parse_inbound_call("o", c.detail, std::span(parts, c.count));
        // This has to stop the test on failure, because the next line reads an error that exists
        // only when parsing was refused.
        ASSERT_FALSE(refused) << c.detail;
        EXPECT_EQ(refused.error(), "bridge message parts do not match") << c.detail;
    }
}

TEST(BridgeWire, ReplyDetailsAreJsonThePageCanRead) {
    // Replies are compared as parsed JSON, so key order and the choice of escapes do not matter.
    // An empty JSON body must become a null value, and a byte that is not valid UTF-8 must become
    // U+FFFD.
    struct Case {
        Answer answer;
        nlohmann::json expected;
    } cases[] = {
        {{Answer::Kind::json, R"({"a":[1,"\u2028"]})"}, {{"id", 3}, {"ok", true}, {"value", {{"a", {1, "\u2028"}}}}}},
        {{Answer::Kind::json, ""}, {{"id", 3}, {"ok", true}, {"value", nullptr}}},
        {{Answer::Kind::error, "bad \"quote\" </script>"}, {{"id", 3}, {"ok", false}, {"error", "bad \"quote\" </script>"}}},
        {{Answer::Kind::error, "invalid \xff utf-8"}, {{"id", 3}, {"ok", false}, {"error", "invalid \xEF\xBF\xBD utf-8"}}},
    };
    for (const auto& c : cases) {
        // With exceptions turned off, unparsable text gives a discarded value, so a bad reply
        // fails its own comparison and the loop goes on.
        const auto detail = nlohmann::json::parse(reply_detail("3", c.answer), nullptr, false);
        EXPECT_EQ(detail, c.expected) << c.answer.body;
    }
}

TEST(BridgeWire, LargeStringAnswersReachThePageAsTheirTextAfterTheirId) {
    // The tail holds a quote, a two-byte character and a newline, so text that was still
    // JSON-escaped or cut short would not match.
    const std::string text = std::string(70000, 'x') + "\"\u00e9\n";
    // The body goes in as a quoted JSON string and comes out decoded: `s`, the id, a newline, then
    // the bare text.
    EXPECT_EQ(reply_detail("3", {Answer::Kind::json, compact_json(text)}), "s3\n" + text);
    // Small strings and other large values stay JSON.
    EXPECT_EQ(reply_detail("3", {Answer::Kind::json, R"("small")"}), R"({"id":3,"ok":true,"value":"small"})");
    const std::string list = compact_json(nlohmann::json::array({text}));
    // Size alone does not select the text form; a large array is placed unchanged inside the usual
    // JSON reply.
    EXPECT_EQ(reply_detail("3", {Answer::Kind::json, list}), R"({"id":3,"ok":true,"value":)" + list + "}");
}

TEST(BridgeWire, BytesReachThePageAsOneCharacterPerByteAfterTheirId) {
    std::string all;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int value = 0; value < 256; ++value) {
        all.push_back(static_cast<char>(value));
    }
    const std::string detail = reply_detail("\"k\"", {Answer::Kind::bytes, all + all});
    ASSERT_TRUE(detail.starts_with("b\"k\"\n"));
    // Read back as the page reads it: UTF-8 characters, each one byte's value.
    std::string back;
    // The header is five bytes long: `b`, the three characters of the quoted id, and the newline.
    const std::string_view text = std::string_view(detail).substr(5);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            back.push_back(static_cast<char>(c));
        } else {
            // Values 0x80 to 0xFF encode in UTF-8 as two bytes led by C2 or C3. The length check
            // keeps the increment below from reading past the end.
            ASSERT_TRUE((c == 0xC2 || c == 0xC3) && i + 1 < text.size()) << i;
            // For example, C3 A9 gives (3 << 6) | 0x29, which is 0xE9.
            back.push_back(static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F)));
        }
    }
    EXPECT_EQ(back, all + all);
    EXPECT_EQ(reply_detail("1", {Answer::Kind::bytes, ""}), "b1\n");
}

using support::RecordingChannel;

TEST(BridgeResponder, AnswersOnceAndMovesWithTheCall) {
    std::vector<Answer> answers;
    Responder first(std::make_shared<RecordingChannel>(answers));
    // The duty to answer goes with the move, so the checks below all use the new owner.
    Responder moved = std::move(first);
    EXPECT_TRUE(moved.pending());
    moved.json({{"k", "v"}});
    // Once the JSON answer is sent, later answers of either kind are dropped without an error.
    moved.error("too late");
    moved.bytes("too late");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].kind, Answer::Kind::json);
    EXPECT_EQ(answers[0].body, R"({"k":"v"})");
    EXPECT_FALSE(moved.pending());
}

// The inner braces destroy the responder before the check, so an answer sent on destruction would
// be seen.
TEST(BridgeResponder, DroppedUnansweredSendsNothing) {
    std::vector<Answer> answers;
    { Responder never(std::make_shared<RecordingChannel>(answers)); }
    EXPECT_TRUE(answers.empty());
}

TEST(BridgeResponder, InvalidUtf8InJsonBecomesReplacementCharacter) {
    std::vector<Answer> answers;
    Responder responder(std::make_shared<RecordingChannel>(answers));
    // The byte 0xFF cannot occur in UTF-8. Serialising must replace it rather than throw, and the
    // result is still a quoted JSON string.
    responder.json(std::string("a\xff"));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].body, "\"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace shell
