/*
 * Walks a tar stream front to back, folding long-name and pax entries into the member that follows
 * them. next() leaves the source just after a member's header and records in remaining_ and
 * padding_ what lies before the next one; read_content() draws remaining_ down, and the following
 * next() discards whatever is left. The source is only read forward, so a member's content has to
 * be taken before next() is called again. Source and format faults come back as error results.
 */
#include "release/tar_reader.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "release/tar_header.h"

namespace release {

using namespace tar_header;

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

// The source is held by reference and must outlive the reader. The one buffer serves both skipping
// and content.
TarReader::TarReader(ByteSource& source) : source_(source), buffer_(package_read_buffer_size) {}

// The source may return fewer bytes than asked for, so this loops until size is met; a read of 0
// before that means a truncated archive. A size of 0 succeeds without touching the source.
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
    // Both counts are zeroed as they are taken; they start at zero, so the first next() skips
    // nothing.
    const std::uint64_t content = std::exchange(remaining_, 0);
    const std::uint64_t padding = std::exchange(padding_, 0);
    if (auto skipped = skip(content); !skipped) {
        return skipped;
    }
    return skip(padding);
}

base::Result<std::string> TarReader::read_extension(std::uint64_t size, bool is_name) {
    // Checked before the string is allocated, since size comes from the archive's own header.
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
    // Extension entries do not go through remaining_ and padding_, so their padding is skipped
    // here, leaving the source at the next header.
    if (auto skipped = skip((block_size - size % block_size) % block_size); !skipped) {
        return base::fail(std::move(skipped.error()));
    }
    return text;
}

// Loops over headers until one describes a member, absorbing long-name and pax entries on the way.
// Once ended_ is set, further calls return nothing without reading.
base::Result<std::optional<TarEntry>> TarReader::next() {
    if (ended_) {
        return std::nullopt;
    }
    if (auto finished = finish_entry(); !finished) {
        return base::fail(std::move(finished.error()));
    }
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
        // Has to come before the checksum test, which a zero block fails.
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
            // A long name and a long link may both precede one member, in either order, but a
            // second of the same kind is refused.
            if (is_name ? long_name.has_value() : long_link) {
                return base::fail(invalid_package("two long name entries describe the same member"));
            }
            // Read for a long link too, because the source has to move past its content.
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
        if (pax && pax->path) {
            entry.path = *pax->path;
        } else if (long_name) {
            entry.path = std::move(*long_name);
        } else {
            entry.path = header_path(header);
        }
        // Settled before remaining_ and padding_ are set, since the pax size decides where the
        // next header lies.
        if (pax && pax->size) {
            entry.size = *pax->size;
        }
        entry.pax_sparse = pax && pax->sparse;
        // Only the permission bits matter to a reader, and a writer's odd mode is no reason
        // to refuse the member: an unreadable field counts as no bits at all.
        const auto mode = numeric_field(field_bytes(header, mode_field));
        entry.mode = mode ? static_cast<std::uint32_t>(*mode & 07777U) : 0U;
        remaining_ = entry.size;
        // A size of 1300 puts 276 bytes in its last block and so needs 236 of padding; for an
        // exact multiple such as 1024 the outer remainder turns 512 into 0.
        padding_ = (block_size - entry.size % block_size) % block_size;
        return entry;
    }
}

// The view given to the sink is good only during that call, as buffer_ is reused. Once the content
// is used up, another call succeeds without calling the sink.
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
        // Counted before the sink runs, so that after a sink failure next() still skips exactly
        // the bytes not yet read.
        remaining_ -= *got;
        if (auto taken = sink(std::string_view(buffer_.data(), *got)); !taken) {
            return taken;
        }
    }
    return {};
}

}  // namespace release
