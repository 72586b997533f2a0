/*
 * Unpacks a gzip-compressed tar package into a staging folder. Data is pulled: unpack_package asks
 * TarReader for the next member, TarReader reads from a ByteSource, and GzipSource lets libarchive
 * decode a file or a memory range. The tar layer is parsed here, while libarchive sees only a raw
 * stream. A regular file's content passes through one sink that hashes and writes it, into a
 * descriptor opened by StagingTree. TarReader only moves forward: call next, then read_content if
 * the content is wanted, then next again, which discards whatever is left of the member before.
 */
#include "live/package_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "base/os_error.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "base/write_all.h"
#include "live/manifest.h"
#include "live/sha256.h"

namespace live_update {
namespace {

// Tar is laid out in blocks of this size: a header fills one, and content is padded up to a whole
// number of them.
constexpr std::size_t block_size = 512;

std::string invalid_package(std::string_view what) { return fmt::format("invalid package: {}", what); }

// ---- tar headers ----------------------------------------------------------------------------

// Field offsets and lengths of a tar header block.
struct Field {
    std::size_t offset;
    std::size_t length;
};
constexpr Field name_field{0, 100};
constexpr Field mode_field{100, 8};
constexpr Field size_field{124, 12};
constexpr Field checksum_field{148, 8};
constexpr std::size_t type_offset = 156;
constexpr Field magic_field{257, 6};
constexpr Field prefix_field{345, 155};

std::string_view field_bytes(const char* header, Field field) {
    return {header + field.offset, field.length};
}

// A text field ends at its first NUL or at its end.
std::string_view text_field(const char* header, Field field) {
    const std::string_view bytes = field_bytes(header, field);
    // Without a NUL, find gives npos and substr keeps the whole field, which is how a name of
    // exactly 100 bytes is stored.
    return bytes.substr(0, bytes.find('\0'));
}

// An unsigned number: octal digits between optional spaces and NULs, or base-256 (the high
// bit of the first byte set) for values that octal cannot hold. An empty field reads as 0.
std::optional<std::uint64_t> numeric_field(std::string_view bytes) {
    const auto first = static_cast<unsigned char>(bytes.front());
    if ((first & 0x80U) != 0) {
        if (first == 0xff) {
            return std::nullopt;  // negative
        }
        // The marker bit is dropped and the remaining bytes are read big-endian: a field ending in
        // 0x01 0x00 with only zero bits before that gives 256.
        std::uint64_t value = first & 0x7fU;
        for (const char c : bytes.substr(1)) {
            // Shifting a larger value left by eight would lose its top bits, so it is refused
            // instead of wrapping round.
            if (value > (UINT64_MAX >> 8)) {
                return std::nullopt;
            }
            value = (value << 8) | static_cast<unsigned char>(c);
        }
        return value;
    }
    std::size_t at = 0;
    while (at < bytes.size() && bytes[at] == ' ') {
        ++at;
    }
    // The longest field read here has 12 bytes, so at most 36 bits of octal digits, and this sum
    // can't overflow.
    std::uint64_t value = 0;
    for (; at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '7'; ++at) {
        value = value * 8 + static_cast<std::uint64_t>(bytes[at] - '0');
    }
    // Only padding may follow the digits. "644 8" is refused as a whole and not read as 644.
    for (; at < bytes.size(); ++at) {
        if (bytes[at] != ' ' && bytes[at] != '\0') {
            return std::nullopt;
        }
    }
    return value;
}

// The checksum is the sum of the header's bytes with the checksum field counted as blanks.
// Writers disagree on whether bytes are signed, so both sums are accepted.
bool checksum_matches(const char* header) {
    std::string_view stored = field_bytes(header, checksum_field);
    const auto first = stored.find_first_not_of(' ');
    // A real digit is demanded because numeric_field reads an empty field as 0. This also refuses
    // the base-256 form, whose first byte is no octal digit.
    if (first == std::string_view::npos || stored[first] < '0' || stored[first] > '7') {
        return false;
    }
    const auto expected = numeric_field(stored);
    if (!expected) {
        return false;
    }
    std::uint64_t unsigned_sum = 0;
    // The two sums differ only when the header holds bytes above 0x7f, for instance a UTF-8 name:
    // 0xC3 adds 195 to one and -61 to the other.
    std::int64_t signed_sum = 0;
    for (std::size_t i = 0; i < block_size; ++i) {
        const bool in_field = i >= checksum_field.offset && i < checksum_field.offset + checksum_field.length;
        const char byte = in_field ? ' ' : header[i];
        unsigned_sum += static_cast<unsigned char>(byte);
        signed_sum += static_cast<signed char>(byte);
    }
    return *expected == unsigned_sum || static_cast<std::int64_t>(*expected) == signed_sum;
}

bool is_zero_block(const char* header) {
    // Such a block marks the end of the archive. Its checksum field holds no digit, so next() must
    // make this test before checksum_matches.
    return std::all_of(header, header + block_size, [](char c) { return c == '\0'; });
}

// prefix/name for POSIX ustar headers; GNU headers use the prefix bytes for other things.
std::string header_path(const char* header) {
    const std::string name(text_field(header, name_field));
    // The NUL after "ustar" is part of the comparison, since GNU headers have a space there. With
    // prefix "ui/assets" and name "app.js" the path becomes "ui/assets/app.js".
    if (field_bytes(header, magic_field) == std::string_view("ustar\0", 6)) {
        const std::string_view prefix = text_field(header, prefix_field);
        if (!prefix.empty()) {
            return std::string(prefix) + "/" + name;
        }
    }
    return name;
}

// What one extended header says about the member after it. An empty optional leaves the value from
// elsewhere in force.
struct PaxValues {
    std::optional<std::string> path;
    std::optional<std::uint64_t> size;
    bool sparse = false;
};

// Records "<length> <key>=<value>\n", where the length counts the whole record.
base::Result<PaxValues> parse_pax(std::string_view text) {
    const auto malformed = [] { return base::fail(invalid_package("malformed pax extended header")); };
    PaxValues values;
    while (!text.empty()) {
        const auto space = text.find(' ');
        if (space == std::string_view::npos || space == 0) {
            return malformed();
        }
        std::size_t length = 0;
        // In "18 path=ui/app.js\n" the length 18 covers the two digits, the space, the 14 bytes of
        // text and the newline. Comparing `end` with the space refuses anything but digits before
        // it.
        const auto [end, error] = std::from_chars(text.data(), text.data() + space, length);
        if (error != std::errc() || end != text.data() + space || length <= space + 1 || length > text.size() ||
            text[length - 1] != '\n') {
            return malformed();
        }
        // The checks above keep this in range: length is at least space + 2, so the subtraction
        // can't wrap, and the record ends inside the text. In the example it takes 14 bytes from
        // position 3.
        const std::string_view record = text.substr(space + 1, length - space - 2);
        const auto equals = record.find('=');
        if (equals == std::string_view::npos) {
            return malformed();
        }
        const std::string_view key = record.substr(0, equals);
        const std::string_view value = record.substr(equals + 1);
        // Keys other than these are passed over, though their records must still be well formed.
        // When a key is repeated, the later record wins.
        if (key == "path") {
            values.path = std::string(value);
        } else if (key == "size") {
            std::uint64_t size = 0;
            const auto [size_end, size_error] = std::from_chars(value.data(), value.data() + value.size(), size);
            if (size_error != std::errc() || size_end != value.data() + value.size() || value.empty()) {
                return malformed();
            }
            values.size = size;
        } else if (key.starts_with("GNU.sparse.")) {
            values.sparse = true;
        }
        text.remove_prefix(length);
    }
    return values;
}

// ---- the staging folder ---------------------------------------------------------------------

std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // Using <= gives the empty piece after a trailing slash: "a/" yields "a" and "", and an empty
    // path yields one empty piece. The result therefore has at least one element, which callers
    // rely on when they take back().
    while (start <= path.size()) {
        const auto slash = std::min(path.find('/', start), path.size());
        pieces.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return pieces;
}

// Opens (creating when missing) the folder `name` inside `parent`, never through a link.
base::Result<base::UniqueFd> open_or_create_folder(int parent, const std::string& name) {
    // The first round tries to open; if the folder is missing it is made, and the second round
    // opens it. Opening again is needed because mkdirat returns no descriptor.
    for (int attempt = 0; attempt < 2; ++attempt) {
        base::UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd) {
            return fd;
        }
        // Only a missing folder is worth creating. A link or a plain file under this name gives
        // another error and ends the attempt.
        if (errno != ENOENT || attempt == 1) {
            break;
        }
        // EEXIST means something else made the name in the meantime. The next open decides whether
        // it is a real folder.
        if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) {
            break;
        }
    }
    return base::fail(base::os_error_text(errno));
}

