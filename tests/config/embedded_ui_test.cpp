/*
 * Tests the table that holds the user interface files as compressed streams, from building it to
 * serving decoded bytes. BuiltUiTable::build turns a list of files into a hash table, table()
 * gives the view that lookups work on, and EmbeddedUi wraps such a view, decoding a stream when
 * its key is asked for. The tests take these layers in turn and finish with the table compiled
 * into the program. Damaged streams are accepted when a table is built and only come to light on
 * decoding, where they read as a missing file.
 */
#include "config/embedded_ui.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/ui_table.h"
#include "config/ui_table_builder.h"
#include "config/ui_table_decode.h"
#include "config/ui_table_hash.h"
#include "support/ui_table_fixture.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Keys shaped like a web export's: pages, hashed chunk names, nested folders.
std::vector<std::string> export_like_keys(std::size_t count) {
    std::vector<std::string> keys;
    // The fixed seed, with a generator whose output the C++ standard lays down, makes the same
    // keys in every run, so a failing size can be reproduced.
    std::mt19937_64 random(42);
    for (std::size_t i = 0; i < count; ++i) {
        switch (i % 4) {
            case 0:
                keys.push_back("/_next/static/chunks/" + std::to_string(random()) + ".js");
                break;
            case 1:
                keys.push_back("/brand/mcp/mark-" + std::to_string(i) + ".svg");
                break;
            case 2:
                keys.push_back("/p" + std::to_string(i));
                break;
            default:
                keys.push_back("/dev/page-" + std::to_string(i) + "/index.html");
                break;
        }
    }
    return keys;
}

// Bytes that do not compress, so that a file spans several 4 KiB steps of input and output.
std::string incompressible(std::size_t size) {
    // Seeded with a constant for the same reason as the keys: a stream that fails to decode fails
    // again in the next run.
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random() & 0xff);
    }
    return bytes;
}

class PerfectHashSizes : public ::testing::TestWithParam<std::size_t> {};

TEST_P(PerfectHashSizes, GivesEveryKeyItsOwnSlotAndFindsEachOnce) {
    const std::vector<std::string> keys = export_like_keys(GetParam());
    std::vector<config::UiTableFile> files;
    for (const std::string& key : keys) {
        files.push_back(support::ui_stream(key, "stream of " + key));
    }
    auto built = config::BuiltUiTable::build(std::move(files));
    ASSERT_TRUE(built) << built.error();
    const config::UiTable table = built->table();

    // Collects the addresses of the entries found. Two keys sharing a slot would add the same
    // address twice and leave the set smaller than the key list.
    std::set<const config::UiTableEntry*> found;
    for (const std::string& key : keys) {
        const config::UiTableEntry* entry = table.find(key);
        ASSERT_NE(entry, nullptr) << key;
        EXPECT_EQ(entry->key, key);
        // The table hands out the stored stream as it is. These streams are plain text, which
        // works because nothing here decodes them.
        EXPECT_EQ(table.stream(*entry), "stream of " + key);
        found.insert(entry);
    }
    EXPECT_EQ(found.size(), keys.size());

    // Near misses of the generated keys, such as "/P2" and "/p2/" beside "/p2". Hashing sends an
    // unknown key to some slot as well, so find() has to compare the stored key before it answers.
    for (const char* absent : {"/", "/index.htm", "/P2", "/p2/", "/_next/static/chunks/"}) {
        if (std::ranges::find(keys, absent) == keys.end()) {
            EXPECT_EQ(table.find(absent), nullptr) << absent;
        }
    }
}

// Size 0 checks that an empty table can be built and answers a lookup with null. 1164 gives 291
// keys of each of the four shapes.
INSTANTIATE_TEST_SUITE_P(TableSizes, PerfectHashSizes, ::testing::Values(0, 1, 2, 7, 64, 1164));

