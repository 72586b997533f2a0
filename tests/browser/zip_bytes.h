#pragma once
// The bytes of a small zip archive with stored (uncompressed) members, for tests that sniff
// archives: local headers, the central directory and the record that ends the archive. Check
// sums are left at zero; nothing here unpacks the archive.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace browser_test {

inline void put_le(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}

inline std::string zip_bytes(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string archive;
    std::string directory;
    for (const auto& [name, content] : members) {
        const auto offset = static_cast<std::uint32_t>(archive.size());
        const auto size = static_cast<std::uint32_t>(content.size());
        const auto name_size = static_cast<std::uint32_t>(name.size());
        archive += "PK\x03\x04";
        put_le(archive, 10, 2);  // version needed
        put_le(archive, 0, 2);   // flags
        put_le(archive, 0, 2);   // stored
        put_le(archive, 0, 4);   // time and date
        put_le(archive, 0, 4);   // check sum
        put_le(archive, size, 4);
        put_le(archive, size, 4);
        put_le(archive, name_size, 2);
        put_le(archive, 0, 2);
        archive += name;
        archive += content;

        directory += "PK\x01\x02";
        put_le(directory, 20, 2);  // made by
        put_le(directory, 10, 2);  // version needed
        put_le(directory, 0, 2);
        put_le(directory, 0, 2);
        put_le(directory, 0, 4);
        put_le(directory, 0, 4);
        put_le(directory, size, 4);
        put_le(directory, size, 4);
        put_le(directory, name_size, 2);
        put_le(directory, 0, 2);  // extra
        put_le(directory, 0, 2);  // comment
        put_le(directory, 0, 2);  // disk
        put_le(directory, 0, 2);  // internal attributes
        put_le(directory, 0, 4);  // external attributes
        put_le(directory, offset, 4);
        directory += name;
    }
    const auto directory_offset = static_cast<std::uint32_t>(archive.size());
    archive += directory;
    archive += "PK\x05\x06";
    put_le(archive, 0, 2);
    put_le(archive, 0, 2);
    put_le(archive, static_cast<std::uint32_t>(members.size()), 2);
    put_le(archive, static_cast<std::uint32_t>(members.size()), 2);
    put_le(archive, static_cast<std::uint32_t>(directory.size()), 4);
    put_le(archive, directory_offset, 4);
    put_le(archive, 0, 2);  // comment
    return archive;
}

}  // namespace browser_test
