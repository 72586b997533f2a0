/*
 * Reads a list of files and compresses each into a Brotli stream, with several threads drawing
 * work from one shared counter. Each result goes into the slot of its input, so the order of
 * completion does not matter. After a failure the workers take no more files, and the call returns
 * an error in place of a partial result.
 */
#include "compress.h"

#include <brotli/encode.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "base/atomic_file.h"

namespace embed_ui {
namespace {

// Far above any file a web export holds; only a mistake in the folder reaches it.
constexpr std::size_t kLargestFile = std::size_t{1} << 30;

std::optional<std::string> compress(std::string_view bytes, int quality) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
    std::size_t size = out.size();
    // BrotliEncoderMaxCompressedSize returns 0 when the bound does not fit in size_t, which leaves
    // the buffer empty.
    if (out.empty() ||
        BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                              reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                              reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_TRUE) {
        return std::nullopt;
    }
    out.resize(size);
    return out;
}

}  // namespace

base::Result<std::vector<config::UiTableFile>> compress_files(const std::vector<ExportFile>& files,
                                                              const CompressSettings& settings) {
    std::vector<config::UiTableFile> out(files.size());
    std::atomic<std::size_t> next{0};
    std::mutex failure_lock;
    std::optional<std::string> failure;

    const auto work = [&] {
        // next++ hands out each index once, so no two workers write the same out[i] and that write
        // needs no lock.
        for (std::size_t i = next++; i < files.size(); i = next++) {
            const auto bytes = base::read_file(files[i].path, kLargestFile);
            std::optional<std::string> stream;
            if (bytes) {
                stream = compress(*bytes, settings.quality);
            }
            if (!stream) {
                const std::lock_guard lock(failure_lock);
                failure = bytes ? "could not compress " + files[i].path.string() : bytes.error();
                // Moving the counter to the end stops further claims; files already in progress
                // are finished.
                next = files.size();
                return;
            }
            out[i] = config::UiTableFile{files[i].key, std::move(*stream), bytes->size()};
        }
    };

    const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
    const unsigned jobs = std::clamp(settings.jobs == 0 ? cores : settings.jobs, 1U, 64U);
    {
        // The inner scope joins the threads before failure is read without the lock.
        std::vector<std::jthread> workers;
        // Starts at 1 because the calling thread works too: 4 jobs start 3 threads.
        for (unsigned i = 1; i < jobs; ++i) {
            workers.emplace_back(work);
        }
        work();
    }
    if (failure) {
        return base::fail(std::move(*failure));
    }
    return out;
}

}  // namespace embed_ui
