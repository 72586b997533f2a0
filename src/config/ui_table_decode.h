#pragma once
// Decompression of one stored user-interface file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace config {

// Bytes fed to the decoder, and taken from it, per step.
inline constexpr std::size_t kUiDecodeStep = 4096;

// Decodes `stream`, which must be exactly one complete brotli stream, into a new buffer.
// A corrupt stream, one that ends early or one followed by stray bytes gives nothing.
// `size_hint` (the decoded size when known, else 0) only sizes the buffer up front.
std::optional<std::string> decode_ui_stream(std::string_view stream, std::uint64_t size_hint);

}  // namespace config
