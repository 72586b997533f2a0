/*
 * Turns a list of files into one table whose entries and streams lie in perfect-hash slot order.
 * Keys are checked and hashed first, and the resulting slots decide the order in which streams are
 * joined and entries written. The entries' key views are filled in last, and table() then exposes
 * the finished storage.
 */
#include "config/ui_table_builder.h"

#include <utility>

namespace config {

base::Result<BuiltUiTable> BuiltUiTable::build(std::vector<UiTableFile> files) {
    std::vector<std::string_view> keys;
    keys.reserve(files.size());
    for (const UiTableFile& file : files) {
        if (!file.key.starts_with('/')) {
            return base::fail("the key \"" + file.key + "\" does not begin with \"/\"");
        }
        // A view into files, whose strings must stay unmoved until the hash is built.
        keys.push_back(file.key);
    }
    auto hash = build_ui_perfect_hash(keys);
    if (!hash) {
        return base::fail(std::move(hash.error()));
    }

    // Inverts slot_of_key: slots {2, 0, 1} give the file order {1, 2, 0}.
    std::vector<std::size_t> file_in_slot(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        file_in_slot[hash->slot_of_key[i]] = i;
    }

    BuiltUiTable built;
    built.seed_ = hash->seed;
    built.displacements_ = std::move(hash->displacements);
    built.keys_.reserve(files.size());
    built.entries_.reserve(files.size());
    std::size_t total = 0;
    for (const UiTableFile& file : files) {
        total += file.stream.size();
    }
    built.data_.reserve(total);
    for (const std::size_t index : file_in_slot) {
        UiTableFile& file = files[index];
        built.keys_.push_back(std::move(file.key));
        // The offset is read before the stream is appended, so streams of 5 and 7 bytes start at 0
        // and 5.
        built.entries_.push_back(UiTableEntry{
            .key = {},
            .offset = built.data_.size(),
            .length = file.stream.size(),
            .decoded_size = file.decoded_size,
        });
        built.data_.insert(built.data_.end(), file.stream.begin(), file.stream.end());
    }
    // Only now that keys_ is complete do its strings stay where they are.
    for (std::size_t slot = 0; slot < built.entries_.size(); ++slot) {
        built.entries_[slot].key = built.keys_[slot];
    }
    return built;
}

UiTable BuiltUiTable::table() const {
    return UiTable{
        .seed = seed_,
        .displacements = displacements_,
        .entries = entries_,
        .data = data_.data(),
    };
}

}  // namespace config
