// Feeds arbitrary bytes to the strict JSON reader. Whatever it accepts must survive every
// decoder (a value or a message with a position, never a crash), and must write out and
// read back as the same value. The raw bytes are also written as a string, which must read
// back as valid UTF-8 whatever they were.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_decode.h"
#include "base/json_reader.h"
#include "base/json_writer.h"

namespace {

using namespace base::json;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

template <class T>
void check_decoded(const base::Result<T>& result) {
    if (!result) check(result.error().find(" at line ") != std::string::npos, "decode message names a place");
}

void decode_every_kind(const Node& node) {
    check_decoded(decode<bool>(node));
    check_decoded(decode<std::string>(node));
    check_decoded(decode<double>(node));
    check_decoded(decode<std::uint64_t>(node));
    check_decoded(decode<std::int64_t>(node));
    check_decoded(decode<std::uint32_t>(node));
    check_decoded(decode<std::int32_t>(node));
    check_decoded(decode<std::uint16_t>(node));
    check_decoded(decode<std::int16_t>(node));
    check_decoded(decode<std::optional<std::uint8_t>>(node));
    check_decoded(decode<std::vector<std::string>>(node));
    check_decoded(decode<std::map<std::string, std::uint64_t>>(node));
    check_decoded(decode<std::map<std::string, std::vector<std::optional<double>>>>(node));
    check(!describe(node).empty(), "every value has a description");
}

struct Probe {
    std::string type;
    std::optional<std::uint64_t> pid;
    bool ready = false;
    std::map<std::string, std::string> files;
    std::vector<std::string> list;
};

// Reads the node as a record with a few fixed fields plus every key it holds, nesting into
// objects, so that duplicates, type errors and missing fields all occur.
base::Status read_probe(const Node& node) {
    const auto result = decode_record(node, "struct Probe", [](RecordReader& r) {
        Probe probe;
        probe.type = r.required<std::string>("type");
        probe.pid = r.optional<std::uint64_t>("pid");
        probe.ready = r.optional_or<bool>("coreReady", false);
        probe.files = r.optional_or<std::map<std::string, std::string>>("files", {});
        probe.list = r.optional_or<std::vector<std::string>>("list", {});
        r.optional("child", [](const Node& inner) -> base::Result<int> {
            if (auto status = read_probe(inner); !status) return base::fail(status.error());
            return 0;
        });
        return probe;
    });
    if (!result) {
        check(result.error().find(" at line ") != std::string::npos, "record message names a place");
        return base::fail(result.error());
    }
    return {};
}

void read_every_key(const Node& node) {
    const auto* members = node.if_object();
    if (members == nullptr) return;
    RecordReader reader(node, "struct Everything");
    for (const auto& member : *members) {
        reader.optional<std::string>(member.key);
        reader.required(member.key, [](const Node& value) -> base::Result<int> {
            read_every_key(value);
            return 0;
        });
    }
    check(reader.finish().has_value() == reader.ok(), "finish agrees with ok");
}

void round_trip(const Node& node) {
    const auto value = to_ordered_json(node);
    const auto compact = to_compact(value);
    for (const auto& text : {to_pretty(value, TrailingNewline::yes), compact}) {
        const auto again = parse_strict(text);
        check(again.has_value(), "written text reads back");
        const auto back = to_ordered_json(*again);
        check(back == value, "read back as the same value");
        check(to_compact(back) == compact, "writing is stable");
    }
}

void write_raw_string(std::string_view bytes) {
    const auto text = to_compact(nlohmann::ordered_json(std::string(bytes)));
    const auto again = parse_strict(text);
    check(again.has_value(), "any string writes as valid JSON");
    check(again->if_string() != nullptr, "and reads back as a string");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    write_raw_string(bytes);
    const auto node = parse_strict(bytes);
    if (!node) {
        check(node.error().find(" at line ") != std::string::npos, "syntax message names a place");
        return 0;
    }
    decode_every_kind(*node);
    (void)read_probe(*node);
    read_every_key(*node);
    round_trip(*node);
    return 0;
}