// Creates folders and files below the staging folder. Every step goes through descriptors
// opened relative to the staging folder with O_NOFOLLOW, so no link, whatever planted it, can
// lead a write outside.
class StagingTree {
public:
    // The root descriptor is borrowed: it is not closed here and must stay open as long as this
    // object is used.
    explicit StagingTree(int root_fd) : root_fd_(root_fd) {}

    // The folder `pieces[0..count)` below the root, created as needed.
    base::Result<int> folder(const std::vector<std::string_view>& pieces, std::size_t count) {
        std::string key;
        for (std::size_t i = 0; i < count; ++i) {
            key.append(pieces[i]).push_back('/');
        }
        if (count == 0) {
            return root_fd_;
        }
        // Members of one folder that follow each other reuse its descriptor instead of walking
        // down from the root again. The returned number belongs to this object and holds only
        // until a call for a different folder replaces it.
        if (cached_fd_ && key == cached_key_) {
            return cached_fd_.get();
        }
        base::UniqueFd current;
        for (std::size_t i = 0; i < count; ++i) {
            // Each piece is opened relative to the one before, so O_NOFOLLOW applies at every
            // level. Given a whole path, openat would apply it to the last component only.
            auto next = open_or_create_folder(current ? current.get() : root_fd_, std::string(pieces[i]));
            if (!next) {
                return base::fail(std::move(next.error()));
            }
            current = std::move(*next);
        }
        // The cache changes only after the whole walk has succeeded, so a failed walk leaves the
        // earlier key and descriptor matching each other.
        cached_key_ = std::move(key);
        cached_fd_ = std::move(current);
        return cached_fd_.get();
    }

