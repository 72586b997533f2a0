/*
 * Decodes tar header blocks and pax records that the caller has already read into memory. The
 * header functions take a pointer to block_size readable bytes and reach a field by offset and
 * length, so a field that fills its width needs no terminator. Views from field_bytes() point into
 * the caller's block, whereas paths and pax values are copied out.
 */
#include "release/tar_header.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace release::tar_header {
namespace {

// A text field ends at its first NUL or at its end.
std::string_view text_field(const char* header, Field field) {
    const std::string_view bytes = field_bytes(header, field);
    return bytes.substr(0, bytes.find('\0'));
}

}  // namespace

std::string invalid_package(std::string_view what) { return fmt::format("invalid package: {}", what); }

std::string_view field_bytes(const char* header, Field field) {
    return {header + field.offset, field.length};
}

// Needs at least one byte, since the first picks the encoding. Octal "0000644" and a NUL give 420;
// bytes 0x80, 0x01, 0x00 give 256. After the octal digits only spaces and NULs may follow.
std::optional<std::uint64_t> numeric_field(std::string_view bytes) {
    const auto first = static_cast<unsigned char>(bytes.front());
    if ((first & 0x80U) != 0) {
        if (first == 0xff) {
            return std::nullopt;  // negative
        }
        std::uint64_t value = first & 0x7fU;
        for (const char c : bytes.substr(1)) {
            // Tested before the shift, which would otherwise drop the top byte and return a wrong
            // number.
            if (value > (UINT64_MAX >> 8)) {
                return std::nullopt;
            }
            value = (value << 8) | static_cast<unsigned char>(c);
        }
        return value;
    }
    std::size_t at = 0;
    while (at < bytes.size() && bytes[at] == ' ') {
        ++at;
    }
    std::uint64_t value = 0;
    for (; at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '7'; ++at) {
        value = value * 8 + static_cast<std::uint64_t>(bytes[at] - '0');
    }
    for (; at < bytes.size(); ++at) {
        if (bytes[at] != ' ' && bytes[at] != '\0') {
            return std::nullopt;
        }
    }
    return value;
}

// The checksum is the sum of the header's bytes with the checksum field counted as blanks.
// Writers disagree on whether bytes are signed, so both sums are accepted.
bool checksum_matches(const char* header) {
    std::string_view stored = field_bytes(header, checksum_field);
    // numeric_field reads a blank field as 0 and also takes base-256; here an octal digit must
    // come first, so neither passes as a stored checksum.
    const auto first = stored.find_first_not_of(' ');
    if (first == std::string_view::npos || stored[first] < '0' || stored[first] > '7') {
        return false;
    }
    const auto expected = numeric_field(stored);
    if (!expected) {
        return false;
    }
    std::uint64_t unsigned_sum = 0;
    std::int64_t signed_sum = 0;
    for (std::size_t i = 0; i < block_size; ++i) {
        const bool in_field = i >= checksum_field.offset && i < checksum_field.offset + checksum_field.length;
        // The eight blanks add 256 to both sums. The sums differ only for bytes from 0x80 up: 0xe9
        // adds 233 to one and takes 23 from the other.
        const char byte = in_field ? ' ' : header[i];
        unsigned_sum += static_cast<unsigned char>(byte);
        signed_sum += static_cast<signed char>(byte);
    }
    return *expected == unsigned_sum || static_cast<std::int64_t>(*expected) == signed_sum;
}

bool is_zero_block(const char* header) {
    return std::all_of(header, header + block_size, [](char c) { return c == '\0'; });
}

std::string header_path(const char* header) {
    const std::string name(text_field(header, name_field));
    // The NUL is part of the comparison, hence the explicit length; a GNU magic has a space there
    // and gets the bare name.
    if (field_bytes(header, magic_field) == std::string_view("ustar\0", 6)) {
        const std::string_view prefix = text_field(header, prefix_field);
        if (!prefix.empty()) {
            return std::string(prefix) + "/" + name;
        }
    }
    return name;
}

base::Result<PaxValues> parse_pax(std::string_view text) {
    const auto malformed = [] { return base::fail(invalid_package("malformed pax extended header")); };
    PaxValues values;
    while (!text.empty()) {
        const auto space = text.find(' ');
        if (space == std::string_view::npos || space == 0) {
            return malformed();
        }
        std::size_t length = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + space, length);
        // For "12 path=abc" and its newline, space is 2 and length 12, so the record is the 8
        // bytes from offset 3. The length is held against text.size() before text[length - 1] is
        // read, and must reach past the space, or the subtraction below would wrap.
        if (error != std::errc() || end != text.data() + space || length <= space + 1 || length > text.size() ||
            text[length - 1] != '\n') {
            return malformed();
        }
        const std::string_view record = text.substr(space + 1, length - space - 2);
        const auto equals = record.find('=');
        if (equals == std::string_view::npos) {
            return malformed();
        }
        const std::string_view key = record.substr(0, equals);
        const std::string_view value = record.substr(equals + 1);
        // A repeated key overwrites the earlier value, and keys not named here are ignored.
        if (key == "path") {
            values.path = std::string(value);
        } else if (key == "size") {
            std::uint64_t size = 0;
            const auto [size_end, size_error] = std::from_chars(value.data(), value.data() + value.size(), size);
            if (size_error != std::errc() || size_end != value.data() + value.size() || value.empty()) {
                return malformed();
            }
            values.size = size;
        } else if (key.starts_with("GNU.sparse.")) {
            values.sparse = true;
        }
        text.remove_prefix(length);
    }
    return values;
}

}  // namespace release::tar_header
