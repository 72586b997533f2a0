/*
 * Checks how a content type is chosen from a path and the first bytes of its content. A known
 * extension decides alone; otherwise the bytes are examined, with plain text and then a generic
 * binary type as the last resorts. One parameterised test runs over two lists of cases, one for
 * each way of deciding.
 */
#include "shell/content_type.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

// The `s` suffix keeps the embedded zero bytes; a string built from a plain literal would stop at
// the first one.
const std::string kPng = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s;
const std::string kJpeg = "\xFF\xD8\xFF\xE0\0\x10JFIF"s;
const std::string kWebp = "RIFF\x1a\0\0\0WEBPVP8L"s;

struct ContentTypeCase {
    std::string path;
    std::string bytes;
    std::string type;
};

// gtest calls this to print a parameter. Only the path is written, because the bytes may be
// binary.
void PrintTo(const ContentTypeCase& c, std::ostream* os) { *os << c.path; }

class ContentType : public ::testing::TestWithParam<ContentTypeCase> {};

TEST_P(ContentType, IsDetected) {
    const ContentTypeCase& c = GetParam();
    EXPECT_EQ(shell::content_type_for(c.path, c.bytes), c.type) << c.path;
}

// The bytes are empty in all but the last case, so the extension must be enough. Case is ignored,
// as in `app.CSS`, and only the final extension counts, so `chunk.js.map` is JSON and not a
// script.
INSTANTIATE_TEST_SUITE_P(
    ByExtension, ContentType,
    ::testing::Values(
        ContentTypeCase{"index.html", "", "text/html; charset=utf-8"},
        ContentTypeCase{"_next/static/chunks/a1b2.js", "", "text/javascript; charset=utf-8"},
        ContentTypeCase{"m.mjs", "", "text/javascript; charset=utf-8"},
        ContentTypeCase{"_next/static/media/worker.ts", "", "text/javascript; charset=utf-8"},
        ContentTypeCase{"app.CSS", "", "text/css; charset=utf-8"},
        ContentTypeCase{"licenses/notices.json", "", "application/json"},
        ContentTypeCase{"chunk.js.map", "", "application/json"},
        ContentTypeCase{"index.txt", "", "text/plain; charset=utf-8"},
        ContentTypeCase{"brand/kestrova-mark.svg", "", "image/svg+xml"},
        ContentTypeCase{"icon.png", "", "image/png"}, ContentTypeCase{"a.jpg", "", "image/jpeg"},
        ContentTypeCase{"a.JPEG", "", "image/jpeg"}, ContentTypeCase{"a.gif", "", "image/gif"},
        ContentTypeCase{"avatars/mom/spritesheet.webp", "", "image/webp"},
        ContentTypeCase{"favicon.ico", "", "image/x-icon"},
        ContentTypeCase{"f.woff", "", "font/woff"},
        ContentTypeCase{"_next/static/media/f.woff2", "", "font/woff2"},
        ContentTypeCase{"f.ttf", "", "font/ttf"}, ContentTypeCase{"f.otf", "", "font/otf"},
        ContentTypeCase{"m.wasm", "", "application/wasm"},
        // A known extension wins over what the bytes look like.
        ContentTypeCase{"looks-like.css", kPng, "text/css; charset=utf-8"}));

// Opening like JSON is not enough: `[not json` does not parse and falls back to text. A byte order
// mark and leading whitespace are skipped before looking for HTML, and tags match in either case.
// Text has to be valid UTF-8 without zero bytes, so a lone 0xE9 or an embedded nul gives the
// binary type, as does empty content.
INSTANTIATE_TEST_SUITE_P(
    BySniffing, ContentType,
    ::testing::Values(
        ContentTypeCase{"api/marketplace/catalog", R"({"plugins": []})", "application/json"},
        ContentTypeCase{"data", " [1, 2]\n", "application/json"},
        ContentTypeCase{"data", "[not json", "text/plain; charset=utf-8"},
        ContentTypeCase{"avatar-overlay", "<!doctype html><title>x</title>",
                        "text/html; charset=utf-8"},
        ContentTypeCase{"page", "\xEF\xBB\xBF\n  <!DOCTYPE HTML>", "text/html; charset=utf-8"},
        ContentTypeCase{"page", "<HTML lang=en>", "text/html; charset=utf-8"},
        ContentTypeCase{"pic", kPng, "image/png"}, ContentTypeCase{"pic", kJpeg, "image/jpeg"},
        ContentTypeCase{"pic", "GIF87a\x01\0"s, "image/gif"},
        ContentTypeCase{"pic", "GIF89a\x01\0"s, "image/gif"},
        ContentTypeCase{"pic", kWebp, "image/webp"},
        ContentTypeCase{"readme", "caf\xC3\xA9\tok\r\n", "text/plain; charset=utf-8"},
        ContentTypeCase{"blob", "caf\xE9", "application/octet-stream"},
        ContentTypeCase{"blob", "text\0with nul"s, "application/octet-stream"},
        ContentTypeCase{"blob", "", "application/octet-stream"},
        // Unknown, empty and leading-dot "extensions" sniff as well; only the last segment counts.
        ContentTypeCase{"archive.unknownext", "<!doctype html>", "text/html; charset=utf-8"},
        ContentTypeCase{"name.", "plain", "text/plain; charset=utf-8"},
        ContentTypeCase{".hidden", kPng, "image/png"},
        ContentTypeCase{"release.v2/notes", "plain", "text/plain; charset=utf-8"}));

}  // namespace