    // A new, empty file; an earlier file of the same name is replaced.
    base::Result<base::UniqueFd> create_file(std::string_view canonical) {
        const auto pieces = split_path(canonical);
        auto parent = folder(pieces, pieces.size() - 1);
        if (!parent) {
            return base::fail(std::move(parent.error()));
        }
        const std::string leaf(pieces.back());
        // O_EXCL refuses a name that already exists, a link included, so nothing already there is
        // opened or truncated. One removal and one more try are allowed.
        for (int attempt = 0; attempt < 2; ++attempt) {
            base::UniqueFd fd(
                ::openat(*parent, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
            if (fd) {
                return fd;
            }
            if (errno != EEXIST || attempt == 1) {
                break;
            }
            // A second member of the same name: the later one wins, as a fresh file.
            if (::unlinkat(*parent, leaf.c_str(), 0) != 0) {
                break;
            }
        }
        return base::fail(base::os_error_text(errno));
    }

    base::Status create_folder(std::string_view canonical) {
        const auto pieces = split_path(canonical);
        auto made = folder(pieces, pieces.size());
        if (!made) {
            return base::fail(std::move(made.error()));
        }
        return {};
    }

private:
    int root_fd_;
    std::string cached_key_;
    base::UniqueFd cached_fd_;
};

}  // namespace

// ---- sources --------------------------------------------------------------------------------

base::Result<std::size_t> MemorySource::read(char* buffer, std::size_t size) {
    // At the end of the bytes the count is 0, which readers of a ByteSource take as the end of the
    // stream.
    const std::size_t count = std::min(size, bytes_.size());
    std::memcpy(buffer, bytes_.data(), count);
    bytes_.remove_prefix(count);
    return count;
}

// The state behind libarchive's read callback. Either the descriptor fields or the memory view are
// in use, as from_memory tells.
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

// libarchive's read callback: it points *block at the next compressed bytes and returns their
// count, 0 at the end or -1 on error. The block must stay valid until the next call.
la_ssize_t read_input(struct archive* archive, void* client, const void** block) {
    auto* input = static_cast<GzipSource::Input*>(client);
    if (input->from_memory) {
        *block = input->memory.data();
        const auto count = input->memory.size();
        // The whole range is handed over in one block. Emptying the view makes the next call
        // report the end.
        input->memory = {};
        return static_cast<la_ssize_t>(count);
    }
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(input->remaining, input->buffer.size()));
    if (wanted == 0) {
        return 0;
    }
    for (;;) {
        // pread takes its own offset, so the descriptor's file position stays put. A file shorter
        // than `remaining` gives 0 here, which ends the input early.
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
    // The archive holds a pointer to input_. Members are destroyed after this body has run, so the
    // input outlives the archive.
    if (archive_ != nullptr) {
        archive_read_free(archive_);
    }
}

// Sets up decoding and reads the first header, which makes libarchive choose its filters. On
// failure the caller drops the source, and the destructor frees the archive.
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
    // No close callback is given: the descriptor or memory stays the caller's to release, and must
    // last as long as the source.
    if (archive_read_open(archive_, input_.get(), nullptr, read_input, nullptr) != ARCHIVE_OK) {
        return base::fail(archive_error(archive_, "could not start decoding"));
    }
    struct archive_entry* entry = nullptr;
    // The raw format presents the decoded stream as the data of a single entry, so this one header
    // is read and then only data.
    const int header = archive_read_next_header(archive_, &entry);
    // Exactly one gzip layer over the data: libarchive would peel further layers, and
    // anything not gzip-compressed is not a package.
    if (header == ARCHIVE_FATAL) {
        return base::fail(archive_error(archive_, "could not start decoding"));
    }
    // libarchive counts its own innermost input as a filter too, so one gzip layer gives 2. Data
    // that isn't compressed gives 1, and gzip inside gzip gives 3.
    if (header == ARCHIVE_EOF || archive_filter_count(archive_) != 2 ||
        archive_filter_code(archive_, 0) != ARCHIVE_FILTER_GZIP) {
        return base::fail("not in gzip format");
    }
    return {};
}

