#pragma once
// Tar archives written header by header, for tests of package reading: every field is written
// as given, so a test can make members no ordinary writer would (links, devices, unknown type
// bytes, lying sizes, broken checksums), and gzip them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace support {

// One header block and its content.
struct TarMember {
    enum class Magic { ustar, gnu, v7 };

    std::string name{};                  // the name field; bytes past 100 are cut off
    unsigned char type = '0';
    std::string content{};
    std::string link_name{};
    std::string prefix{};                // written only with Magic::ustar
    unsigned mode = 0644;
    std::optional<std::uint64_t> size{};   // the size field, when it must differ from the content's
    Magic magic = Magic::ustar;
    bool bad_checksum = false;
};

class TarBuilder {
public:
    TarBuilder& add(const TarMember& member);
    TarBuilder& file(std::string name, std::string content, unsigned mode = 0644);
    TarBuilder& directory(std::string name);
    TarBuilder& symlink(std::string name, std::string target);
    TarBuilder& hard_link(std::string name, std::string target);
    // A member of any other type byte, without content (a fifo, a device, an unknown type).
    TarBuilder& special(std::string name, unsigned char type);
    // A GNU long-name member ('L'): the next member takes this name.
    TarBuilder& gnu_long_name(std::string_view name);
    // A pax extended header ('x', or 'g' for a global one) holding these records.
    TarBuilder& pax(const std::vector<std::pair<std::string, std::string>>& records, unsigned char type = 'x');
    // Bytes appended as they are.
    TarBuilder& raw(std::string_view bytes);

    // The members followed by the end marker (two zero blocks) unless told otherwise.
    std::string tar(bool end_marker = true) const;
    std::string tar_gz(bool end_marker = true) const;

private:
    std::string bytes_;
};

// One pax record: "<length> <key>=<value>\n".
std::string pax_record(std::string_view key, std::string_view value);

// A gzip stream holding `bytes` in stored (uncompressed) deflate blocks, with a correct CRC.
std::string gzip_stored(std::string_view bytes);

}  // namespace support
