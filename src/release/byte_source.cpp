/*
 * Supplies package bytes front to back, either straight from memory or through libarchive's gzip
 * decoder. A GzipSource factory fills an Input, then start() opens the archive and checks the
 * format before the caller gets the source. From then on each read() makes libarchive decode, and
 * it calls read_input whenever it needs more compressed bytes. The Input is the state both sides
 * share, so it must be complete before start() and outlive the archive handle.
 */
#include "release/byte_source.h"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/os_error.h"

namespace release {

// Consumes the view from the front, so once it is empty each call returns 0, which marks the end.
base::Result<std::size_t> MemorySource::read(char* buffer, std::size_t size) {
    const std::size_t count = std::min(size, bytes_.size());
    std::memcpy(buffer, bytes_.data(), count);
    bytes_.remove_prefix(count);
    return count;
}

// Lives on the heap behind input_, so the pointer given to libarchive stays valid for as long as
// the source exists.
struct GzipSource::Input {
    // From a file: pread from `offset`, at most `remaining` bytes more.
    int fd = -1;
    std::uint64_t offset = 0;
    std::uint64_t remaining = 0;
    std::vector<char> buffer;
    // From memory.
    std::string_view memory;
    bool from_memory = false;
};

namespace {

// The read callback for libarchive: it returns the size of the block, 0 at the end or -1 on error.
// The block must stay valid until the next call.
la_ssize_t read_input(struct archive* archive, void* client, const void** block) {
    auto* input = static_cast<GzipSource::Input*>(client);
    if (input->from_memory) {
        *block = input->memory.data();
        const auto count = input->memory.size();
        // The whole view is handed over in one block; emptying it makes the next call report the
        // end.
        input->memory = {};
        return static_cast<la_ssize_t>(count);
    }
    // The minimum is taken in 64 bits before narrowing. With full reads, a length of 40000 gives
    // blocks of 32768 and 7232 bytes, then 0 for the end.
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(input->remaining, input->buffer.size()));
    if (wanted == 0) {
        return 0;
    }
    for (;;) {
        // pread leaves the descriptor's own position alone, so progress is kept in `offset`. A
        // short read is fine, as both counters move by what arrived.
        const ssize_t got = ::pread(input->fd, input->buffer.data(), wanted, static_cast<off_t>(input->offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            archive_set_error(archive, errno, "%s", base::os_error_text(errno).c_str());
            return -1;
        }
        input->offset += static_cast<std::uint64_t>(got);
        input->remaining -= static_cast<std::uint64_t>(got);
        *block = input->buffer.data();
        return got;
    }
}

std::string archive_error(struct archive* archive, std::string_view fallback) {
    const char* text = archive_error_string(archive);
    return text != nullptr && *text != '\0' ? std::string(text) : std::string(fallback);
}

}  // namespace

GzipSource::GzipSource() : input_(std::make_unique<Input>()) {}

GzipSource::~GzipSource() {
    // Runs before input_ is destroyed, so libarchive never holds a dangling pointer. No close
    // callback was registered, so the caller's descriptor stays open.
    if (archive_ != nullptr) {
        archive_read_free(archive_);
    }
}

base::Status GzipSource::start() {
    archive_ = archive_read_new();
    if (archive_ == nullptr) {
        return base::fail("out of memory");
    }
    // libarchive decodes gzip itself with zlib; it would only warn when it had to run an
    // external program instead, which this build never asks for.
    if (archive_read_support_filter_gzip(archive_) < ARCHIVE_WARN ||
        archive_read_support_format_raw(archive_) != ARCHIVE_OK) {
        return base::fail(archive_error(archive_, "gzip decoding is not available"));
    }
    if (archive_read_open(archive_, input_.get(), nullptr, read_input, nullptr) != ARCHIVE_OK) {
        return base::fail(archive_error(archive_, "could not start decoding"));
    }
    struct archive_entry* entry = nullptr;
    const int header = archive_read_next_header(archive_, &entry);
    // Exactly one gzip layer over the data: libarchive would peel further layers, and
    // anything not gzip-compressed is not a package.
    if (header == ARCHIVE_FATAL) {
        return base::fail(archive_error(archive_, "could not start decoding"));
    }
    // The count includes libarchive's own input layer: plain data gives 1, one gzip layer 2 and
    // gzip inside gzip 3. Index 0 is the layer nearest the decoded data.
    if (header == ARCHIVE_EOF || archive_filter_count(archive_) != 2 ||
        archive_filter_code(archive_, 0) != ARCHIVE_FILTER_GZIP) {
        return base::fail("not in gzip format");
    }
    return {};
}

base::Result<std::unique_ptr<GzipSource>> GzipSource::from_file(int fd, std::uint64_t length) {
    std::unique_ptr<GzipSource> source(new GzipSource());
    // Asks for the current position without moving it; a descriptor that cannot seek, such as a
    // pipe, fails here.
    const off_t offset = ::lseek(fd, 0, SEEK_CUR);
    if (offset < 0) {
        return base::fail(base::os_error_text(errno));
    }
    source->input_->fd = fd;
    source->input_->offset = static_cast<std::uint64_t>(offset);
    source->input_->remaining = length;
    // Must come before start(), which already pulls input: with an empty buffer read_input would
    // report the end at once.
    source->input_->buffer.resize(package_read_buffer_size);
    if (auto started = source->start(); !started) {
        return base::fail(std::move(started.error()));
    }
    return source;
}

base::Result<std::unique_ptr<GzipSource>> GzipSource::from_memory(std::string_view bytes) {
    std::unique_ptr<GzipSource> source(new GzipSource());
    source->input_->from_memory = true;
    source->input_->memory = bytes;
    if (auto started = source->start(); !started) {
        return base::fail(std::move(started.error()));
    }
    return source;
}

base::Result<std::size_t> GzipSource::read(char* buffer, std::size_t size) {
    const la_ssize_t got = archive_read_data(archive_, buffer, size);
    // Negative values are libarchive's error codes, so past this check the cast is exact and 0
    // means the decoded stream has ended.
    if (got < 0) {
        return base::fail(archive_error(archive_, "gzip decoding failed"));
    }
    return static_cast<std::size_t>(got);
}

}  // namespace release
