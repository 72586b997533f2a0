/*
 * Converts between bytes and base64 text through 24-bit groups, with one alphabet string driving
 * both directions: encoding indexes it, and decoding uses a reverse table built from it at compile
 * time. Encoding fills a presized string. Decoding runs whole groups through a fast loop, then
 * hands the last group to a stricter pass that alone accepts padding, and stops at the first
 * error.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace base::base64 {
namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char pad = '=';
constexpr std::int8_t not_a_symbol = -1;

constexpr std::array<std::int8_t, 256> make_decode_table() {
    std::array<std::int8_t, 256> table{};
    // Zero is the value of 'A', so entries left zeroed would let every foreign byte decode as 'A'.
    table.fill(not_a_symbol);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}

constexpr std::array<std::int8_t, 256> decode_table = make_decode_table();

int symbol_value(unsigned char c) {
    return decode_table[c];
}

// An unsigned char is formatted as its number, so a newline is reported as 10.
std::unexpected<std::string> invalid_symbol(std::size_t offset, unsigned char c) {
    return fail(fmt::format("Invalid symbol {}, offset {}.", c, offset));
}

}  // namespace

std::string encode(std::string_view bytes) {
    // Written in place rather than appended: terminal output goes through here in bulk.
    std::string out((bytes.size() + 2) / 3 * 4, pad);
    char* to = out.data();
    const auto at = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3, to += 4) {
        const std::uint32_t group = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        to[0] = alphabet[group >> 18 & 0x3F];
        to[1] = alphabet[group >> 12 & 0x3F];
        to[2] = alphabet[group >> 6 & 0x3F];
        to[3] = alphabet[group & 0x3F];
    }
    const std::size_t left = bytes.size() - i;
    if (left > 0) {
        // Missing bytes count as zero bits, and positions not written keep the prefilled padding:
        // "A" gives "QQ==".
        const std::uint32_t group = at(i) << 16 | (left == 2 ? at(i + 1) << 8 : 0);
        to[0] = alphabet[group >> 18 & 0x3F];
        to[1] = alphabet[group >> 12 & 0x3F];
        if (left == 2) {
            to[2] = alphabet[group >> 6 & 0x3F];
        }
    }
    return out;
}

Result<std::string> decode(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    const std::size_t rem = n % 4;

    // A lone trailing character is most often a stray newline: name it rather than the length.
    if (rem == 1 && s[n - 1] != pad && symbol_value(s[n - 1]) < 0) {
        return invalid_symbol(n - 1, s[n - 1]);
    }

    // Whole groups before the last one, which is the only place padding may appear.
    const std::size_t body_end = rem != 0 ? n - rem : (n >= 4 ? n - 4 : 0);
    std::string out;
    out.reserve(n / 4 * 3);
    for (std::size_t i = 0; i < body_end; i += 4) {
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const int value = symbol_value(s[i + k]);
            if (value < 0) {
                return invalid_symbol(i + k, s[i + k]);
            }
            group = group << 6 | static_cast<std::uint32_t>(value);
        }
        out.push_back(static_cast<char>(group >> 16));
        out.push_back(static_cast<char>(group >> 8 & 0xFF));
        out.push_back(static_cast<char>(group & 0xFF));
    }

    // The last group: up to four characters, symbols first, then padding.
    std::uint32_t group = 0;
    std::size_t symbols = 0;
    std::size_t paddings = 0;
    std::size_t first_padding = 0;
    unsigned char last_symbol = 0;
    for (std::size_t i = body_end; i < n; ++i) {
        const unsigned char c = s[i];
        if (c == pad) {
            // Padding can only follow at least two symbols of the group.
            if (i - body_end < 2) {
                return invalid_symbol(i, c);
            }
            if (paddings == 0) {
                first_padding = i;
            }
            ++paddings;
            continue;
        }
        // A symbol after padding puts the blame on the padding: "QQ=A" reports offset 2.
        if (paddings > 0) {
            return invalid_symbol(first_padding, pad);
        }
        const int value = symbol_value(c);
        if (value < 0) {
            return invalid_symbol(i, c);
        }
        // Symbols are packed from the top of the 24 bits, at shifts 18, 12, 6 and 0, so a short
        // group's bytes sit where a full group's would.
        group |= static_cast<std::uint32_t>(value) << (18 - 6 * symbols);
        ++symbols;
        last_symbol = c;
    }
    // Empty text passes this and the later checks and decodes to an empty string.
    if (n != 0 && symbols < 2) {
        return fail("Invalid input length.");
    }
    // Unpadded text such as "QUI" ends here, with three symbols and no padding.
    if ((symbols + paddings) % 4 != 0) {
        return fail("Invalid padding");
    }
    // Two, three or four symbols carry one, two or three whole bytes.
    const std::size_t tail_bytes = symbols * 6 / 8;
    // Masks the bits below those bytes: "QR==" packs to 0x411000, and the mask 0xFFFF finds 0x1000
    // set, so it is refused, while "QQ==" gives 0x410000 and passes.
    const std::uint32_t unused_bits = tail_bytes == 3 ? 0 : (0xFFFFFFu >> (8 * tail_bytes));
    if ((group & unused_bits) != 0) {
        return fail(fmt::format("Invalid last symbol {}, offset {}.", last_symbol, body_end + symbols - 1));
    }
    for (std::size_t k = 0; k < tail_bytes; ++k) {
        out.push_back(static_cast<char>(group >> (16 - 8 * k) & 0xFF));
    }
    return out;
}

}  // namespace base::base64