base::Result<std::unique_ptr<GzipSource>> GzipSource::from_file(int fd, std::uint64_t length) {
    std::unique_ptr<GzipSource> source(new GzipSource());
    // Reading starts at the descriptor's present position and not at the start of the file. A
    // descriptor that can't seek, such as a pipe, fails here.
    const off_t offset = ::lseek(fd, 0, SEEK_CUR);
    if (offset < 0) {
        return base::fail(base::os_error_text(errno));
    }
    source->input_->fd = fd;
    source->input_->offset = static_cast<std::uint64_t>(offset);
    source->input_->remaining = length;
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
    // Every negative code is a failure, libarchive's warnings included. A result of 0 means the
    // decoded data has ended.
    if (got < 0) {
        return base::fail(archive_error(archive_, "gzip decoding failed"));
    }
    return static_cast<std::size_t>(got);
}

// ---- entries --------------------------------------------------------------------------------

std::string tar_type_name(unsigned char type) {
    switch (type) {
        case tar_type::regular:
        case tar_type::regular_old:
            return "Regular";
        case tar_type::hard_link:
            return "Link";
        case tar_type::symlink:
            return "Symlink";
        case tar_type::char_device:
            return "Char";
        case tar_type::block_device:
            return "Block";
        case tar_type::directory:
            return "Directory";
        case tar_type::fifo:
            return "Fifo";
        case tar_type::contiguous:
            return "Continuous";
        case tar_type::pax_local:
            return "XHeader";
        case tar_type::pax_global:
            return "XGlobalHeader";
        case tar_type::gnu_long_name:
            return "GNULongName";
        case tar_type::gnu_long_link:
            return "GNULongLink";
        case tar_type::gnu_sparse:
            return "GNUSparse";
        default:
            return fmt::format("Other({})", static_cast<unsigned>(type));
    }
}

