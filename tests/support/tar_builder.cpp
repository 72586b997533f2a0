/*
 * Builds tar bytes in memory. The member helpers fill a TarMember and hand it to `add`, which lays
 * out one 512-byte header, sums it, and appends it with the padded content to `bytes_`. `raw`
 * appends straight to the same string, so the order of calls is the order in the archive, and a
 * long name or pax header has to be added before the member it describes. `tar` copies the string
 * and closes it with zero blocks if asked; `tar_gz` wraps that copy in a gzip stream.
 */
#include "support/tar_builder.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace support {
namespace {

constexpr std::size_t block = 512;

// Cuts a value longer than the field and leaves the rest of a shorter one as it was. A value that
// fills the field gets no NUL after it.
void put(std::string& header, std::size_t offset, std::size_t length, std::string_view value) {
    std::memcpy(header.data() + offset, value.data(), std::min(length, value.size()));
}

void put_octal(std::string& header, std::size_t offset, std::size_t length, std::uint64_t value) {
    // Octal with a NUL terminator when it fits, else base-256 (high bit set, big-endian).
    char text[32];
    // Zero-padded to `length - 1` digits: 0644 in an 8-byte field becomes "0000644". A 12-byte
    // field has room for 11 digits, so sizes from 8589934592 (8 to the 11th) on take the base-256
    // path.
    std::snprintf(text, sizeof text, "%0*llo", static_cast<int>(length - 1), static_cast<unsigned long long>(value));
    if (std::strlen(text) <= length - 1) {
        put(header, offset, length, std::string_view(text, length - 1));
        header[offset + length - 1] = '\0';
        return;
    }
    // Filled from the last byte backwards, lowest byte first; byte 0 is left for the marker.
    for (std::size_t i = length - 1; i >= 1; --i) {
        header[offset + i] = static_cast<char>(value & 0xffU);
        value >>= 8;
    }
    header[offset] = static_cast<char>(0x80);
}

std::string pad(std::string_view content) {
    std::string padded(content);
    // Rounds up to whole blocks: 1 byte gives 512, 512 stays 512, 513 gives 1024, and empty
    // content adds no block.
    padded.resize((content.size() + block - 1) / block * block, '\0');
    return padded;
}

std::array<std::uint32_t, 256> crc_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1U) != 0 ? 0xedb88320U ^ (c >> 1) : c >> 1;
        }
        table[n] = c;
    }
    return table;
}

std::uint32_t crc32(std::string_view bytes) {
    static const auto table = crc_table();
    std::uint32_t c = 0xffffffffU;
    for (const char byte : bytes) {
        c = table[(c ^ static_cast<unsigned char>(byte)) & 0xffU] ^ (c >> 8);
    }
    return c ^ 0xffffffffU;
}

void put_le32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xffU));
    }
}

}  // namespace

