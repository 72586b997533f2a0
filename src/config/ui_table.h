#pragma once
// The layout of an embedded user-interface table: entries in slot order, each naming its
// compressed stream inside one read-only block of data. The table compiled into the program
// and tables built in memory share it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "config/ui_table_hash.h"

namespace config {

struct UiTableEntry {
    std::string_view key;            // "/index.html"
    std::uint64_t offset = 0;        // of the brotli stream inside the table's data
    std::uint64_t length = 0;        // of the brotli stream
    std::uint64_t decoded_size = 0;  // a capacity hint for decoding; 0 when unknown
};

// A view: the spans and the data belong to whoever built the table.
struct UiTable {
    std::uint64_t seed = 0;
    std::span<const UiTableDisplacement> displacements;
    std::span<const UiTableEntry> entries;  // entries[slot]
    const char* data = nullptr;

    // One hash and one comparison; allocates nothing.
    constexpr const UiTableEntry* find(std::string_view key) const {
        if (entries.empty() || displacements.empty()) {
            return nullptr;
        }
        const UiTableEntry& entry =
            entries[ui_table_slot(hash_ui_key(key, seed), displacements, entries.size())];
        return entry.key == key ? &entry : nullptr;
    }

    constexpr std::string_view stream(const UiTableEntry& entry) const {
        return {data + entry.offset, static_cast<std::size_t>(entry.length)};
    }
};

// The table generated from the web export when the program was built.
const UiTable& compiled_ui_table();

}  // namespace config
