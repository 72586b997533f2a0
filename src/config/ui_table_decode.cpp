/*
 * Decodes a brotli stream in bounded steps into a growing string. Each pass of the loop fetches a
 * new piece of input if the decoder asked for one, makes room for another step of output and acts
 * on the decoder's result. A string comes back only when the stream ends exactly where the input
 * does.
 */
#include "config/ui_table_decode.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace config {
namespace {

// A wrong hint must not reserve absurd amounts; real files stay far below this.
constexpr std::uint64_t kLargestHint = std::uint64_t{1} << 30;

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};
using Decoder = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

}  // namespace

std::optional<std::string> decode_ui_stream(std::string_view stream, std::uint64_t size_hint) {
    const Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) {
        return std::nullopt;
    }

    std::string out;
    // A hint of 0 or above the limit is ignored, and the buffer grows as needed.
    if (size_hint > 0 && size_hint <= kLargestHint) {
        out.reserve(static_cast<std::size_t>(size_hint));
    }

    const auto* const input = reinterpret_cast<const std::uint8_t*>(stream.data());
    std::size_t fed = 0;
    const std::uint8_t* next_in = input;
    std::size_t available_in = 0;
    // Makes the first pass fetch input; an empty stream fails there, since fed already equals its
    // size.
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;

    for (;;) {
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
            if (fed == stream.size()) {
                return std::nullopt;  // the stream ended before its last block
            }
            next_in = input + fed;
            available_in = std::min(kUiDecodeStep, stream.size() - fed);
            fed += available_in;
        }

        const std::size_t before = out.size();
        // At least doubling limits repeated copying: a full 4096-byte buffer grows to 8192.
        if (out.capacity() - before < kUiDecodeStep) {
            out.reserve(std::max(before + kUiDecodeStep, 2 * out.capacity()));
        }
        // Decode straight into the buffer's tail: no zero-filling, no second copy.
        out.resize_and_overwrite(before + kUiDecodeStep, [&](char* buffer, std::size_t) {
            std::size_t available_out = kUiDecodeStep;
            auto* next_out = reinterpret_cast<std::uint8_t*>(buffer + before);
            result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                   &available_out, &next_out, nullptr);
            // If 3096 of the 4096 bytes stay unused, the string grows by 1000.
            return before + (kUiDecodeStep - available_out);
        });

        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                // available_in is the unread rest of the current piece, while fed reveals pieces
                // not yet handed over.
                if (available_in != 0 || fed != stream.size()) {
                    return std::nullopt;  // bytes after the end of the stream
                }
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
            // After a request for output room the next pass keeps next_in and available_in as they
            // are.
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                break;
            case BROTLI_DECODER_RESULT_ERROR:
            default:
                return std::nullopt;
        }
    }
}

}  // namespace config
