/*
 * Decodes nodes of a parsed JSON tree into C++ values and words the errors for nodes that do not
 * fit. Each decoder here asks the node for the kinds it accepts; a refusal goes through type_error
 * or value_error, which join a description of the node, the expectation and a position.
 * RecordReader works differently: its getters look members up with find and record faults through
 * note and note_missing, and finish then picks the one to report. Call finish after the last
 * getter, since a fault recorded later would be missed.
 */
#include "base/json_decode.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "base/overloaded.h"
#include "base/text.h"

namespace base::json {
namespace {

std::string describe_integer(std::string_view digits) {
    return "integer `" + std::string(digits) + "`";
}

std::string describe_bool(bool value) {
    return value ? "boolean `true`" : "boolean `false`";
}

// A template because json and ordered_json are distinct types that share the value_t enumeration;
// one switch keeps their wording the same as that for Node.
template <class Json>
std::string describe_nlohmann(const Json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return describe_bool(value.template get<bool>());
        case nlohmann::json::value_t::number_integer:
            return describe_integer(std::to_string(value.template get<std::int64_t>()));
        case nlohmann::json::value_t::number_unsigned:
            return describe_integer(std::to_string(value.template get<std::uint64_t>()));
        case nlohmann::json::value_t::number_float: return describe_float(value.template get<double>());
        case nlohmann::json::value_t::string:
            return describe_string(value.template get_ref<const typename Json::string_t&>());
        case nlohmann::json::value_t::array: return "sequence";
        case nlohmann::json::value_t::object: return "map";
        case nlohmann::json::value_t::binary: return "byte array";
        // Leaves the switch and is worded as null by the return below.
        case nlohmann::json::value_t::discarded: break;
    }
    return "null";
}

std::unexpected<std::string> type_error(const Node& node, std::string_view expected) {
    return fail(at(invalid_type(describe(node), expected), report_position(node)));
}

std::unexpected<std::string> value_error(const Node& node, std::string_view expected) {
    return fail(at(invalid_value(describe(node), expected), report_position(node)));
}

}  // namespace

std::string describe_string(std::string_view text) {
    // Quoted with the escapes of a debug print: quotes, backslashes and control characters.
    std::string result = "string \"";
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the `< 0x20` test
        // below; the unsigned copy keeps UTF-8 text out of the escape branch.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': result += "\\\""; break;
            case '\\': result += "\\\\"; break;
            case '\n': result += "\\n"; break;
            case '\r': result += "\\r"; break;
            case '\t': result += "\\t"; break;
            case '\0': result += "\\0"; break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    char escaped[16];
                    std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(byte));
                    result += escaped;
                } else {
                    result += c;
                }
        }
    }
    result += '"';
    return result;
}

std::string describe_float(double value) {
    // NaN and the infinities have no decimal digits, so they are dealt with before the text
    // helpers run.
    if (std::isnan(value)) return "floating point `NaN`";
    if (std::isinf(value)) return value > 0 ? "floating point `inf`" : "floating point `-inf`";
    std::string digits = text::plain_decimal(text::shortest_decimal(value));
    // Keeps a whole float distinguishable from an integer in messages: digits `1` become `1.0`.
    if (digits.find('.') == std::string::npos) digits += ".0";
    return "floating point `" + digits + "`";
}

std::string describe(const Node& node) {
    return std::visit(Overloaded{
                          [](std::monostate) { return std::string("null"); },
                          [](bool value) { return describe_bool(value); },
                          [](std::uint64_t value) { return describe_integer(std::to_string(value)); },
                          [](std::int64_t value) { return describe_integer(std::to_string(value)); },
                          [](double value) { return describe_float(value); },
                          [](const std::string& value) { return describe_string(value); },
                          [](const Array&) { return std::string("sequence"); },
                          [](const Object&) { return std::string("map"); },
                      },
                      node.value());
}

std::string describe(const nlohmann::json& value) {
    return describe_nlohmann(value);
}

std::string describe(const nlohmann::ordered_json& value) {
    return describe_nlohmann(value);
}

std::string invalid_type(std::string_view unexpected, std::string_view expected) {
    return "invalid type: " + std::string(unexpected) + ", expected " + std::string(expected);
}

std::string invalid_value(std::string_view unexpected, std::string_view expected) {
    return "invalid value: " + std::string(unexpected) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) {
    return "missing field `" + std::string(key) + "`";
}

std::string duplicate_field(std::string_view key) {
    return "duplicate field `" + std::string(key) + "`";
}

std::string at(std::string_view message, Position position) {
    return std::string(message) + " at line " + std::to_string(position.line) + " column " +
           std::to_string(position.column);
}