TarReader::TarReader(ByteSource& source) : source_(source), buffer_(package_read_buffer_size) {}

// Fills the buffer completely or fails. A source may return fewer bytes than asked for, so the
// loop goes on until all have come.
base::Status TarReader::read_exact(char* buffer, std::size_t size) {
    while (size > 0) {
        auto got = source_.read(buffer, size);
        if (!got) {
            return base::fail(invalid_package(got.error()));
        }
        if (*got == 0) {
            return base::fail(invalid_package("unexpected end of archive"));
        }
        buffer += *got;
        size -= *got;
    }
    return {};
}

// A ByteSource can't seek, so skipping means reading into the shared buffer and dropping the
// result. A size larger than the stream ends in the error for an early end.
base::Status TarReader::skip(std::uint64_t size) {
    while (size > 0) {
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer_.size()));
        if (auto read = read_exact(buffer_.data(), chunk); !read) {
            return read;
        }
        size -= chunk;
    }
    return {};
}

base::Status TarReader::finish_entry() {
    // Both counters are cleared before skipping, so a repeated call has nothing left to skip.
    // After a full read_content only the padding remains.
    const std::uint64_t content = std::exchange(remaining_, 0);
    const std::uint64_t padding = std::exchange(padding_, 0);
    if (auto skipped = skip(content); !skipped) {
        return skipped;
    }
    return skip(padding);
}

