#pragma once
// Lays out a user-interface table in memory from (key, brotli stream) pairs. The build tool
// writes such a table out as generated sources; tests and benchmarks use it as it is.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "config/ui_table.h"

namespace config {

struct UiTableFile {
    std::string key;     // absolute: "/index.html"
    std::string stream;  // the file's bytes as one brotli stream (not checked here)
    std::uint64_t decoded_size = 0;
};

class BuiltUiTable {
public:
    // Fails with a plain sentence for a key without a leading "/" or a key given twice.
    static base::Result<BuiltUiTable> build(std::vector<UiTableFile> files);

    BuiltUiTable(BuiltUiTable&&) noexcept = default;
    BuiltUiTable& operator=(BuiltUiTable&&) noexcept = default;
    BuiltUiTable(const BuiltUiTable&) = delete;
    BuiltUiTable& operator=(const BuiltUiTable&) = delete;

    // Valid while this object lives (moving it keeps the view valid).
    UiTable table() const;

    std::uint64_t seed() const { return seed_; }
    const std::vector<UiTableDisplacement>& displacements() const { return displacements_; }
    const std::vector<UiTableEntry>& entries() const { return entries_; }
    // Every stream, back to back in slot order.
    std::string_view data() const { return {data_.data(), data_.size()}; }

private:
    BuiltUiTable() = default;

    std::uint64_t seed_ = 0;
    std::vector<UiTableDisplacement> displacements_;
    std::vector<std::string> keys_;  // storage behind entries_[i].key
    std::vector<UiTableEntry> entries_;
    std::vector<char> data_;  // a vector, not a string: its buffer never moves with the object
};

}  // namespace config