// Of two equal keys only one could be reached. A key without the leading slash could not be
// reached through EmbeddedUi::get, which treats "index.html" as "/index.html".
TEST(UiTableBuilder, RefusesKeysThatCouldNeverBeFound) {
    struct Case {
        std::vector<std::string> keys;
        std::string message;
    };
    const Case cases[] = {
        {{"/a.js", "/index.html", "/a.js"}, "the key \"/a.js\" appears more than once"},
        {{"/index.html", "index.html"}, "the key \"index.html\" does not begin with \"/\""},
    };
    for (const Case& c : cases) {
        std::vector<config::UiTableFile> files;
        for (const std::string& key : c.keys) {
            files.push_back(support::ui_file(key, "x"));
        }
        const auto built = config::BuiltUiTable::build(std::move(files));
        ASSERT_FALSE(built);
        EXPECT_EQ(built.error(), c.message);
    }
}

TEST(UiTableBuilder, SurvivesBeingMovedWithShortKeys) {
    // Short keys live inside the string objects; the view must still point at them after a move.
    auto built =
        config::BuiltUiTable::build({support::ui_file("/a", "A"), support::ui_file("/b", "B")});
    ASSERT_TRUE(built);
    config::BuiltUiTable moved = std::move(*built);
    const config::EmbeddedUi ui(moved.table());
    EXPECT_EQ(ui.get("/a"), "A");
    EXPECT_EQ(ui.get("/b"), "B");
}

TEST(UiStreamDecoding, DecodesWholeStreamsAndRefusesDamagedOnes) {
    // Five full steps and a partial one; with 4 KiB steps that is 20603 bytes.
    const std::string big = incompressible(5 * config::kUiDecodeStep + 123);
    const std::string big_stream = support::brotli_compress(big);
    const std::string text_stream = support::brotli_compress("<!doctype html><title>x</title>");
    struct Case {
        const char* name;
        std::string stream;
        std::uint64_t hint;
        std::optional<std::string> expected;
    };
    // The hint may help to size the output but must not change the result: 10 is far too small,
    // and 1 << 40 is a tebibyte, which cannot simply be reserved. An empty file differs from an
    // empty stream: compressing nothing still yields a valid stream that decodes to "", while zero
    // bytes are no stream. Anything after the end of the first stream is an error, even another
    // valid stream.
    const Case cases[] = {
        {"several steps in and out", big_stream, big.size(), big},
        {"no size hint", big_stream, 0, big},
        {"hint far too small", big_stream, 10, big},
        {"hint absurdly large", big_stream, std::uint64_t{1} << 40, big},
        {"empty file", support::brotli_compress(""), 0, std::string()},
        {"truncated by one byte", support::truncated(big_stream, 1), big.size(), std::nullopt},
        {"truncated at a step boundary", big_stream.substr(0, config::kUiDecodeStep), big.size(),
         std::nullopt},
        {"empty stream", "", 0, std::nullopt},
        {"not brotli", "this is not a brotli stream at all", 0, std::nullopt},
        {"stray bytes after the end", text_stream + "x", 0, std::nullopt},
        {"second stream after the end", text_stream + text_stream, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = config::decode_ui_stream(c.stream, c.hint);
        ASSERT_EQ(decoded.has_value(), c.expected.has_value());
        if (decoded) {
            // Compared inside EXPECT_TRUE, since EXPECT_EQ would print thousands of binary bytes
            // on a mismatch.
            EXPECT_TRUE(*decoded == *c.expected) << "decoded bytes differ";
        }
    }
}

TEST(UiStreamDecoding, CorruptionInsideTheStreamIsAMiss) {
    const std::string text(20000, 'a');
    std::string stream = support::brotli_compress(text + incompressible(3000));
    // Flip bits throughout the body; every damaged variant must be refused or decode to
    // something, never crash. At least the heavily damaged ones are refused.
    std::size_t refused = 0;
    // Damages one byte at a time, every seventh, always from a fresh copy. XOR with a non-zero
    // value is sure to change the byte. Brotli carries no checksum, so a changed literal can
    // decode to different text without an error, which is why only some refusals are demanded.
    for (std::size_t at = 0; at < stream.size(); at += 7) {
        std::string damaged = stream;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x5a);
        if (!config::decode_ui_stream(damaged, 0)) {
            ++refused;
        }
    }
    EXPECT_GT(refused, 0U);
}