base::Result<std::string> TarReader::read_extension(std::uint64_t size, bool is_name) {
    // The size comes from the header, so it is checked before memory of that size is allocated.
    if (size > max_tar_extension_size) {
        if (is_name) {
            return base::fail(fmt::format("invalid package path: a long name of {} bytes is over the limit", size));
        }
        return base::fail(invalid_package(fmt::format("an extended header of {} bytes is over the limit", size)));
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    if (auto read = read_exact(text.data(), text.size()); !read) {
        return base::fail(std::move(read.error()));
    }
    // Extension text is padded like file content: 100 bytes are followed by 412 of padding. The
    // outer remainder turns the 512 that a size of 1024 would give into 0.
    if (auto skipped = skip((block_size - size % block_size) % block_size); !skipped) {
        return base::fail(std::move(skipped.error()));
    }
    return text;
}

// Returns the next member, or nothing at the end, and again nothing on later calls. Long names and
// extended headers come before the member they describe, so the loop collects them until an
// ordinary header arrives.
base::Result<std::optional<TarEntry>> TarReader::next() {
    if (ended_) {
        return std::nullopt;
    }
    if (auto finished = finish_entry(); !finished) {
        return base::fail(std::move(finished.error()));
    }
    // These are local to one call, so an extension applies to a single member and can't carry over
    // to the one after.
    std::optional<std::string> long_name;
    bool long_link = false;
    std::optional<PaxValues> pax;
    char header[block_size];
    for (;;) {
        // The stream may end cleanly only where a header would start.
        std::size_t got = 0;
        while (got < block_size) {
            auto read = source_.read(header + got, block_size - got);
            if (!read) {
                return base::fail(invalid_package(read.error()));
            }
            if (*read == 0) {
                if (got == 0) {
                    ended_ = true;
                    return std::nullopt;
                }
                return base::fail(invalid_package("unexpected end of archive"));
            }
            got += *read;
        }
        // The first zero block ends the archive, and whatever follows it is not read.
        if (is_zero_block(header)) {
            ended_ = true;
            return std::nullopt;
        }
        if (!checksum_matches(header)) {
            return base::fail(invalid_package("tar header checksum does not match"));
        }
        const auto size = numeric_field(field_bytes(header, size_field));
        if (!size) {
            return base::fail(invalid_package("tar header has an invalid size"));
        }
        const auto type = static_cast<unsigned char>(header[type_offset]);
        if (type == tar_type::gnu_long_name || type == tar_type::gnu_long_link) {
            const bool is_name = type == tar_type::gnu_long_name;
            // A long name and a long link may both precede one member, so each is tracked for
            // itself and only a repeat of the same kind is refused.
            if (is_name ? long_name.has_value() : long_link) {
                return base::fail(invalid_package("two long name entries describe the same member"));
            }
            auto text = read_extension(*size, is_name);
            if (!text) {
                return base::fail(std::move(text.error()));
            }
            if (is_name) {
                // GNU tar ends the name with a NUL; any NUL inside stays and fails the name rule.
                while (!text->empty() && text->back() == '\0') {
                    text->pop_back();
                }
                long_name = std::move(*text);
            } else {
                long_link = true;  // link targets are never used: links are refused
            }
            continue;
        }
        if (type == tar_type::pax_local) {
            if (pax) {
                return base::fail(invalid_package("two extended headers describe the same member"));
            }
            auto text = read_extension(*size, false);
            if (!text) {
                return base::fail(std::move(text.error()));
            }
            auto values = parse_pax(*text);
            if (!values) {
                return base::fail(std::move(values.error()));
            }
            pax = std::move(*values);
            continue;
        }

        TarEntry entry;
        entry.type = type;
        entry.size = *size;
        // The extended header's path goes first, then the GNU long name, then the header's own
        // field, where a long name may have been cut to fit.
        if (pax && pax->path) {
            entry.path = *pax->path;
        } else if (long_name) {
            entry.path = std::move(*long_name);
        } else {
            entry.path = header_path(header);
        }
        if (pax && pax->size) {
            entry.size = *pax->size;
        }
        entry.pax_sparse = pax && pax->sparse;
        // Only the permission bits matter to a reader, and a writer's odd mode is no reason
        // to refuse the member: an unreadable field counts as no bits at all.
        const auto mode = numeric_field(field_bytes(header, mode_field));
        entry.mode = mode ? static_cast<std::uint32_t>(*mode & 07777U) : 0U;
        // Taken from entry.size and not from the header, because an extended header may have
        // replaced the size. A wrong value here would make the next header be read from the wrong
        // place.
        remaining_ = entry.size;
        padding_ = (block_size - entry.size % block_size) % block_size;
        return entry;
    }
}

base::Status TarReader::read_content(const std::function<base::Status(std::string_view)>& sink) {
    while (remaining_ > 0) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, buffer_.size()));
        auto got = source_.read(buffer_.data(), wanted);
        if (!got) {
            return base::fail(invalid_package(got.error()));
        }
        if (*got == 0) {
            return base::fail(invalid_package("unexpected end of archive"));
        }
        // Counted before the sink runs, so the counter still matches the stream position when the
        // sink fails. The view passed to the sink points into buffer_ and is overwritten by the
        // next read.
        remaining_ -= *got;
        if (auto taken = sink(std::string_view(buffer_.data(), *got)); !taken) {
            return taken;
        }
    }
    return {};
}

// ---- names ----------------------------------------------------------------------------------

std::string package_member_name(std::string_view raw_path) {
    std::string name = base::text::from_utf8_lossy(raw_path);
    std::replace(name.begin(), name.end(), '\\', '/');
    std::string_view view = name;
    while (view.starts_with("./")) {
        view.remove_prefix(2);
    }
    while (view.ends_with('/')) {
        view.remove_suffix(1);
    }
    return std::string(view);
}

std::string canonical_member_path(std::string_view safe_path) {
    std::string canonical;
    for (const std::string_view piece : split_path(safe_path)) {
        // "a/./b//c" becomes "a/b/c". A ".." would be kept as it is, so the path must have passed
        // is_safe_relative_path before.
        if (piece == "." || piece.empty()) {
            continue;
        }
        if (!canonical.empty()) {
            canonical.push_back('/');
        }
        canonical.append(piece);
    }
    return canonical;
}

// ---- unpacking ------------------------------------------------------------------------------

