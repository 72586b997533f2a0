/*
 * Checks encoding and strict decoding of standard Base64. Known pairs and round trips cover valid
 * input, and an exhaustive run over padded final groups shows that each accepted text is the one
 * the encoder would write. A table of malformed texts then pins the exact error message for each
 * kind of fault.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using base::base64::decode;
using base::base64::encode;

// In order of value, so the position of a character is the six bits it stands for: A is 0, + is 62
// and / is 63.
constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
    // The last pair reaches the two symbols that are not alphanumeric: FB FF splits into 111110,
    // 111111 and 1111 padded to 111100, that is 62, 63 and 60, written as +/8 and one padding
    // sign.
    const std::pair<std::string_view, std::string_view> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xFB\xFF", "+/8="},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(encode(plain), encoded);
        EXPECT_EQ(decode(encoded), std::string(plain)) << encoded;
    }
}

TEST(Base64, RoundTripsEveryByteValue) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) {
        bytes.push_back(static_cast<char>(i));
    }
    for (std::size_t length = 0; length <= bytes.size(); length += 85) {  // 0, 85, 170, 255: each tail size
        const std::string_view part = std::string_view(bytes).substr(0, length);
        EXPECT_EQ(decode(encode(part)), std::string(part));
    }
}

// Strictness means one accepted text per byte string: a final group is accepted exactly when
// it is what the encoder would write for the bytes it decodes to.
TEST(Base64, AcceptsOnlyTheCanonicalFinalGroup) {
    int accepted_one_byte = 0;
    int accepted_two_bytes = 0;
    for (const char a : alphabet) {
        for (const char b : alphabet) {
            const std::string text = std::string{a, b} + "==";
            if (const auto bytes = decode(text)) {
                EXPECT_EQ(encode(*bytes), text);
                ++accepted_one_byte;
            }
            for (const char c : alphabet) {
                const std::string longer = std::string{a, b, c} + "=";
                if (const auto more = decode(longer)) {
                    EXPECT_EQ(encode(*more), longer);
                    ++accepted_two_bytes;
                }
            }
        }
    }
    // One byte fills 8 of 12 bits, so the second character must end in four zero bits: 64 * 4 =
    // 256 texts. Two bytes fill 16 of 18, so the third must end in two: 64 * 64 * 16 = 65536.
    EXPECT_EQ(accepted_one_byte, 256);
    EXPECT_EQ(accepted_two_bytes, 65536);
}

struct Fault {
    std::string text;
    std::string error;
};

void PrintTo(const Fault& c, std::ostream* os) { *os << "\"" << c.text << "\""; }

class Base64Faults : public testing::TestWithParam<Fault> {};

TEST_P(Base64Faults, AreRefusedWithTheDecodersDescription) {
    const auto decoded = decode(GetParam().text);
    ASSERT_FALSE(decoded.has_value()) << GetParam().text;
    EXPECT_EQ(decoded.error(), GetParam().error);
}

// Symbols are reported as unsigned decimal byte values and offsets count from 0. In "Zh==" the h
// has the value 33, binary 100001, and its last four bits are not zero; g, with 100000, would
// pass. A single left-over character holds only six bits, less than a byte, so that is a length
// error and not a padding error.
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64Faults,
    testing::Values(
        // Characters outside the alphabet, white space included.
        Fault{"Zm9v YmFy", "Invalid symbol 32, offset 4."},
        Fault{" Zm9v", "Invalid symbol 32, offset 0."},
        Fault{"Zm9vYg==\n", "Invalid symbol 10, offset 8."},
        Fault{"Zm-v", "Invalid symbol 45, offset 2."},
        Fault{"Zm9v_w==", "Invalid symbol 95, offset 4."},
        Fault{std::string("Zm9\xFF"), "Invalid symbol 255, offset 3."},
        Fault{std::string("Zm\0v", 4), "Invalid symbol 0, offset 2."},
        // Length.
        Fault{"Z", "Invalid input length."},
        Fault{"Zm9vY", "Invalid input length."},
        // Padding missing or short.
        Fault{"Zg", "Invalid padding"},
        Fault{"Zg=", "Invalid padding"},
        Fault{"Zm9vYmE", "Invalid padding"},
        // Padding misplaced or too long.
        Fault{"Zg==Zg==", "Invalid symbol 61, offset 2."},
        Fault{"Zg===", "Invalid symbol 61, offset 2."},
        Fault{"Z===", "Invalid symbol 61, offset 1."},
        Fault{"====", "Invalid symbol 61, offset 0."},
        Fault{"Zg=a", "Invalid symbol 61, offset 2."},
        Fault{"Zm9vYmFy=", "Invalid symbol 61, offset 8."},
        // Set bits the output has no room for.
        Fault{"Zh==", "Invalid last symbol 104, offset 1."},
        Fault{"Zm9=", "Invalid last symbol 57, offset 2."},
        Fault{"Zm9vZm9=", "Invalid last symbol 57, offset 6."}));

}  // namespace
