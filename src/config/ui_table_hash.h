#pragma once
// The perfect hash of the embedded user-interface table. The build tool and the program must
// agree on every bit of it, so both compile this file; tests build tables with it too.
//
// Scheme (hash and displace): one pass over the key gives three 32-bit values g, f1, f2. The
// bucket g % buckets holds a displacement pair (d1, d2), and the key's slot is
// (d2 + f1 * d1 + f2) % entries in wrapping 32-bit arithmetic. The builder picks the pairs so
// that every key lands in its own slot.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace config {

struct UiKeyHash {
    std::uint32_t g = 0;
    std::uint32_t f1 = 0;
    std::uint32_t f2 = 0;
};

struct UiTableDisplacement {
    std::uint32_t d1 = 0;
    std::uint32_t d2 = 0;
};

namespace detail {

inline constexpr std::uint64_t kHashMulA = 0x9e3779b97f4a7c15ULL;
inline constexpr std::uint64_t kHashMulB = 0xc2b2ae3d27d4eb4fULL;

constexpr std::uint64_t rotate_left(std::uint64_t value, int bits) {
    return (value << bits) | (value >> (64 - bits));
}

// The finaliser of MurmurHash3: every input bit affects every output bit.
constexpr std::uint64_t avalanche(std::uint64_t value) {
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdULL;
    value ^= value >> 33;
    value *= 0xc4ceb9fe1a85ec53ULL;
    value ^= value >> 33;
    return value;
}

// Little-endian whatever the host, so a table built on one machine reads the same on another.
constexpr std::uint64_t load_word(std::string_view bytes, std::size_t at, std::size_t count) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < count; ++i) {
        word |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    }
    return word;
}

}  // namespace detail

// Two independent 64-bit lanes over 8-byte words; cheap for the short keys of a web export.
constexpr UiKeyHash hash_ui_key(std::string_view key, std::uint64_t seed) {
    std::uint64_t a = seed ^ (std::uint64_t{key.size()} * detail::kHashMulA);
    std::uint64_t b = ~seed + detail::kHashMulB;
    std::size_t at = 0;
    for (; at + 8 <= key.size(); at += 8) {
        const std::uint64_t word = detail::load_word(key, at, 8);
        a = detail::rotate_left(a ^ word, 29) * detail::kHashMulA;
        b = detail::rotate_left(b + word, 31) * detail::kHashMulB;
    }
    if (at < key.size()) {
        const std::uint64_t word = detail::load_word(key, at, key.size() - at);
        a = detail::rotate_left(a ^ word, 29) * detail::kHashMulA;
        b = detail::rotate_left(b + word, 31) * detail::kHashMulB;
    }
    a = detail::avalanche(a ^ detail::rotate_left(b, 17));
    b = detail::avalanche(b + a);
    return UiKeyHash{static_cast<std::uint32_t>(a >> 32), static_cast<std::uint32_t>(a),
                     static_cast<std::uint32_t>(b)};
}

// The slot of a key in a table of `entries` (> 0) entries with the given displacements
// (at least one).
constexpr std::uint32_t ui_table_slot(const UiKeyHash& hash,
                                      std::span<const UiTableDisplacement> displacements,
                                      std::size_t entries) {
    const auto buckets = static_cast<std::uint32_t>(displacements.size());
    const UiTableDisplacement& pair = displacements[hash.g % buckets];
    const std::uint32_t mixed = pair.d2 + hash.f1 * pair.d1 + hash.f2;
    return mixed % static_cast<std::uint32_t>(entries);
}

struct UiPerfectHash {
    std::uint64_t seed = 0;
    std::vector<UiTableDisplacement> displacements;
    // slot_of_key[i] is the slot of keys[i] as given to the builder.
    std::vector<std::uint32_t> slot_of_key;
};

// Finds a seed and displacements that give every key its own slot. Fails when a key appears
// twice, when there are more keys than the 32-bit slot arithmetic allows, or (never in
// practice) when no seed works.
base::Result<UiPerfectHash> build_ui_perfect_hash(std::span<const std::string_view> keys);

}  // namespace config
