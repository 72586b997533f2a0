// An event's payload as it crosses to the pages: which strings travel beside its JSON text, and
// what the text holds in their place.

#include "shell/event_text.h"

#include <gtest/gtest.h>

#include <string>

namespace shell {
namespace {

using nlohmann::ordered_json;

const std::string kLarge(kEventPartBytes, 'A');

TEST(EventText, SmallPayloadsAreTheirCompactJsonAlone) {
    const auto text = event_text(ordered_json{{"id", "t1"}, {"data", "aGk="}});
    EXPECT_EQ(text.json, R"({"id":"t1","data":"aGk="})");
    EXPECT_EQ(text.part_keys, "");
    EXPECT_TRUE(text.parts.empty());
    EXPECT_EQ(event_text(nullptr).json, "null");
}

TEST(EventText, LargeStringsOfAnObjectTravelBesideWithTheirPlaceKept) {
    const std::string other = std::string(kEventPartBytes + 1, 'b') + "\"quoted\" \n \u2028 \xC3\xA9";
    const auto text = event_text(ordered_json{{"id", "t1"}, {"data", kLarge}, {"n", 2}, {"more", other}});
    EXPECT_EQ(text.json, R"({"id":"t1","data":null,"n":2,"more":null})");
    EXPECT_EQ(text.part_keys, R"(["data","more"])");
    ASSERT_EQ(text.parts.size(), 2U);
    EXPECT_EQ(text.parts[0], kLarge);
    EXPECT_EQ(text.parts[1], other);
}

TEST(EventText, StringsJustUnderTheSizeStayInTheText) {
    const std::string under(kEventPartBytes - 1, 'A');
    const auto text = event_text(ordered_json{{"data", under}});
    EXPECT_EQ(text.json, "{\"data\":\"" + under + "\"}");
    EXPECT_TRUE(text.parts.empty());
}

TEST(EventText, StringsTheTextMustCarryStayInIt) {
    // NUL cannot cross as a plain string, ill-formed UTF-8 is replaced as the text replaces it,
    // and a key the page could not assign back keeps its member in the text.
    const std::string with_nul = kLarge + std::string(1, '\0');
    const std::string ill_formed = kLarge + "\xFF";
    const auto text = event_text(ordered_json{{"a", with_nul}, {"b", ill_formed}, {"__proto__", kLarge}});
    EXPECT_EQ(text.json, "{\"a\":\"" + kLarge + "\\u0000\",\"b\":\"" + kLarge + "\xEF\xBF\xBD\",\"__proto__\":\"" +
                             kLarge + "\"}");
    EXPECT_TRUE(text.parts.empty());
    EXPECT_EQ(text.part_keys, "");
}

TEST(EventText, OnlyAnObjectsOwnStringsTravelBeside) {
    const auto array = event_text(ordered_json::array({kLarge}));
    EXPECT_EQ(array.json, "[\"" + kLarge + "\"]");
    EXPECT_TRUE(array.parts.empty());
    const auto nested = event_text(ordered_json{{"inner", {{"data", kLarge}}}});
    EXPECT_EQ(nested.json, "{\"inner\":{\"data\":\"" + kLarge + "\"}}");
    EXPECT_TRUE(nested.parts.empty());
    const auto alone = event_text(ordered_json(kLarge));
    EXPECT_EQ(alone.json, "\"" + kLarge + "\"");
    EXPECT_TRUE(alone.parts.empty());
}

}  // namespace
}  // namespace shell
