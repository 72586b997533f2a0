#pragma once
// The fields of one 512-byte tar header block and the records of a pax extended header, read
// as the bytes say: no decision about the entry they describe is taken here.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace release::tar_header {

inline constexpr std::size_t block_size = 512;

// "invalid package: {what}", the sentence of every fault in an archive.
std::string invalid_package(std::string_view what);

// Field offsets and lengths of a tar header block.
struct Field {
    std::size_t offset;
    std::size_t length;
};
inline constexpr Field name_field{0, 100};
inline constexpr Field mode_field{100, 8};
inline constexpr Field size_field{124, 12};
inline constexpr Field checksum_field{148, 8};
inline constexpr std::size_t type_offset = 156;
inline constexpr Field magic_field{257, 6};
inline constexpr Field prefix_field{345, 155};

std::string_view field_bytes(const char* header, Field field);

// An unsigned number: octal digits between optional spaces and NULs, or base-256 (the high
// bit of the first byte set) for values that octal cannot hold. An empty field reads as 0.
std::optional<std::uint64_t> numeric_field(std::string_view bytes);

// Whether the stored checksum matches the block (signed or unsigned byte sums).
bool checksum_matches(const char* header);

bool is_zero_block(const char* header);

// prefix/name for POSIX ustar headers; GNU headers use the prefix bytes for other things.
std::string header_path(const char* header);

// What a pax extended header says about the member that follows it.
struct PaxValues {
    std::optional<std::string> path;
    std::optional<std::uint64_t> size;
    bool sparse = false;
};

// Records "<length> <key>=<value>\n", where the length counts the whole record. Fails with
// "invalid package: malformed pax extended header".
base::Result<PaxValues> parse_pax(std::string_view text);

}  // namespace release::tar_header
