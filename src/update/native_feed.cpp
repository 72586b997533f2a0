#include "update/native_feed.h"

#include <utility>

#include <fmt/format.h>

#include "base/json_decode.h"
#include "base/json_reader.h"

namespace update {
namespace {

base::Result<NativePackage> read_package(const base::json::Node& node) {
    return base::json::decode_record(node, "struct NativePackage", [](base::json::RecordReader& r) {
        NativePackage package;
        package.url = r.required<std::string>("url");
        package.size = r.required<std::uint64_t>("size");
        package.signature = r.required<std::string>("signature");
        return package;
    });
}

}  // namespace
}  // namespace update

template <>
struct base::json::Decoder<update::NativePackage> {
    static base::Result<update::NativePackage> decode(const Node& node) { return update::read_package(node); }
};

namespace update {

const NativePackage* NativeFeed::package_for(std::string_view platform) const {
    const auto found = platforms.find(std::string(platform));
    return found == platforms.end() ? nullptr : &found->second;
}

base::Result<NativeFeed> parse_native_feed(std::string_view text) {
    auto node = base::json::parse_strict(text);
    if (!node) {
        return base::fail(std::move(node.error()));
    }
    // The document chooses what gets installed: a key given twice, even in the platform map,
    // leaves it open which entry was meant, so nothing is taken from such a document.
    if (auto unique = base::json::refuse_repeated_keys(*node); !unique) {
        return base::fail(std::move(unique.error()));
    }
    auto feed = base::json::decode_record(*node, "struct NativeFeed", [](base::json::RecordReader& r) {
        NativeFeed document;
        document.version = r.required<std::string>("version");
        document.notes = r.optional<std::string>("notes");
        document.published = r.optional<std::string>("published");
        document.platforms = r.required_map<NativePackage>("platforms");
        return document;
    });
    if (!feed) {
        return feed;
    }
    // A version must name something to compare; a package must be somewhere and hold bytes.
    if (feed->version.empty()) {
        return base::fail("empty version");
    }
    for (const auto& [platform, package] : feed->platforms) {
        if (package.url.empty()) {
            return base::fail(fmt::format("empty package address for {}", platform));
        }
        if (package.size == 0) {
            return base::fail(fmt::format("zero package size for {}", platform));
        }
    }
    return feed;
}

}  // namespace update
