#pragma once
// The browser page's own key-value store: named text entries kept one file each in the
// "browser" folder of the application's data folder. The text is stored as it comes (it need
// not be JSON); names are restricted so that each is a plain file name.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace browser_profile {

// Entries are at most 24 MiB of text; the same bound holds for writing and reading.
inline constexpr std::size_t kStoreEntryLimit = 25'165'824;

// 1 to 32 bytes, each "a" to "z" or "-".
bool is_valid_store_name(std::string_view name);

// "<app data>/browser/<name>.json", "invalid store name" for a name outside the rule, or a
// message when the application's data folder is unknown (`app_data` empty).
base::Result<std::filesystem::path> store_path(const std::filesystem::path& app_data, std::string_view name);

// The entry's file for a write of `data` bytes: "store entry too large" beyond the limit,
// checked before the name, else what store_path says.
base::Result<std::filesystem::path> store_write_path(const std::filesystem::path& app_data, std::string_view name,
                                                     std::size_t data_size);

// The text of the entry at `file`, none when it was never written, or a message: the system's
// text for a file that cannot be read (a folder, a pipe or a device at the entry's place is
// refused without waiting on it), "store entry too large" beyond the limit, or a note that the
// content is not UTF-8 text.
base::Result<std::optional<std::string>> read_store_entry(const std::filesystem::path& file);

// Replaces the entry at `file` with `data` in one step (a ".tmp" sibling, then a rename),
// creating the folders it needs; the system's text when that fails.
base::Status write_store_entry(const std::filesystem::path& file, std::string_view data);

// store_path, then read_store_entry.
base::Result<std::optional<std::string>> browser_store_read(const std::filesystem::path& app_data,
                                                            std::string_view name);

// store_write_path, then write_store_entry.
base::Status browser_store_write(const std::filesystem::path& app_data, std::string_view name, std::string_view data);

}  // namespace browser_profile