// In `{"a":true}` a fault in the value points to column 9, after `true`; in `{"a":[1]}` it points
// to column 5, before the bracket.
Position report_position(const Node& node) {
    const auto kind = node.kind();
    return kind == Kind::array || kind == Kind::object ? node.start() : node.end();
}

// No coercion: the number 1 and the string "true" are both type errors.
Result<bool> Decoder<bool>::decode(const Node& node) {
    if (const auto* value = node.if_bool()) return *value;
    return type_error(node, "a boolean");
}

Result<std::string> Decoder<std::string>::decode(const Node& node) {
    if (const auto* value = node.if_string()) return *value;
    return type_error(node, "a string");
}

// Integers are held as unsigned or negative alternatives, so both are tried. Beyond 2^53 the
// conversion may round.
Result<double> Decoder<double>::decode(const Node& node) {
    if (const auto* value = node.if_float()) return *value;
    if (const auto* value = node.if_unsigned()) return static_cast<double>(*value);
    if (const auto* value = node.if_negative()) return static_cast<double>(*value);
    return type_error(node, "f64");
}

// A negative integer is still an integer, so it gives a value error; a float such as 5.0 gives a
// type error. The literal -0 counts as a float, because the parser stores it as one.
Result<std::uint64_t> decode_unsigned(const Node& node, std::uint64_t max, std::string_view expected) {
    if (const auto* value = node.if_unsigned()) {
        if (*value <= max) return *value;
        return value_error(node, expected);
    }
    if (node.if_negative() != nullptr) return value_error(node, expected);
    return type_error(node, expected);
}

// Non-negative values are compared with max alone and negative ones with min alone, so min must
// not be positive and max must not be negative.
Result<std::int64_t> decode_signed(const Node& node, std::int64_t min, std::int64_t max,
                                   std::string_view expected) {
    if (const auto* value = node.if_unsigned()) {
        // Compared as unsigned, so that a value above the int64 range is refused before the cast
        // could change it.
        if (*value <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(*value);
        return value_error(node, expected);
    }
    if (const auto* value = node.if_negative()) {
        if (*value >= min) return *value;
        return value_error(node, expected);
    }
    return type_error(node, expected);
}

Status refuse_repeated_keys(const Node& node) {
    if (const auto* items = node.if_array()) {
        for (const auto& item : *items) {
            if (auto refused = refuse_repeated_keys(item); !refused) return refused;
        }
        return {};
    }
    const auto* members = node.if_object();
    if (members == nullptr) return {};
    // One set per object, so the same key in a parent and its child is no repeat. The views point
    // into the node's keys, which outlive the set.
    std::unordered_set<std::string_view> seen;
    // Each key before its value, so the first repeat found is the first in the text.
    for (const auto& member : *members) {
        if (!seen.insert(member.key).second) return fail(at(duplicate_field(member.key), member.key_end));
        if (auto refused = refuse_repeated_keys(member.value); !refused) return refused;
    }
    return {};
}

// A node that is not an object does not stop the getters: find then returns nothing, they hand out
// defaults, and finish reports this message.
RecordReader::RecordReader(const Node& node, std::string_view expected) : node_(node) {
    members_ = node.if_object();
    if (members_ == nullptr) not_a_record_ = at(invalid_type(describe(node), expected), report_position(node));
}

std::optional<RecordReader::Field> RecordReader::find(std::string_view key) {
    if (members_ == nullptr) return std::nullopt;
    std::optional<Field> first;
    for (std::size_t i = 0; i < members_->size(); ++i) {
        const auto& member = (*members_)[i];
        if (member.key != key) continue;
        if (!first) {
            first = Field{&member.value, i};
            continue;
        }
        // Filed under the second occurrence's index, so a bad value in the first occurrence still
        // takes precedence. Later repeats cannot be earlier faults, hence the break.
        note(i, at(duplicate_field(key), member.key_end));
        break;
    }
    return first;
}

// Getters may run in any order: a fault at member 3 gives way to one noted afterwards at member 1.
// On equal indexes the first message stays.
void RecordReader::note(std::size_t member_index, std::string message) {
    if (!earliest_ || member_index < earliest_->first) earliest_.emplace(member_index, std::move(message));
}

// Keeps the first missing key in the order of the getter calls, since an absent field has no place
// in the text. The position is the end of the record.
void RecordReader::note_missing(std::string_view key) {
    if (!first_missing_) first_missing_ = at(missing_field(key), node_.end());
}

// The order of the tests is the precedence: wrong kind of node, then the earliest fault in a
// member, then a missing field.
Status RecordReader::finish() const {
    if (not_a_record_) return fail(*not_a_record_);
    if (earliest_) return fail(earliest_->second);
    if (first_missing_) return fail(*first_missing_);
    return {};
}

}  // namespace base::json
