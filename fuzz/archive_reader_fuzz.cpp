// Package archives: any bytes, read as a tar stream and as a gzip stream holding one, must give
// entries or one error sentence, never a crash. Each entry's content must be exactly the size
// its headers declared, and every name the installer would accept must stay a relative path
// with one canonical spelling.
//
// The raw tar reading lets the mutator reach header fields, long names and extended headers
// directly; the gzip reading is how packages really arrive.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "release/member_names.h"
#include "release/tar_reader.h"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

bool is_sentence(const std::string& message) { return !message.empty(); }

void read_entries(release::ByteSource& source) {
    release::TarReader reader(source);
    // Every entry costs at least one 512-byte block, so the input's length bounds the loop.
    for (;;) {
        auto next = reader.next();
        if (!next) {
            check(is_sentence(next.error()), "an error says what went wrong");
            return;
        }
        if (!*next) {
            return;
        }
        const release::TarEntry& entry = **next;
        (void)release::tar_type_name(entry.type);

        const std::string name = release::package_member_name(entry.path);
        if (release::is_safe_relative_path(name)) {
            const std::string canonical = release::canonical_member_path(name);
            check(!canonical.empty() && canonical.front() != '/', "a safe name stays relative");
            check(release::is_safe_relative_path(canonical), "folding keeps a name safe");
            check(release::canonical_member_path(canonical) == canonical, "folding is stable");
        }

        std::uint64_t copied = 0;
        auto content = reader.read_content([&](std::string_view bytes) -> base::Status {
            check(bytes.size() <= release::package_read_buffer_size, "content comes in bounded pieces");
            copied += bytes.size();
            return {};
        });
        if (!content) {
            check(is_sentence(content.error()), "an error says what went wrong");
            return;
        }
        check(copied == entry.size, "content is exactly the declared size");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    release::MemorySource raw(bytes);
    read_entries(raw);

    if (auto gzip = release::GzipSource::from_memory(bytes)) {
        read_entries(**gzip);
    } else {
        check(is_sentence(gzip.error()), "an error says what went wrong");
    }
    return 0;
}
