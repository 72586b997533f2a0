#pragma once
// User-interface tables built in memory from a test's own files, served by the program's own
// provider, so tests can give it damaged streams as well as good ones.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/embedded_ui.h"
#include "config/ui_table_builder.h"

namespace support {

// One complete brotli stream of `bytes`.
std::string brotli_compress(std::string_view bytes, int quality = 5);

// An entry holding `bytes` compressed, with its decoded size.
config::UiTableFile ui_file(std::string key, std::string_view bytes);

// An entry holding `stream` exactly as given (a damaged stream, say).
config::UiTableFile ui_stream(std::string key, std::string stream, std::uint64_t decoded_size = 0);

// `stream` cut short by `drop` bytes.
std::string truncated(std::string stream, std::size_t drop);

// The provider over a table of `files`; it keeps the table alive. Throws when the table cannot
// be built (a key given twice, a key without "/").
std::shared_ptr<const config::EmbeddedUi> in_memory_ui(std::vector<config::UiTableFile> files);

}  // namespace support
