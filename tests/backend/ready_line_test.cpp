/*
 * Checks which output lines of the sidecar count as a record, which of those are ready lines, and
 * which endpoint is published. The tests that read a record go through read_line(), which trims
 * the raw line before parsing it, so stray white space and the carriage return are covered along
 * with the JSON.
 */
#include "backend/ready_line.h"

#include <gtest/gtest.h>

namespace {

using backend::read_ready_line;
using backend::trim_output_line;

std::optional<backend::DesktopBackendReadyLine> read_line(std::string_view raw) {
    return read_ready_line(trim_output_line(raw));
}

TEST(ReadyLine, PublishesTheWebSocketEndpointInPreferenceToThePlainOne) {
    const auto both = read_line(R"({"type":"ready","endpoint":"http://127.0.0.1:1","wsEndpoint":"ws://127.0.0.1:2"})");
    ASSERT_TRUE(both);
    EXPECT_EQ(both->published_endpoint(), "ws://127.0.0.1:2");

    // An endpoint given as null counts as absent here, unlike a null coreReady, which spoils the
    // record.
    for (const char* line : {R"({"type":"ready","endpoint":"http://127.0.0.1:1"})",
                             R"({"type":"ready","endpoint":"http://127.0.0.1:1","wsEndpoint":null})"}) {
        const auto plain = read_line(line);
        ASSERT_TRUE(plain) << line;
        EXPECT_EQ(plain->published_endpoint(), "http://127.0.0.1:1") << line;
    }
}

TEST(ReadyLine, ReadsEveryFieldOfAFullLine) {
    const auto line = read_line(
        "  {\"type\":\"ready\",\"pid\":18446744073709551615,\"mode\":\"desktop\",\"build\":\"b-7\","
        "\"coreReady\":true,\"extra\":{\"nested\":[1,{\"deep\":null}]}}\r");
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->is_ready());
    // This is the largest unsigned 64-bit value; one more is rejected in WhatIsNotARecord.
    EXPECT_EQ(line->pid, 18446744073709551615ULL);
    EXPECT_EQ(line->mode, "desktop");
    EXPECT_EQ(line->build, "b-7");
    EXPECT_TRUE(line->core_ready);
}

TEST(ReadyLine, OnlyTypeMakesAReadyLineWithNothingElse) {
    const auto line = read_line(R"({"type":"ready"})");
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->is_ready());
    EXPECT_FALSE(line->core_ready);
    EXPECT_FALSE(line->build);
    EXPECT_FALSE(line->published_endpoint());
}

TEST(ReadyLine, ATypeOtherThanExactlyReadyIsARecordButNotAReadyLine) {
    const auto line = read_line(R"({"type":"Ready","coreReady":true})");
    ASSERT_TRUE(line);
    EXPECT_FALSE(line->is_ready());
}

TEST(ReadyLine, WhatIsNotARecord) {
    // Besides broken JSON, these cover a repeated known key, no type at all, values of the wrong
    // kind, and text after a complete object. A number for pid must be a plain non-negative
    // integer: 1e3 is refused although it equals 1000.
    const char* const cases[] = {
        R"({"type":"ready","coreReady":null})",
        R"({"type":"ready","type":"ready"})",
        R"({"type":"ready","build":"a","build":"b"})",
        R"({"coreReady":true})",
        R"({"type":"ready","pid":-1})",
        R"({"type":"ready","pid":1.5})",
        R"({"type":"ready","pid":1e3})",
        R"({"type":"ready","pid":18446744073709551616})",
        R"({"type":"ready","endpoint":5})",
        R"({"type":"ready","build":true})",
        R"({"type":"ready","coreReady":"true"})",
        R"({"type":5})",
        R"(["ready"])",
        R"("ready")",
        "null",
        "42",
        R"({"type":"ready"} {"type":"ready"})",
        R"({"type":"ready"}x)",
        "starting the core...",
        "{",
    };
    for (const char* line : cases) {
        EXPECT_FALSE(read_line(line)) << line;
    }
}

TEST(ReadyLine, TrimsUnicodeWhiteSpaceAndLeavesBlankLinesEmpty) {
    EXPECT_EQ(trim_output_line("   \t\r"), "");
    // The bytes C2 A0 are a no-break space in UTF-8, and E3 80 80 below are an ideographic space;
    // trimming ASCII white space alone would leave both.
    EXPECT_EQ(trim_output_line("\xC2\xA0{\"type\":\"ready\"}\r"), "{\"type\":\"ready\"}");
    EXPECT_TRUE(read_line("\xE3\x80\x80{\"type\":\"ready\"}  "));
}

}  // namespace
