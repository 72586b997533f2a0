/*
 * Turns an nlohmann JSON tree into text by walking it depth first and appending to a single
 * string. Writer::write picks the form by value type and calls itself for the contents of arrays
 * and objects, passing the level down for indentation. An indent of 0 gives the compact form
 * through the same code. Strings and keys alike have invalid UTF-8 replaced before they are
 * escaped, and finite floats go through float_text.
 */
#include "base/json_writer.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "base/text.h"

namespace base::json {
namespace {

// Each round copies a plain run and then handles the single byte that stopped it, so the loop
// always advances. For a"b it appends a, then the escaped quote, then b.
void write_escaped(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    while (!text.empty()) {
        // Long texts are mostly plain: copied in runs, not byte by byte.
        const std::size_t plain = plain_string_prefix(text);
        out.append(text.substr(0, plain));
        text.remove_prefix(plain);
        if (text.empty()) {
            break;
        }
        const char c = text.front();
        text.remove_prefix(1);
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += hex[byte >> 4];
                    out += hex[byte & 0xF];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void write_string(std::string& out, std::string_view text) {
    if (text::is_valid_utf8(text)) {
        write_escaped(out, text);
    } else {
        write_escaped(out, text::from_utf8_lossy(text));
    }
}

template <class Int>
void write_integer(std::string& out, Int value) {
    // The longest 64-bit values, -9223372036854775808 and 18446744073709551615, take 20
    // characters, so to_chars cannot run out of room and its error code is not checked.
    char buffer[24];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, written.ptr);
}

// The same output for both kinds of document: with keys in insertion order or sorted.
template <class Json>
class Writer {
public:
    Writer(std::string& out, int indent) : out_(out), indent_(indent) {}

    void write(const Json& value, int level) {
        switch (value.type()) {
            case Json::value_t::null:
            case Json::value_t::discarded: out_ += "null"; return;
            case Json::value_t::boolean: out_ += value.template get<bool>() ? "true" : "false"; return;
            case Json::value_t::number_integer: write_integer(out_, value.template get<std::int64_t>()); return;
            case Json::value_t::number_unsigned: write_integer(out_, value.template get<std::uint64_t>()); return;
            case Json::value_t::number_float: {
                const double number = value.template get<double>();
                out_ += std::isfinite(number) ? float_text(number) : "null";
                return;
            }
            case Json::value_t::string:
                write_string(out_, value.template get_ref<const typename Json::string_t&>());
                return;
            case Json::value_t::binary: write_bytes(value.get_binary(), level); return;
            case Json::value_t::array: write_array(value, level); return;
            case Json::value_t::object: write_object(value, level); return;
        }
    }

private:
    void open_line(int level) {
        // Compact output gets neither a line break nor spaces from here.
        if (indent_ == 0) return;
        out_ += '\n';
        out_.append(static_cast<std::size_t>(level * indent_), ' ');
    }

    template <class Items, class WriteItem>
    void write_container(char open, char close, const Items& items, int level, WriteItem write_item) {
        out_ += open;
        // Returning before open_line keeps an empty container on one line even when indenting.
        if (items.empty()) {
            out_ += close;
            return;
        }
        bool first = true;
        for (const auto& item : items) {
            // The comma goes out before the line break, so it ends the previous item's line. The
            // closing bracket then gets its own line at the container's level, one step left of
            // the items.
            if (!first) out_ += ',';
            first = false;
            open_line(level + 1);
            write_item(item);
        }
        open_line(level);
        out_ += close;
    }

    void write_array(const Json& value, int level) {
        write_container('[', ']', value.template get_ref<const typename Json::array_t&>(), level,
                        [&](const Json& item) { write(item, level + 1); });
    }

    void write_object(const Json& value, int level) {
        const auto& members = value.template get_ref<const typename Json::object_t&>();
        write_container('{', '}', members, level, [&](const auto& member) {
            write_string(out_, member.first);
            out_ += indent_ == 0 ? ":" : ": ";
            write(member.second, level + 1);
        });
    }

    // JSON has no bytes type: a byte string is written as its list of byte values.
    void write_bytes(const typename Json::binary_t& bytes, int level) {
        // As an integer type, uint8_t is written in digits: byte 65 comes out as 65, not as the
        // letter A.
        write_container('[', ']', bytes, level, [&](std::uint8_t byte) { write_integer(out_, byte); });
    }

    std::string& out_;
    int indent_;
};

}  // namespace

// Expects a finite value; Writer::write replaces NaN and infinities with null before calling.
std::string float_text(double value) {
    // Zero is answered apart from the digit logic, and signbit is needed because -0.0 == 0 is
    // true.
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    const text::ShortestDecimal decimal = text::shortest_decimal(value);
    // `point`: how many digits stand before the decimal point. Plain notation for values
    // from 1e-5 up to below 1e16, scientific outside.
    const int length = static_cast<int>(decimal.digits.size());
    const int point = decimal.point;
    // 1e-5 is 0.1e-4, so its point is -4 and it stays plain; 1e16 has point 17 and goes
    // scientific.
    if (point > -5 && point <= 16) {
        std::string result = text::plain_decimal(decimal);
        // With no digits left after the point the number is whole, and ".0" keeps it a float when
        // read back: 100 has the digit 1 and point 3.
        if (point >= length) result += ".0";
        return result;
    }
    std::string result = decimal.negative ? "-" : "";
    result += decimal.digits[0];
    if (length > 1) {
        result += '.';
        result += std::string_view(decimal.digits).substr(1);
    }
    result += 'e';
    // Scientific form puts one digit before the point, hence the minus one: 1.5e-7 has digits 15
    // and point -6, giving exponent -7.
    write_integer(result, point - 1);
    return result;
}

std::string to_pretty(const nlohmann::ordered_json& value, TrailingNewline newline) {
    std::string out;
    Writer<nlohmann::ordered_json>(out, 2).write(value, 0);
    if (newline == TrailingNewline::yes) out += '\n';
    return out;
}

std::string to_compact(const nlohmann::ordered_json& value) {
    std::string out;
    Writer<nlohmann::ordered_json>(out, 0).write(value, 0);
    return out;
}

std::string to_compact(const nlohmann::json& value) {
    std::string out;
    Writer<nlohmann::json>(out, 0).write(value, 0);
    return out;
}

}  // namespace base::json
