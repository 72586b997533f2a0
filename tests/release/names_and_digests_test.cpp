// The small shared rules: safe member names, base64 text and SHA-256 digests.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "release/base64_text.h"
#include "release/member_names.h"
#include "release/sha256.h"
#include "support/temp_dir.h"

namespace release {
namespace {

// A path is judged by its pieces between slashes. A "." piece passes anywhere but in first place,
// so ui/./a is safe and ./ui/a is not, while a piece that is exactly ".." is refused at the start,
// in the middle and at the end; ..a and b.. are ordinary names. Empty pieces, a leading or
// trailing slash, colons, backslashes and zero bytes are refused as well.
TEST(SafeRelativePath, Rule) {
    const struct {
        std::string path;
        bool safe;
    } cases[] = {
        {"ui/index.html", true},
        {"bin/x", true},
        {"ui/./a", true},
        {"a/.", true},
        {"..a/b..", true},
        {".env", true},
        {"", false},
        {"/etc/x", false},
        {"../x", false},
        {"ui/../x", false},
        {"ui/..", false},
        {"./ui/a", false},
        {".", false},
        {"ui//a", false},
        {"ui/a/", false},
        {"c:x", false},
        {"ui\\a", false},
        {std::string("ui/a\0b", 6), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_safe_relative_path(c.path), c.safe) << c.path;
    }
}

TEST(Base64Text, TrimsDecodesAndRequiresUtf8) {
    // Outer white space is trimmed before decoding, but an inner blank is an error. Offsets count
    // from 0 and symbols are given as byte values: 36 is the dollar sign, the fourth character. In
    // aGVsbG9= the 9 stands for 61, binary 111101, whose last two bits fall outside the final byte
    // and must be zero; 8 stands for 60 and passes.
    const struct {
        std::string input;
        std::string expected;  // decoded text, or the error
        bool ok;
    } cases[] = {
        {"aGVsbG8=", "hello", true},
        {" \n\taGVsbG8=\r\n ", "hello", true},
        {"", "", true},
        {"aGVs bG8=", "invalid base64: Invalid symbol 32, offset 4.", false},
        {"aGVsbG8", "invalid base64: Invalid padding", false},
        {"aGVsbG9=", "invalid base64: Invalid last symbol 57, offset 6.", false},
        {"aGV$bG8=", "invalid base64: Invalid symbol 36, offset 3.", false},
        {base::base64::encode("\xFF\xFE"), "invalid utf-8", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto decoded = decode_b64_text(c.input);
        ASSERT_EQ(decoded.has_value(), c.ok);
        EXPECT_EQ(c.ok ? *decoded : decoded.error(), c.expected);
    }
}

// ---- Digests of files ----

TEST(Sha256, KnownVectorsAndStreaming) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    Sha256 hasher;
    hasher.update("a", 1);
    // Split over two calls, the digest must be that of the joined text.
    hasher.update("bc");
    EXPECT_EQ(hasher.hex_digest(), sha256_hex("abc"));
    // Taking the digest starts afresh.
    hasher.update("abc");
    EXPECT_EQ(hasher.hex_digest(), sha256_hex("abc"));
}

TEST(Sha256, FilesOfEverySizeAroundTheReadBuffer) {
    support::TempDir dir;
    // Sizes of 0 and 1, then just below, at and just above 65536, and three times that with 17
    // bytes over, so a mistake in handling a full or partly filled read would change a digest.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536},
                                   std::size_t{65537}, std::size_t{3 * 65536 + 17}}) {
        std::string content(size, '\0');
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 31 + 7);
        const auto path = dir.write("f" + std::to_string(size), content);
        const auto digest = sha256_file(path);
        ASSERT_TRUE(digest.has_value()) << digest.error();
        EXPECT_EQ(*digest, sha256_hex(content)) << size;
    }
}

TEST(Sha256, FileErrors) {
    support::TempDir dir;
    const auto missing = dir / "nope" / "sidecar";
    const auto absent = sha256_file(missing);
    ASSERT_FALSE(absent.has_value());
    EXPECT_EQ(absent.error(), missing.string() + ": No such file or directory (os error 2)");

    // A folder opens but cannot be read: the read error stands alone, without the path.
    const auto folder = sha256_file(dir.path());
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error(), "Is a directory (os error 21)");

    // A named pipe with no writer reads as empty instead of blocking the caller.
    const auto pipe = dir / "pipe";
    // Opening a pipe for reading normally waits for a writer, and none ever comes here, so a plain
    // blocking open would hang the test.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const auto piped = sha256_file(pipe);
    ASSERT_TRUE(piped.has_value()) << piped.error();
    EXPECT_EQ(*piped, sha256_hex(""));
}

}  // namespace
}  // namespace release
