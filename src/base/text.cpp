#include "base/text.h"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace base::text {
namespace {

using Byte = unsigned char;

const Byte* bytes_of(std::string_view text) {
    return reinterpret_cast<const Byte*>(text.data());
}

// Index of the first byte at or after `i` that is not ASCII (or `n`). Eight bytes at a time,
// because most text this program handles is plain ASCII.
std::size_t skip_ascii(const Byte* s, std::size_t n, std::size_t i) {
    constexpr std::uint64_t high_bits = 0x8080808080808080ULL;
    while (i + 8 <= n) {
        std::uint64_t word = 0;
        std::memcpy(&word, s + i, sizeof word);
        if ((word & high_bits) != 0) {
            break;
        }
        i += 8;
    }
    while (i < n && s[i] < 0x80) {
        ++i;
    }
    return i;
}

struct Sequence {
    std::size_t length;  // bytes consumed: the whole character, or the maximal ill-formed subpart
    bool valid;
};

// Examines the sequence that starts at the non-ASCII byte s[i], following the well-formed
// byte sequences of the Unicode standard (its table 3-7). An ill-formed sequence reports
// the length of its maximal subpart, so that each subpart becomes exactly one U+FFFD.
Sequence examine(const Byte* s, std::size_t n, std::size_t i) {
    const Byte lead = s[i];
    std::size_t continuations = 0;
    Byte low = 0x80;   // range of the second byte, narrowed for the leads that would
    Byte high = 0xBF;  // otherwise allow overlongs, surrogates or values past U+10FFFF
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuations = 1;
    } else if (lead == 0xE0) {
        continuations = 2;
        low = 0xA0;
    } else if (lead == 0xED) {
        continuations = 2;
        high = 0x9F;
    } else if (lead >= 0xE1 && lead <= 0xEF) {
        continuations = 2;
    } else if (lead == 0xF0) {
        continuations = 3;
        low = 0x90;
    } else if (lead == 0xF4) {
        continuations = 3;
        high = 0x8F;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        continuations = 3;
    } else {
        return {1, false};
    }
    if (i + 1 >= n || s[i + 1] < low || s[i + 1] > high) {
        return {1, false};
    }
    for (std::size_t k = 2; k <= continuations; ++k) {
        if (i + k >= n || (s[i + k] & 0xC0) != 0x80) {
            return {k, false};
        }
    }
    return {continuations + 1, true};
}

// Position of the first ill-formed sequence, or `n` when the whole text is well-formed.
std::size_t first_invalid(const Byte* s, std::size_t n, std::size_t i) {
    while (true) {
        i = skip_ascii(s, n, i);
        if (i >= n) {
            return n;
        }
        const Sequence seq = examine(s, n, i);
        if (!seq.valid) {
            return i;
        }
        i += seq.length;
    }
}

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

bool is_ascii_white_space(Byte b) {
    return (b >= 0x09 && b <= 0x0D) || b == 0x20;
}

// U+0085 and U+00A0.
bool is_two_byte_white_space(Byte a, Byte b) {
    return a == 0xC2 && (b == 0x85 || b == 0xA0);
}

// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000. Not U+200B or U+FEFF,
// which lack the White_Space property.
bool is_three_byte_white_space(Byte a, Byte b, Byte c) {
    switch (a) {
        case 0xE1:
            return b == 0x9A && c == 0x80;
        case 0xE2:
            if (b == 0x80) {
                return (c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF;
            }
            return b == 0x81 && c == 0x9F;
        case 0xE3:
            return b == 0x80 && c == 0x80;
        default:
            return false;
    }
}

// Length of the white-space character that begins the text, or 0.
std::size_t leading_white_space(const Byte* s, std::size_t n) {
    if (n >= 1 && is_ascii_white_space(s[0])) {
        return 1;
    }
    if (n >= 2 && is_two_byte_white_space(s[0], s[1])) {
        return 2;
    }
    if (n >= 3 && is_three_byte_white_space(s[0], s[1], s[2])) {
        return 3;
    }
    return 0;
}

// Length of the white-space character that ends the text, or 0. Matching the encoded forms
// from the end is exact: their first bytes are lead bytes, never continuation bytes, so a match
// cannot be the tail of a longer character.
std::size_t trailing_white_space(const Byte* s, std::size_t n) {
    if (n >= 1 && is_ascii_white_space(s[n - 1])) {
        return 1;
    }
    if (n >= 2 && is_two_byte_white_space(s[n - 2], s[n - 1])) {
        return 2;
    }
    if (n >= 3 && is_three_byte_white_space(s[n - 3], s[n - 2], s[n - 1])) {
        return 3;
    }
    return 0;
}

}  // namespace

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

