#pragma once
// Text helpers for UTF-8 byte strings: validation, lossy decoding, Unicode trimming,
// percent-decoding, and the shortest decimal digits of a double.

#include <cstdint>
#include <string>
#include <string_view>

namespace base::text {

// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decodes `bytes` as UTF-8, replacing each maximal invalid subsequence with U+FFFD
// (the substitution practice of the Unicode standard, as most platforms do it).
std::string from_utf8_lossy(std::string_view bytes);

// Removes characters with the Unicode White_Space property from both ends. The input must be
// valid UTF-8; invalid bytes are never treated as white space.
std::string_view trim(std::string_view text);

// `text` (UTF-8) with its control characters written out, so that a log line shows them rather
// than acting on the terminal it is read in: the C0 controls but tab, and DEL, as "\x1b"; the C1
// controls (U+0080 to U+009F) as "\u009b". A terminal escape sequence thereby loses its ESC
// and stays visible as text. Everything else is kept as it is.
std::string escape_controls(std::string_view text);

// ASCII-only lower-casing; other bytes are left untouched.
std::string ascii_lower(std::string_view text);

// Each "%" followed by two hexadecimal digits (either case) becomes that byte; a "%" not so
// followed stays as it is. The result is raw bytes.
std::string percent_decode_bytes(std::string_view text);

// percent_decode_bytes, then read as UTF-8 with invalid sequences replaced by U+FFFD.
std::string percent_decode(std::string_view text);

// The value of one hexadecimal digit (either case), or -1.
int hex_value(char c);

// Appends `code_point` (at most U+10FFFF, not a surrogate) as UTF-8.
void append_utf8(std::string& out, std::uint32_t code_point);

// A finite double as the fewest decimal digits that read back as the same double: the value
// is 0.<digits> times ten to the power `point`, negated when `negative` (-0.0 included).
struct ShortestDecimal {
    bool negative = false;
    std::string digits;  // no trailing zeros; "0" for zero
    int point = 0;       // how many digits stand before the decimal point (may be 0 or less)
};
ShortestDecimal shortest_decimal(double value);

// Plain notation, never an exponent: "-12.5", "0.001", "1200" (a whole number has no point).
std::string plain_decimal(const ShortestDecimal& decimal);

}  // namespace base::text
