/*
 * Turns a test's files into a provider: `ui_file` compresses good content, `ui_stream` takes a
 * stream as it is, perhaps one cut by `truncated`, and `in_memory_ui` builds the table from these
 * entries and serves it.
 */
#include "support/ui_table_fixture.h"

#include <brotli/encode.h>

#include <stdexcept>
#include <utility>

namespace support {

std::string brotli_compress(std::string_view bytes, int quality) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
    // Goes in as the room available and comes out as the bytes written, to which the buffer is
    // then cut.
    std::size_t size = out.size();
    if (BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                              reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                              reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_TRUE) {
        throw std::runtime_error("brotli compression failed");
    }
    out.resize(size);
    return out;
}

config::UiTableFile ui_file(std::string key, std::string_view bytes) {
    return config::UiTableFile{std::move(key), brotli_compress(bytes), bytes.size()};
}

config::UiTableFile ui_stream(std::string key, std::string stream, std::uint64_t decoded_size) {
    return config::UiTableFile{std::move(key), std::move(stream), decoded_size};
}

std::string truncated(std::string stream, std::size_t drop) {
    // Dropping 3 of 10 bytes leaves 7; the comparison keeps a larger `drop` from wrapping around.
    stream.resize(drop >= stream.size() ? 0 : stream.size() - drop);
    return stream;
}

namespace {

struct OwnedUi {
    explicit OwnedUi(config::BuiltUiTable built)
        : table(std::move(built)), provider(table.table()) {}
    // Declared before the provider, which is built from it: members are initialized in this order
    // and destroyed in reverse.
    config::BuiltUiTable table;
    config::EmbeddedUi provider;
};

}  // namespace

std::shared_ptr<const config::EmbeddedUi> in_memory_ui(std::vector<config::UiTableFile> files) {
    auto built = config::BuiltUiTable::build(std::move(files));
    if (!built) {
        throw std::invalid_argument(built.error());
    }
    auto owned = std::make_shared<OwnedUi>(std::move(*built));
    // Points at the provider but shares ownership of the whole OwnedUi, so the table lives as long
    // as the last copy of this pointer.
    return {owned, &owned->provider};
}

}  // namespace support