// Holds three good files and two bad ones: a stream that is not brotli and one that lacks its last
// 9 bytes. ui_file compresses its content, while ui_stream stores the bytes as given.
class EmbeddedUiProvider : public ::testing::Test {
protected:
    std::shared_ptr<const config::EmbeddedUi> ui = support::in_memory_ui({
        support::ui_file("/index.html", "<!doctype html><title>Kestrova</title>"),
        support::ui_file("/Notes.txt", "notes"),
        support::ui_file("/_next/static/chunks/big.js", big),
        support::ui_stream("/corrupt.js", "garbage"),
        support::ui_stream("/truncated.js", support::truncated(support::brotli_compress(big), 9)),
    });
    // Static, so it is ready before a test object is constructed, although the initialiser of ui
    // above it already uses it.
    static inline const std::string big = incompressible(3 * config::kUiDecodeStep);
};

TEST_F(EmbeddedUiProvider, GetsDecodedBytesWithOrWithoutTheLeadingSlash) {
    EXPECT_EQ(ui->get("/index.html"), "<!doctype html><title>Kestrova</title>");
    EXPECT_EQ(ui->get("index.html"), ui->get("/index.html"));
    EXPECT_EQ(ui->get("/_next/static/chunks/big.js"), big);
}

TEST_F(EmbeddedUiProvider, MissesAbsentKeysCaseVariantsAndDamagedStreams) {
    // "//index.html" misses because extra slashes are not folded, and "" is no shorthand for the
    // index page.
    for (const char* key : {"/notes.txt", "/NOTES.TXT", "/index.html/", "//index.html", "/", "",
                            "/corrupt.js", "/truncated.js"}) {
        EXPECT_EQ(ui->get(key), std::nullopt) << key;
    }
}

TEST_F(EmbeddedUiProvider, IteratesEveryEntryWithItsStoredStream) {
    std::map<std::string, std::string> seen;
    // Iterating passes on the stored streams without decoding them, so the two damaged entries are
    // visited as well. The map keeps copies, and emplace reports false for a key seen before.
    ui->iterate([&](std::string_view key, std::string_view stored) {
        EXPECT_TRUE(seen.emplace(key, stored).second) << "visited twice: " << key;
    });
    ASSERT_EQ(seen.size(), 5U);
    EXPECT_EQ(seen.at("/corrupt.js"), "garbage");
    EXPECT_EQ(config::decode_ui_stream(seen.at("/Notes.txt"), 0), "notes");
    EXPECT_TRUE(ui->csp_hashes("/index.html").empty());
}

TEST_F(EmbeddedUiProvider, ServesConcurrentRequestsEachIntoItsOwnBuffer) {
    std::vector<std::jthread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                if (ui->get("/_next/static/chunks/big.js") != big || ui->get("/corrupt.js")) {
                    ++wrong;
                }
            }
        });
    }
    // Destroying a jthread joins it, so the count is final when it is read below. Leaving this to
    // the end of the scope would not do: wrong is declared after threads and would be destroyed
    // first, while threads might still be using it.
    threads.clear();
    EXPECT_EQ(wrong, 0);
}

TEST(CompiledUiTable, HoldsTheFilesOtherPartsOfTheProgramNameAndDecodesThem) {
    // Without an argument, EmbeddedUi serves the table compiled into the program.
    const config::EmbeddedUi ui;
    const auto index = ui.get("/index.html");
    ASSERT_TRUE(index);
    EXPECT_THAT(*index, HasSubstr("<title>Kestrova</title>"));
    EXPECT_THAT(*index, HasSubstr("/_next/static/chunks/"));

    const auto overlay = ui.get("avatar-overlay.html");
    ASSERT_TRUE(overlay);
    EXPECT_THAT(*overlay, StartsWith("<!doctype html>"));

    const auto sprite = ui.get("/avatars/mom/spritesheet.webp");
    ASSERT_TRUE(sprite);
    // A WebP file starts with "RIFF", then four bytes of size, then "WEBP" at offset 8.
    EXPECT_EQ(sprite->substr(0, 4), "RIFF");
    EXPECT_EQ(sprite->substr(8, 4), "WEBP");

    std::size_t entries = 0;
    ui.iterate([&](std::string_view key, std::string_view) {
        ++entries;
        EXPECT_THAT(std::string(key), StartsWith("/"));
        EXPECT_TRUE(ui.get(key)) << "does not decode: " << key;
    });
    EXPECT_EQ(entries, ui.size());
    EXPECT_TRUE(ui.get("/404.html"));
}

}  // namespace
