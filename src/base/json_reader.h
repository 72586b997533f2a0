#pragma once
// The strict JSON reader for every file and line the program does not trust: exactly one
// value with only white space after it, valid UTF-8, integers told apart from floats, bounded
// nesting. Objects keep every member in text order, duplicates included, because whether a
// repeated key is an error depends on what is being read (a record refuses it, a map lets the
// later value win); that decision belongs to the decoder in json_decode.h.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"

namespace base::json {

// A place in the text: the 1-based line, and how many bytes of that line come before the
// place. A place just after a value therefore names the column of the value's last byte.
struct Position {
    std::size_t line = 1;
    std::size_t column = 0;

    friend auto operator<=>(const Position&, const Position&) = default;
};

enum class Kind { null, boolean, integer, floating, string, array, object };

// Containers may not nest deeper than this (the outermost counts): a hostile text cannot
// exhaust the stack of the parser, the decoders or the converters.
inline constexpr std::size_t max_depth = 127;

struct Member;
class Node;
using Array = std::vector<Node>;
using Object = std::vector<Member>;

// One parsed value with where it stood in the text. Immutable once built.
class Node {
public:
    // Non-negative integers keep all 64 unsigned bits; negative ones are int64.
    using Value = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double,
                               std::string, Array, Object>;

    Node() = default;
    Node(Value value, Position start, Position end);

    Kind kind() const noexcept;
    bool is_null() const noexcept { return kind() == Kind::null; }

    // Just before the value's first byte, and just after its last byte.
    Position start() const noexcept { return start_; }
    Position end() const noexcept { return end_; }

    // The whole value, for std::visit.
    const Value& value() const noexcept { return value_; }

    // Each accessor returns the value when the node holds that kind, nullptr otherwise.
    const bool* if_bool() const noexcept { return std::get_if<bool>(&value_); }
    const std::uint64_t* if_unsigned() const noexcept { return std::get_if<std::uint64_t>(&value_); }
    const std::int64_t* if_negative() const noexcept { return std::get_if<std::int64_t>(&value_); }
    const double* if_float() const noexcept { return std::get_if<double>(&value_); }
    const std::string* if_string() const noexcept { return std::get_if<std::string>(&value_); }
    const Array* if_array() const noexcept { return std::get_if<Array>(&value_); }
    const Object* if_object() const noexcept { return std::get_if<Object>(&value_); }

private:
    Value value_;
    Position start_;
    Position end_;
};

struct Member {
    std::string key;
    Position key_end;  // just after the key's closing quote
    Node value;
};

// Parses `text` as exactly one JSON value. Errors read like "trailing characters at line 1
// column 3": the reason, then where it was found.
Result<Node> parse_strict(std::string_view text);

// The same value for code that only needs data; of a repeated key the later value wins
// (at the place of the first).
nlohmann::ordered_json to_ordered_json(const Node& node);

}  // namespace base::json