base::Result<UnpackedDigests> unpack_package(ByteSource& tar_stream, int staging_fd,
                                             const std::map<std::string, std::string>& listed) {
    // Only the keys of `listed` are used here; the digests worked out along the way go to the
    // caller for comparison. An error returns no digests and leaves the files written so far in
    // the staging folder.
    TarReader reader(tar_stream);
    StagingTree tree(staging_fd);
    UnpackedDigests digests;
    Sha256 hasher;
    for (;;) {
        auto next = reader.next();
        if (!next) {
            return base::fail(std::move(next.error()));
        }
        if (!*next) {
            return digests;
        }
        const TarEntry& entry = **next;
        const std::string name = package_member_name(entry.path);
        // "./" has become an empty name by now, while "." keeps its dot, so both forms are tested.
        if (name.empty() || name == ".") {
            continue;  // the archive's root
        }
        if (!is_safe_relative_path(name)) {
            return base::fail(fmt::format("unsafe path in package: {}", name));
        }
        const bool regular = entry.type == tar_type::regular || entry.type == tar_type::regular_old ||
                             entry.type == tar_type::contiguous;
        // A sparse file in pax form carries a regular type, but its data is not the plain content.
        // It is kept out here and refused in the last branch.
        if (regular && !entry.pax_sparse) {
            // The lookup uses the cleaned name as the manifest spells it, while the file and its
            // digest go under the canonical path.
            if (!listed.contains(name)) {
                return base::fail(fmt::format("unexpected file in package: {}", name));
            }
            std::string canonical = canonical_member_path(name);
            auto file = tree.create_file(canonical);
            if (!file) {
                return base::fail(std::move(file.error()));
            }
            const int fd = file->get();
            auto copied = reader.read_content([&](std::string_view bytes) -> base::Status {
                hasher.update(bytes);
                if (const int error = base::write_all(fd, bytes); error != 0) {
                    return base::fail(base::os_error_text(error));
                }
                return base::Status{};
            });
            if (!copied) {
                return base::fail(std::move(copied.error()));
            }
            // The descriptor is released first so that it isn't closed a second time. The result
            // is checked because some file systems report a failed write only at close.
            if (::close(file->release()) != 0) {
                return base::fail(base::os_error_text(errno));
            }
            // A later member with the same path replaces the digest, just as create_file replaced
            // the file.
            digests.insert_or_assign(std::move(canonical), hasher.hex_digest());
        } else if (entry.type == tar_type::directory) {
            // Folders need no entry in `listed`. Those a file needs are made by create_file, so
            // this branch matters for folders that hold no file.
            if (auto made = tree.create_folder(canonical_member_path(name)); !made) {
                return base::fail(std::move(made.error()));
            }
        } else if (entry.type == tar_type::pax_global || entry.type == tar_type::pax_local) {
            // A global header's content is skipped by the next call to next(). Local ones are
            // consumed inside next() and do not come out as entries.
            continue;
        } else {
            const std::string kind = entry.pax_sparse ? tar_type_name(tar_type::gnu_sparse) : tar_type_name(entry.type);
            return base::fail(fmt::format("unsupported entry {} ({})", name, kind));
        }
    }
}

// Opens an existing file under dir_fd without following a link at any level, and creates no
// folders. `flags` must not include O_CREAT, since no mode is passed to openat.
base::Result<base::UniqueFd> open_below(int dir_fd, std::string_view safe_path, int flags) {
    const std::string canonical = canonical_member_path(safe_path);
    const auto pieces = split_path(canonical);
    base::UniqueFd folder;
    // Stops before the last piece, which is the file itself. For "ui/index.html" only "ui" is
    // opened as a folder; a path of one piece is opened directly in dir_fd.
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        base::UniqueFd next(::openat(folder ? folder.get() : dir_fd, std::string(pieces[i]).c_str(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            return base::fail(base::os_error_text(errno));
        }
        folder = std::move(next);
    }
    base::UniqueFd file(::openat(folder ? folder.get() : dir_fd, std::string(pieces.back()).c_str(),
                                 flags | O_NOFOLLOW | O_CLOEXEC));
    if (!file) {
        return base::fail(base::os_error_text(errno));
    }
    return file;
}

}  // namespace live_update
