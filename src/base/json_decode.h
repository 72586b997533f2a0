#pragma once
// Typed reading of a parsed JSON tree (json_reader.h). Messages keep one fixed wording, since
// other programs and our own error texts quote them:
// "invalid type: string \"x\", expected u64 at line 1 column 9",
// "missing field `type` at line 1 column 2", "duplicate field `type` at line 1 column 20".
//
//   Result<Manifest> read_manifest(const json::Node& node) {
//       return json::decode_record(node, "struct SignedManifest", [](json::RecordReader& r) {
//           Manifest m;
//           m.payload = r.required<std::string>("payload");
//           m.signature = r.required<std::string>("signature");
//           m.note = r.optional<std::string>("note");          // absent or null: none
//           m.files = r.required_map<std::string>("files");    // repeated keys: later wins
//           return m;
//       });
//   }
//
// Nothing here throws; every failure is a Result carrying one sentence.

#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/json_reader.h"
#include "base/result.h"

namespace base::json {

// ---- The wording of messages, shared with other readers of JSON values ----

// What a value turned out to be: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Node& node);
std::string describe(const nlohmann::json& value);
std::string describe(const nlohmann::ordered_json& value);

std::string describe_string(std::string_view text);  // string "x", quoted and escaped
std::string describe_float(double value);             // floating point `1.0`

// "invalid type: {unexpected}, expected {expected}": the value has the wrong kind.
std::string invalid_type(std::string_view unexpected, std::string_view expected);
// "invalid value: {unexpected}, expected {expected}": right kind, refused value.
std::string invalid_value(std::string_view unexpected, std::string_view expected);
std::string missing_field(std::string_view key);    // missing field `key`
std::string duplicate_field(std::string_view key);  // duplicate field `key`

// Appends " at line L column C".
std::string at(std::string_view message, Position position);

// Where a message about the node points: just after a scalar, just before a container.
Position report_position(const Node& node);

// Refuses a key given twice in any object of the tree, records and maps alike, for documents
// in which no repeated key has a meaning: the first repeat in the text gives
// "duplicate field `key` at line L column C".
Status refuse_repeated_keys(const Node& node);

// ---- Decoders ----

// How a T is read from a node. Specialise it for a record type to make the record usable
// as a field, a list element or a map value:
//   template <> struct base::json::Decoder<Manifest> {
//       static Result<Manifest> decode(const Node& node) { return read_manifest(node); }
//   };
template <class T>
struct Decoder;

template <class T>
Result<T> decode(const Node& node) {
    return Decoder<T>::decode(node);
}

template <>
struct Decoder<bool> {
    static Result<bool> decode(const Node& node);
};

template <>
struct Decoder<std::string> {
    static Result<std::string> decode(const Node& node);
};

// Floats, and integers converted to the nearest double.
template <>
struct Decoder<double> {
    static Result<double> decode(const Node& node);
};

// Integers only (5.0 and 5e0 are floats); the value must fit in [min, max].
Result<std::uint64_t> decode_unsigned(const Node& node, std::uint64_t max, std::string_view expected);
Result<std::int64_t> decode_signed(const Node& node, std::int64_t min, std::int64_t max,
                                   std::string_view expected);

namespace detail {
template <class Int>
constexpr std::string_view integer_name() {
    if constexpr (std::is_same_v<Int, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<Int, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<Int, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<Int, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<Int, std::int64_t>) return "i64";
    else if constexpr (std::is_same_v<Int, std::int32_t>) return "i32";
    else if constexpr (std::is_same_v<Int, std::int16_t>) return "i16";
    else return "i8";
}

template <class Int>
concept FixedWidthInteger =
    std::same_as<Int, std::uint64_t> || std::same_as<Int, std::uint32_t> ||
    std::same_as<Int, std::uint16_t> || std::same_as<Int, std::uint8_t> ||
    std::same_as<Int, std::int64_t> || std::same_as<Int, std::int32_t> ||
    std::same_as<Int, std::int16_t> || std::same_as<Int, std::int8_t>;
}  // namespace detail

template <detail::FixedWidthInteger Int>
struct Decoder<Int> {
    static Result<Int> decode(const Node& node) {
        constexpr auto name = detail::integer_name<Int>();
        if constexpr (std::is_unsigned_v<Int>) {
            auto value = decode_unsigned(node, std::numeric_limits<Int>::max(), name);
            if (!value) return fail(std::move(value.error()));
            return static_cast<Int>(*value);
        } else {
            auto value = decode_signed(node, std::numeric_limits<Int>::min(), std::numeric_limits<Int>::max(), name);
            if (!value) return fail(std::move(value.error()));
            return static_cast<Int>(*value);
        }
    }
};

// null is "none"; anything else must be a T.
template <class T>
struct Decoder<std::optional<T>> {
    static Result<std::optional<T>> decode(const Node& node) {
        if (node.is_null()) return std::optional<T>();
        auto value = json::decode<T>(node);
        if (!value) return fail(std::move(value.error()));
        return std::optional<T>(std::move(*value));
    }
};

template <class T>
struct Decoder<std::vector<T>> {
    static Result<std::vector<T>> decode(const Node& node) {
        const auto* items = node.if_array();
        if (items == nullptr) return fail(at(invalid_type(describe(node), "a sequence"), report_position(node)));
        std::vector<T> result;
        result.reserve(items->size());
        for (const auto& item : *items) {
            auto value = json::decode<T>(item);
            if (!value) return fail(std::move(value.error()));
            result.push_back(std::move(*value));
        }
        return result;
    }
};

// A map, unlike a record, takes a repeated key: the later value wins. Ordered by key bytes.
template <class T>
struct Decoder<std::map<std::string, T>> {
    static Result<std::map<std::string, T>> decode(const Node& node) {
        const auto* members = node.if_object();
        if (members == nullptr) return fail(at(invalid_type(describe(node), "a map"), report_position(node)));
        std::map<std::string, T> result;
        for (const auto& member : *members) {
            auto value = json::decode<T>(member.value);
            if (!value) return fail(std::move(value.error()));
            result.insert_or_assign(member.key, std::move(*value));
        }
        return result;
    }
};

// ---- Records ----

// Reads the fields of one JSON object as a record. Every getter returns a usable value (the
// default when the field failed), and the reader keeps the error to report; `finish` gives
// it. Of several faults the one earliest in the text is reported, and a missing field only
// when nothing else is wrong, as a reader that walks the text once would report them.
// A field of the record given twice is an error; keys that no getter asks for are ignored.
// The node must outlive the reader.
class RecordReader {
public:
    // `expected` names the record in messages, e.g. "struct SignedManifest".
    RecordReader(const Node& node, std::string_view expected);