void append_utf8(std::string& out, std::uint32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

bool is_valid_utf8(std::string_view bytes) {
    return first_invalid(bytes_of(bytes), bytes.size(), 0) == bytes.size();
}

std::string from_utf8_lossy(std::string_view bytes) {
    const Byte* s = bytes_of(bytes);
    const std::size_t n = bytes.size();
    std::size_t bad = first_invalid(s, n, 0);
    if (bad == n) {
        return std::string(bytes);
    }
    std::string out;
    out.reserve(n + n / 2 + replacement_character.size());
    std::size_t copied = 0;  // start of the well-formed run not yet copied
    while (bad < n) {
        out.append(bytes.substr(copied, bad - copied));
        out.append(replacement_character);
        copied = bad + examine(s, n, bad).length;
        bad = first_invalid(s, n, copied);
    }
    out.append(bytes.substr(copied));
    return out;
}

std::string_view trim(std::string_view text) {
    while (const std::size_t k = leading_white_space(bytes_of(text), text.size())) {
        text.remove_prefix(k);
    }
    while (const std::size_t k = trailing_white_space(bytes_of(text), text.size())) {
        text.remove_suffix(k);
    }
    return text;
}

std::string escape_controls(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<Byte>(text[i]);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        } else if (byte == 0xc2 && i + 1 < text.size() && static_cast<Byte>(text[i + 1]) <= 0x9f &&
                   static_cast<Byte>(text[i + 1]) >= 0x80) {
            const auto code = static_cast<Byte>(text[++i]);
            out += "\\u00";
            out += hex[code >> 4];
            out += hex[code & 0xF];
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::string percent_decode_bytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t percent = text.find('%', i);
        if (percent == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, percent - i));
        if (percent + 2 < text.size()) {
            const int high = hex_value(text[percent + 1]);
            const int low = hex_value(text[percent + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i = percent + 3;
                continue;
            }
        }
        // Not an escape: the "%" stays, and the scan resumes right after it so that "%%41"
        // still decodes its second escape.
        out.push_back('%');
        i = percent + 1;
    }
    return out;
}

std::string percent_decode(std::string_view text) {
    std::string raw = percent_decode_bytes(text);
    if (is_valid_utf8(raw)) {
        return raw;
    }
    return from_utf8_lossy(raw);
}

ShortestDecimal shortest_decimal(double value) {
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view scientific(buffer, static_cast<std::size_t>(written.ptr - buffer));
    // "-d.ddde-XX": split into sign, significant digits and exponent.
    ShortestDecimal decimal;
    std::size_t i = 0;
    if (scientific[i] == '-') {
        decimal.negative = true;
        ++i;
    }
    const auto e = scientific.find('e');
    for (char c : scientific.substr(i, e - i)) {
        if (c != '.') decimal.digits += c;
    }
    int exponent = 0;
    const auto exponent_text = scientific.substr(e + 1);
    std::from_chars(exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0),
                    exponent_text.data() + exponent_text.size(), exponent);
    decimal.point = exponent + 1;
    return decimal;
}

std::string plain_decimal(const ShortestDecimal& decimal) {
    std::string result = decimal.negative ? "-" : "";
    const std::string_view digits = decimal.digits;
    const int point = decimal.point;
    const auto count = static_cast<int>(digits.size());
    if (point <= 0) {
        result += "0.";
        result.append(static_cast<std::size_t>(-point), '0');
        result += digits;
    } else if (point >= count) {
        result += digits;
        result.append(static_cast<std::size_t>(point - count), '0');
    } else {
        result += digits.substr(0, static_cast<std::size_t>(point));
        result += '.';
        result += digits.substr(static_cast<std::size_t>(point));
    }
    return result;
}

}  // namespace base::text