TarBuilder& TarBuilder::add(const TarMember& member) {
    std::string header(block, '\0');
    put(header, 0, 100, member.name);
    put_octal(header, 100, 8, member.mode);
    put_octal(header, 108, 8, 0);
    put_octal(header, 116, 8, 0);
    // Just the field follows `size`; the content appended below keeps its real length, so the two
    // can disagree.
    put_octal(header, 124, 12, member.size.value_or(member.content.size()));
    put_octal(header, 136, 12, 1700000000);
    header[156] = static_cast<char>(member.type);
    put(header, 157, 100, member.link_name);
    switch (member.magic) {
        case TarMember::Magic::ustar:
            put(header, 257, 8, std::string_view("ustar\0" "00", 8));
            put(header, 345, 155, member.prefix);
            break;
        case TarMember::Magic::gnu:
            put(header, 257, 8, std::string_view("ustar  \0", 8));
            break;
        case TarMember::Magic::v7:
            break;
    }
    if (member.magic != TarMember::Magic::v7) {
        put(header, 265, 32, "root");
        put(header, 297, 32, "root");
    }
    // The checksum is defined over a header whose own field holds blanks, so this comes after the
    // other fields are filled and before the sum.
    std::memset(header.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (const char c : header) {
        // Bytes count as unsigned: 0x80 from a base-256 field adds 128, where a signed char would
        // subtract.
        sum += static_cast<unsigned char>(c);
    }
    if (member.bad_checksum) {
        sum += 1;
    }
    char checksum[8];
    std::snprintf(checksum, sizeof checksum, "%06o", sum);
    put(header, 148, 7, std::string_view(checksum, 7));  // six digits, NUL, and the blank stays
    bytes_ += header;
    bytes_ += pad(member.content);
    return *this;
}

TarBuilder& TarBuilder::file(std::string name, std::string content, unsigned mode) {
    return add(TarMember{.name = std::move(name), .type = '0', .content = std::move(content), .mode = mode});
}

TarBuilder& TarBuilder::directory(std::string name) {
    return add(TarMember{.name = std::move(name), .type = '5', .mode = 0755});
}

TarBuilder& TarBuilder::symlink(std::string name, std::string target) {
    return add(TarMember{.name = std::move(name), .type = '2', .link_name = std::move(target), .mode = 0777});
}

TarBuilder& TarBuilder::hard_link(std::string name, std::string target) {
    return add(TarMember{.name = std::move(name), .type = '1', .link_name = std::move(target)});
}

TarBuilder& TarBuilder::special(std::string name, unsigned char type) {
    return add(TarMember{.name = std::move(name), .type = type});
}

TarBuilder& TarBuilder::gnu_long_name(std::string_view name) {
    std::string content(name);
    // The closing NUL is part of the content and so counts in the size field.
    content.push_back('\0');
    return add(TarMember{.name = "././@LongLink", .type = 'L', .content = std::move(content),
                         .magic = TarMember::Magic::gnu});
}

TarBuilder& TarBuilder::pax(const std::vector<std::pair<std::string, std::string>>& records, unsigned char type) {
    std::string content;
    for (const auto& [key, value] : records) {
        content += pax_record(key, value);
    }
    return add(TarMember{.name = "PaxHeaders/member", .type = type, .content = std::move(content)});
}

TarBuilder& TarBuilder::raw(std::string_view bytes) {
    // No padding is added: unless the length is a multiple of 512, the next member starts off a
    // block boundary.
    bytes_ += bytes;
    return *this;
}

std::string TarBuilder::tar(bool end_marker) const {
    std::string out = bytes_;
    if (end_marker) {
        out.append(2 * block, '\0');
    }
    return out;
}

std::string TarBuilder::tar_gz(bool end_marker) const { return gzip_stored(tar(end_marker)); }

std::string pax_record(std::string_view key, std::string_view value) {
    // The length counts its own digits, so grow it until it is consistent.
    const std::size_t body = 1 + key.size() + 1 + value.size() + 1;  // " key=value\n"
    // With a body of 8 the first try, 9, already fits. With 9, a length of 10 would need 2 + 9 =
    // 11, so 11 is the answer.
    std::size_t length = body + 1;
    while (std::to_string(length).size() + body != length) {
        ++length;
    }
    return std::to_string(length) + " " + std::string(key) + "=" + std::string(value) + "\n";
}

std::string gzip_stored(std::string_view bytes) {
    // The explicit length keeps the NUL bytes, at which a plain literal would end.
    std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    std::string_view rest = bytes;
    // Runs at least once, so empty input still gets its final block. 70000 bytes become a block of
    // 65535 and a last one of 4465, as a stored block's length has 16 bits.
    do {
        const std::size_t length = std::min<std::size_t>(rest.size(), 0xffff);
        const bool last = length == rest.size();
        out.push_back(last ? '\x01' : '\x00');
        const auto len = static_cast<std::uint16_t>(length);
        // A stored block repeats its length as a one's complement, which a decoder compares with
        // the first.
        const auto nlen = static_cast<std::uint16_t>(~len);
        out.push_back(static_cast<char>(len & 0xffU));
        out.push_back(static_cast<char>(len >> 8));
        out.push_back(static_cast<char>(nlen & 0xffU));
        out.push_back(static_cast<char>(nlen >> 8));
        out.append(rest.substr(0, length));
        rest.remove_prefix(length);
    } while (!rest.empty());
    put_le32(out, crc32(bytes));
    // The trailer holds the length modulo 2 to the 32nd, hence the narrowing.
    put_le32(out, static_cast<std::uint32_t>(bytes.size()));
    return out;
}

}  // namespace support
