#pragma once
// Reading the tar archives that live-build packages and native update packages are made of.
//
// The tar layer is our own rather than libarchive's: libarchive's tar reader reads an unknown
// type byte as a regular file and expands GNU sparse entries, which hides exactly the entries
// a package must not carry. Ours sees every header's raw type byte, applies GNU long names and
// pax extended headers to the entry that follows them, and leaves every decision about an
// entry to the caller. libarchive does the gzip decoding.
//
// Nothing here holds an entry or an archive in memory whole: content moves through one 32 KiB
// buffer, and long names and extended headers are capped. The headers' fields are read in
// tar_header.h, the names members land under in member_names.h.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "release/byte_source.h"

namespace release {

// Longest GNU long name or pax extended header accepted, in bytes.
inline constexpr std::size_t max_tar_extension_size = std::size_t{1} << 20;

// Tar header type bytes the package rules name.
namespace tar_type {
inline constexpr unsigned char regular = '0';
inline constexpr unsigned char regular_old = '\0';
inline constexpr unsigned char hard_link = '1';
inline constexpr unsigned char symlink = '2';
inline constexpr unsigned char char_device = '3';
inline constexpr unsigned char block_device = '4';
inline constexpr unsigned char directory = '5';
inline constexpr unsigned char fifo = '6';
inline constexpr unsigned char contiguous = '7';
inline constexpr unsigned char pax_local = 'x';
inline constexpr unsigned char pax_global = 'g';
inline constexpr unsigned char gnu_long_name = 'L';
inline constexpr unsigned char gnu_long_link = 'K';
inline constexpr unsigned char gnu_sparse = 'S';
}  // namespace tar_type

// One member of a tar archive, with its long name or extended header already applied.
struct TarEntry {
    std::string path;               // raw bytes: the pax "path", else the GNU long name, else prefix/name
    unsigned char type = tar_type::regular;  // the header's type byte
    std::uint64_t size = 0;         // bytes of content (the pax "size" when given)
    bool pax_sparse = false;        // a pax header described it as a GNU sparse file
    std::uint32_t mode = 0;         // the header's permission bits (07777); 0 when unreadable

    friend bool operator==(const TarEntry&, const TarEntry&) = default;
};

// The name of a type byte in messages: "Regular", "Link", "Symlink", "Char", "Block",
// "Directory", "Fifo", "Continuous", "XHeader", "XGlobalHeader", "GNULongName", "GNULongLink",
// "GNUSparse", and "Other(N)" with the byte's decimal value for any other byte.
std::string tar_type_name(unsigned char type);

// Reads tar entries from a decoded stream. Error messages are whole sentences:
// "invalid package: {e}" for a fault in the archive, "invalid package path: {e}" for a name that
// cannot be read.
class TarReader {
public:
    explicit TarReader(ByteSource& source);

    // The next entry; nothing at the end marker (a zero block) or when the stream ends between
    // two entries. Content left unread of the previous entry is skipped.
    base::Result<std::optional<TarEntry>> next();

    // Hands the current entry's content to `sink` in pieces of at most 32 KiB. A failing sink
    // ends the copy with its error unchanged.
    base::Status read_content(const std::function<base::Status(std::string_view)>& sink);

private:
    base::Status read_exact(char* buffer, std::size_t size);
    base::Status skip(std::uint64_t size);
    base::Result<std::string> read_extension(std::uint64_t size, bool is_name);
    base::Status finish_entry();

    ByteSource& source_;
    std::vector<char> buffer_;
    std::uint64_t remaining_ = 0;  // content of the current entry not yet read
    std::uint64_t padding_ = 0;    // zero bytes after it, up to the next 512-byte block
    bool ended_ = false;
};

}  // namespace release
