// Reading the native feed's document: what a valid one gives, and the clear message each kind
// of broken document gets.

#include "update/native_feed.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace update {
namespace {

using ::testing::HasSubstr;

// Feeds literal JSON documents to the parser and checks either the record it returns or the error
// text. Accepted documents show which keys are optional and that unknown ones are passed over.
// Refused ones run through a table that covers syntax, missing and repeated keys, wrong types,
// number ranges and empty values, matching just a part of each message so that the rest of its
// wording stays free.
TEST(NativeFeed, ReadsEveryPlatformAndIgnoresUnknownKeys) {
    const auto feed = parse_native_feed(R"({
      "version": "0.3.11", "notes": "Faster start.", "published": "2026-01-02", "channel": "beta",
      "platforms": {
        "linux-x86_64": {"url": "https://r.example/k.tar.gz", "size": 12345678, "signature": "c2ln", "sha256": "ab"},
        "darwin-aarch64": {"url": "https://r.example/k.dmg", "size": 1, "signature": "eA=="}
      }
    })");
    ASSERT_TRUE(feed.has_value()) << feed.error();
    EXPECT_EQ(feed->version, "0.3.11");
    EXPECT_EQ(feed->notes, "Faster start.");
    EXPECT_EQ(feed->published, "2026-01-02");
    ASSERT_NE(feed->package_for("linux-x86_64"), nullptr);
    // The whole entry is compared, so the extra sha256 key must leave no trace, and the signature
    // must come through as the text in the document, not decoded.
    EXPECT_EQ(*feed->package_for("linux-x86_64"),
              (NativePackage{.url = "https://r.example/k.tar.gz", .size = 12345678, .signature = "c2ln"}));
    // A platform that is not listed gives a null pointer, which callers have to test before
    // dereferencing.
    EXPECT_EQ(feed->package_for("linux-aarch64"), nullptr);
}

TEST(NativeFeed, TakesADocumentWithoutOptionalTextsOrPackages) {
    // An explicit null for notes and a missing published key both end as nullopt. The platforms
    // key may hold an empty map, but it may not be left out, as the table below shows.
    const auto feed = parse_native_feed(R"({"version":"1.0.0","notes":null,"platforms":{}})");
    ASSERT_TRUE(feed.has_value()) << feed.error();
    EXPECT_EQ(feed->notes, std::nullopt);
    EXPECT_EQ(feed->published, std::nullopt);
    EXPECT_TRUE(feed->platforms.empty());
}

TEST(NativeFeed, RefusesBrokenDocumentsWithAClearMessage) {
    struct Case {
        const char* text;
        const char* message;  // part of the error
    };
    // Column 104 is the closing quote of the second "linux-x86_64" key: the text up to and
    // including the first entry's comma is 90 characters, and the quoted key adds 14. The size
    // 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer can hold. That row
    // and the one with the invalid UTF-8 byte 0xff have an empty message, meaning that any error
    // will do.
    const Case cases[] = {
        {"", "EOF while parsing"},
        {"<html></html>", "expected value"},
        {R"({"version":"1","platforms":{}} x)", "trailing characters"},
        {R"([])", "expected struct NativeFeed"},
        {R"({"platforms":{}})", "missing field `version`"},
        {R"({"version":"1"})", "missing field `platforms`"},
        {R"({"version":"1","version":"2","platforms":{}})", "duplicate field `version`"},
        // A repeated key anywhere leaves it open which entry was meant: the map of platforms,
        // a platform's entry, or a key nobody reads.
        {R"({"version":"1","platforms":{"linux-x86_64":{"url":"https://a/1","size":1,"signature":"s"},)"
         R"("linux-x86_64":{"url":"https://b/2","size":2,"signature":"t"}}})",
         "duplicate field `linux-x86_64` at line 1 column 104"},
        {R"({"version":"1","platforms":{"l":{"url":"u","size":1,"signature":"s","url":"v"}}})",
         "duplicate field `url`"},
        {R"({"version":"1","platforms":{"l":{"url":"u","size":1,"signature":"s","sha":"a","sha":"b"}}})",
         "duplicate field `sha`"},
        {R"({"version":"1","channel":"a","channel":"b","platforms":{}})", "duplicate field `channel`"},
        {R"({"version":3,"platforms":{}})", "invalid type: integer `3`, expected a string"},
        {R"({"version":"1","notes":5,"platforms":{}})", "invalid type: integer `5`"},
        {R"({"version":"1","platforms":[]})", "expected a map"},
        {R"({"version":"1","platforms":{"linux-x86_64":null}})", "expected struct NativePackage"},
        {R"({"version":"1","platforms":{"linux-x86_64":{"size":1,"signature":"s"}}})", "missing field `url`"},
        {R"({"version":"1","platforms":{"l":{"url":"u","size":-1,"signature":"s"}}})", "expected u64"},
        {R"({"version":"1","platforms":{"l":{"url":"u","size":1.5,"signature":"s"}}})", "expected u64"},
        {R"({"version":"1","platforms":{"l":{"url":"u","size":"10","signature":"s"}}})", "expected u64"},
        {R"({"version":"1","platforms":{"l":{"url":"u","size":18446744073709551616,"signature":"s"}}})", ""},
        {R"({"version":"1","platforms":{"l":{"url":"u","size":1}}})", "missing field `signature`"},
        {R"({"version":"","platforms":{}})", "empty version"},
        {R"({"version":"1","platforms":{"l":{"url":"","size":1,"signature":"s"}}})", "empty package address for l"},
        {R"({"version":"1","platforms":{"l":{"url":"u","size":0,"signature":"s"}}})", "zero package size for l"},
        {"{\"version\":\"\xff\",\"platforms\":{}}", ""},
    };
    for (const auto& c : cases) {
        const auto feed = parse_native_feed(c.text);
        ASSERT_FALSE(feed.has_value()) << c.text;
        // An empty expected part is found in every string, so for those rows this line proves
        // nothing.
        EXPECT_THAT(feed.error(), HasSubstr(c.message)) << c.text;
        // Makes up for the rows without an expected part: even there the parser has to say
        // something.
        EXPECT_FALSE(feed.error().empty()) << c.text;
    }
}

}  // namespace
}  // namespace update
