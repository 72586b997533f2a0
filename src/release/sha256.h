#pragma once
// SHA-256 of bytes and of files, streamed so that package archives and sidecar executables
// of any size are hashed in constant memory. Digest texts are 64 lower-case hexadecimal digits.

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace release {

inline constexpr std::size_t sha256_size = 32;
using Sha256Digest = std::array<unsigned char, sha256_size>;

// An incremental SHA-256. Feed it with `update`, then take the result once with `digest` or
// `hex_digest`; taking it starts a fresh computation, so one object can hash several inputs.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

    Sha256Digest digest();
    std::string hex_digest();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// 64 lower-case hexadecimal digits, two per byte, most significant nibble first.
std::string hex(const Sha256Digest& digest);

// The digest text of some bytes held in memory.
std::string sha256_hex(std::string_view bytes);

// The digest text of a file's content, read through one 64 KiB buffer. Failing to open gives
// "{path}: {os error}" (the path as given); a failed read gives the operating system's text alone.
base::Result<std::string> sha256_file(const std::filesystem::path& path);

// The digest text of what an open descriptor yields from its current offset to its end, for
// callers that must hash exactly the file they go on to read. A failed read gives the
// operating system's text. The descriptor is left open, positioned at the end.
base::Result<std::string> sha256_fd(int fd);

}  // namespace release