    // The field must be present, and must be a T (so null only for an optional T).
    template <class T>
    T required(std::string_view key) {
        return read_required(key, [](const Node& n) { return json::decode<T>(n); });
    }

    // Absent or null: none.
    template <class T>
    std::optional<T> optional(std::string_view key) {
        return read_optional(key, [](const Node& n) { return json::decode<T>(n); });
    }

    // Absent: the fallback. Present, it must be a T; null is a type error.
    template <class T>
    T optional_or(std::string_view key, T fallback) {
        const auto field = find(key);
        if (!field) return fallback;
        return take(*field, json::decode<T>(*field->value));
    }

    template <class T>
    std::map<std::string, T> required_map(std::string_view key) {
        return required<std::map<std::string, T>>(key);
    }

    // The same with a decoding function `Result<U>(const Node&)`, e.g. for a nested record.
    template <class F>
    auto required(std::string_view key, F&& decode_field) {
        return read_required(key, std::forward<F>(decode_field));
    }
    template <class F>
    auto optional(std::string_view key, F&& decode_field) {
        return read_optional(key, std::forward<F>(decode_field));
    }

    bool ok() const { return !not_a_record_ && !earliest_ && !first_missing_; }

    // The error to report, if any.
    Status finish() const;

private:
    struct Field {
        const Node* value;
        std::size_t index;  // of the member in the object, which orders faults by place
    };

    // The field's first occurrence; notes a duplicate.
    std::optional<Field> find(std::string_view key);
    void note(std::size_t member_index, std::string message);
    void note_missing(std::string_view key);

    template <class U>
    U take(const Field& field, Result<U> value) {
        if (value) return std::move(*value);
        note(field.index, std::move(value.error()));
        return U{};
    }

    template <class F>
    auto read_required(std::string_view key, F&& decode_field) {
        using U = typename std::invoke_result_t<F, const Node&>::value_type;
        const auto field = find(key);
        if (!field) {
            if (members_ != nullptr) note_missing(key);
            return U{};
        }
        return take(*field, Result<U>(std::invoke(decode_field, *field->value)));
    }

    template <class F>
    auto read_optional(std::string_view key, F&& decode_field) {
        using U = typename std::invoke_result_t<F, const Node&>::value_type;
        const auto field = find(key);
        if (!field || field->value->is_null()) return std::optional<U>();
        Result<U> value = std::invoke(decode_field, *field->value);
        if (!value) {
            note(field->index, std::move(value.error()));
            return std::optional<U>();
        }
        return std::optional<U>(std::move(*value));
    }

    const Node& node_;
    const Object* members_ = nullptr;
    std::optional<std::string> not_a_record_;
    std::optional<std::pair<std::size_t, std::string>> earliest_;
    std::optional<std::string> first_missing_;
};

// Runs `fill(RecordReader&)` over the node and returns what it built, or the reader's error.
template <class Fill>
auto decode_record(const Node& node, std::string_view expected, Fill&& fill)
    -> Result<std::invoke_result_t<Fill, RecordReader&>> {
    RecordReader reader(node, expected);
    auto value = std::invoke(std::forward<Fill>(fill), reader);
    if (auto status = reader.finish(); !status) return fail(std::move(status.error()));
    return value;
}

}  // namespace base::json
