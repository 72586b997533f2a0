#pragma once
// The decoded byte streams a package is read from: bytes in memory, and a gzip stream decoded
// by libarchive from a file or from memory. Nothing here holds a stream in memory whole:
// content moves through one 32 KiB buffer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/result.h"

struct archive;  // libarchive's reader

namespace release {

// The read buffer of every layer.
inline constexpr std::size_t package_read_buffer_size = std::size_t{32} * 1024;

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

}  // namespace release
