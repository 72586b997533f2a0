#pragma once
// Reading live-build packages (gzip-compressed tar) and unpacking them into a staging folder.
//
// The tar layer is our own rather than libarchive's: libarchive's tar reader reads an unknown
// type byte as a regular file and expands GNU sparse entries, which hides exactly the entries
// a package must not carry. Ours sees every header's raw type byte, applies GNU long names and
// pax extended headers to the entry that follows them, and leaves every decision about an
// entry to the caller. libarchive does the gzip decoding.
//
// Nothing here holds an entry or an archive in memory whole: content moves through one 32 KiB
// buffer, and long names and extended headers are capped.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"

struct archive;  // libarchive's reader

namespace live_update {

// The read buffer of every layer.
inline constexpr std::size_t package_read_buffer_size = std::size_t{32} * 1024;
// Longest GNU long name or pax extended header accepted, in bytes.
inline constexpr std::size_t max_tar_extension_size = std::size_t{1} << 20;

// A stream of bytes, read front to back.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to `size` bytes into `buffer`; 0 only at the end. The error is the decoder's
    // description of the fault.
    virtual base::Result<std::size_t> read(char* buffer, std::size_t size) = 0;
};

// Bytes held by someone else, for tests and fuzzing.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    base::Result<std::size_t> read(char* buffer, std::size_t size) override;

private:
    std::string_view bytes_;
};

// Decodes a gzip stream (one member or several in a row). Input that is not gzip is refused.
class GzipSource final : public ByteSource {
public:
    // Decodes the `length` bytes of the open file `fd` that follow its current offset, read
    // through a 32 KiB buffer; whatever the file holds beyond them is never read. The
    // descriptor stays owned by the caller and must outlive the source.
    static base::Result<std::unique_ptr<GzipSource>> from_file(int fd, std::uint64_t length);
    // Decodes bytes held in memory, which must outlive the source.
    static base::Result<std::unique_ptr<GzipSource>> from_memory(std::string_view bytes);

    ~GzipSource() override;
    GzipSource(const GzipSource&) = delete;
    GzipSource& operator=(const GzipSource&) = delete;

    base::Result<std::size_t> read(char* buffer, std::size_t size) override;

    struct Input;  // where the compressed bytes come from

private:
    GzipSource();
    base::Status start();

    std::unique_ptr<Input> input_;
    ::archive* archive_ = nullptr;
};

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

// The name a member path lands under: the bytes read as UTF-8 (invalid sequences replaced by
// U+FFFD), every '\' turned into '/', leading "./" removed repeatedly, trailing '/' removed.
std::string package_member_name(std::string_view raw_path);

// One file on disk may be named several ways ("ui/./a" is "ui/a"): this folds the "." pieces
// of a safe relative path away, giving each file one key.
std::string canonical_member_path(std::string_view safe_path);

// The SHA-256 digest text of the final content of every regular file an unpack wrote, keyed
// by canonical_member_path. Taken while the content was written, so the unpacked tree need
// not be read again.
using UnpackedDigests = std::map<std::string, std::string>;

// Unpacks a decoded tar stream into the folder open as `staging_fd`, under the package rules:
// - members named "", "." or "./" are skipped; other names must be safe relative paths
//   ("unsafe path in package: {name}");
// - regular and contiguous files must be keys of `listed` ("unexpected file in package: {name}")
//   and are written with their missing parent folders; a later member of the same name
//   replaces an earlier one; modes, owners and times of the archive are not applied;
// - folders are created with their missing parents; pax headers are skipped;
// - every other kind is refused: "unsupported entry {name} ({kind})".
// Nothing is ever created or opened through a symbolic link: every folder is opened with
// O_NOFOLLOW relative to its parent, and every file is created with O_EXCL. Failures to
// create or write give the operating system's text.
base::Result<UnpackedDigests> unpack_package(ByteSource& tar_stream, int staging_fd,
                                             const std::map<std::string, std::string>& listed);

// Opens the file or folder at `safe_path` below the folder open as `dir_fd` with `flags`
// (O_NOFOLLOW and O_CLOEXEC are added), never passing through a symbolic link. The error is
// the operating system's text.
base::Result<base::UniqueFd> open_below(int dir_fd, std::string_view safe_path, int flags);



}  // namespace live_update
