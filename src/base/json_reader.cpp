/*
 * Parses JSON text into a tree of nodes that know where they start and end, and converts such a
 * tree to nlohmann's ordered_json. The parser is recursive descent over one cursor that moves
 * forward: parse_value looks at the first byte and hands over to the function for that kind, which
 * leaves the cursor just after what it read. The first error is passed up through every caller and
 * ends the parse, so state left half-updated on an error path is not used again. Line counters
 * change only while white space is skipped, and the positions stored in nodes rely on that.
 */
#include "base/json_reader.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/overloaded.h"
#include "base/text.h"

namespace base::json {

Node::Node(Value value, Position start, Position end)
    : value_(std::move(value)), start_(start), end_(end) {}

// The cases are positions in the Value variant, so reordering its alternatives would silently
// change the kinds. The two integer alternatives, unsigned and negative, share one kind.
Kind Node::kind() const noexcept {
    switch (value_.index()) {
        case 0: return Kind::null;
        case 1: return Kind::boolean;
        case 2:
        case 3: return Kind::integer;
        case 4: return Kind::floating;
        case 5: return Kind::string;
        case 6: return Kind::array;
        default: return Kind::object;
    }
}

namespace {

// Plain comparisons also work for negative char values, for which std::isdigit would be undefined.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The syntax of one number literal, already checked.
struct NumberSyntax {
    bool negative = false;
    // The digit fields are views into the parsed text, without sign, point or exponent letter.
    std::string_view integer_digits;
    std::string_view fraction_digits;  // empty without a fraction part
    bool has_fraction = false;
    bool has_exponent = false;
    bool exponent_negative = false;
    std::string_view exponent_digits;
};

// Where the first significant digit sits relative to the decimal point (1 for 1.5, 3 for
// 100, 0 for 0.5, -2 for 0.005), exponent included and saturated; used only to tell an
// overflow from an underflow.
long long decimal_magnitude(const NumberSyntax& n) {
    // Far beyond any double's exponent, yet small enough that cap * 10 + 9 fits in a long long, so
    // an exponent with thousands of digits cannot overflow the sum below.
    constexpr long long cap = 1'000'000'000;
    long long exponent = 0;
    for (char c : n.exponent_digits) {
        exponent = std::min(cap, exponent * 10 + (c - '0'));
    }
    if (n.exponent_negative) exponent = -exponent;
    const auto first = n.integer_digits.find_first_not_of('0');
    if (first != std::string_view::npos) {
        // For 1e400 this is 1 + 400 = 401. The grammar bars leading zeros, so a nonzero integer
        // part starts with its first significant digit.
        return static_cast<long long>(n.integer_digits.size() - first) + exponent;
    }
    const auto leading = n.fraction_digits.find_first_not_of('0');
    // Zeros between the point and the first significant digit pull the magnitude down: 0.00012e3
    // has three, giving 3 - 3 = 0. A fraction of zeros alone counts in full.
    const auto zeros = leading == std::string_view::npos ? n.fraction_digits.size() : leading;
    return exponent - static_cast<long long>(zeros);
}

// Serves one parse: the cursor is not rewound, and the text must stay alive until parse_document
// returns.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    // White space around the value is allowed, but a second value is not: `1 2` fails at the 2.
    Result<Node> parse_document() {
        auto value = parse_value();
        if (!value) return value;
        skip_white_space();
        if (i_ < text_.size()) return peek_error("trailing characters");
        return value;
    }

private:
    // Errors name a place as a line and column: `error` just after what was consumed,
    // `peek_error` just after the byte that was looked at and refused.
    std::unexpected<std::string> error_at(std::string_view reason, std::size_t index) const {
        // Recounts from the start of the text instead of using the line counters, which would be
        // wrong just after a line feed refused inside a string. The scan is long but happens once,
        // as the first error ends the parse.
        Position position;
        for (std::size_t k = 0; k < index; ++k) {
            if (text_[k] == '\n') {
                ++position.line;
                position.column = 0;
            } else {
                ++position.column;
            }
        }
        return fail(std::string(reason) + " at line " + std::to_string(position.line) + " column " +
                    std::to_string(position.column));
    }
    std::unexpected<std::string> error(std::string_view reason) const { return error_at(reason, i_); }
    std::unexpected<std::string> peek_error(std::string_view reason) const {
        // In `[1 2]` the cursor is on the 2 at index 3, so the error names column 4. The minimum
        // keeps the place within the text when input has run out.
        return error_at(reason, std::min(text_.size(), i_ + 1));
    }

    // Valid only where no line feed lies between the line start and the cursor, which holds
    // everywhere outside white space (a line feed inside a string is an error).
    Position here() const { return {line_, i_ - line_start_}; }

    bool at_end() const { return i_ >= text_.size(); }
    // There is no bounds check, so callers must rule out at_end first.
    char peek() const { return text_[i_]; }

    // Accepts just the four white space characters of JSON. Line feeds must be skipped here and
    // nowhere else, or line_ and line_start_ would go stale.
    void skip_white_space() {
        while (i_ < text_.size()) {
            const char c = text_[i_];
            if (c == '\n') {
                ++line_;
                line_start_ = i_ + 1;
            } else if (c != ' ' && c != '\t' && c != '\r') {
                return;
            }
            ++i_;
        }
    }

    // Skips white space before the value but leaves what follows it to the caller, so that here()
    // still gives the value's end.
    Result<Node> parse_value() {
        skip_white_space();
        if (at_end()) return peek_error("EOF while parsing a value");
        // Taken after the white space, so the start is directly before the value's first byte.
        const Position start = here();
        switch (peek()) {
            case '"': {
                // parse_string_body expects the cursor past the opening quote; start still points
                // before it.
                ++i_;
                auto text = parse_string_body();
                if (!text) return std::unexpected(std::move(text.error()));
                return Node(std::move(*text), start, here());
            }
            case 't': return parse_literal("true", Node::Value(true), start);
            case 'f': return parse_literal("false", Node::Value(false), start);
            case 'n': return parse_literal("null", Node::Value(), start);
            case '[': return parse_array(start);
            case '{': return parse_object(start);
            default:
                if (peek() == '-' || is_digit(peek())) return parse_number(start);
                return peek_error("expected value");
        }
    }

    // `tru` ends in the EOF error and `trux` in "expected ident" at column 4. In `truex` the word
    // itself is accepted, and the caller refuses the x.
    Result<Node> parse_literal(std::string_view word, Node::Value value, Position start) {
        ++i_;  // the first letter chose the word
        for (char expected : word.substr(1)) {
            if (at_end()) return error("EOF while parsing a value");
            if (text_[i_++] != expected) return error("expected ident");
        }
        return Node(std::move(value), start, here());
    }

    // Bounds the recursion between parse_value and the container functions, and so the depth of
    // the tree that recursive walks such as to_ordered_json meet. A container is refused when
    // max_depth others are already open.
    bool enter_container() {
        if (depth_ == max_depth) return false;
        ++depth_;
        return true;
    }

    Result<Node> parse_array(Position start) {
        if (!enter_container()) return peek_error("recursion limit exceeded");
        ++i_;
        Array items;
        skip_white_space();
        if (at_end()) return peek_error("EOF while parsing a list");
        if (peek() != ']') {
            while (true) {
                auto item = parse_value();
                if (!item) return item;
                items.push_back(std::move(*item));
                skip_white_space();
                if (at_end()) return peek_error("EOF while parsing a list");
                if (peek() == ']') break;
                if (peek() != ',') return peek_error("expected `,` or `]`");
                ++i_;
                skip_white_space();
                if (at_end()) return peek_error("EOF while parsing a value");
                // Checked before the next parse_value, which would report the bracket as "expected
                // value" instead.
                if (peek() == ']') return peek_error("trailing comma");
            }
        }
        // Steps over the closing bracket first, so that here() gives the place just after it. The
        // depth is given back on success alone, since an error ends the parse.
        ++i_;
        --depth_;
        return Node(std::move(items), start, here());
    }

    // Repeated keys are kept as separate members in text order; whether a repeat is an error or a
    // later value wins is left to the code that reads the tree.
    Result<Node> parse_object(Position start) {
        if (!enter_container()) return peek_error("recursion limit exceeded");
        ++i_;
        Object members;
        skip_white_space();
        if (at_end()) return peek_error("EOF while parsing an object");
        if (peek() != '}') {
            if (peek() != '"') return peek_error("key must be a string");
            while (true) {
                // Steps over the key's opening quote; the checks before the loop and at its end
                // guarantee that the cursor is on one.
                ++i_;
                auto key = parse_string_body();
                if (!key) return std::unexpected(std::move(key.error()));
                // Must come before white space is skipped, or the position would drift toward the
                // colon, perhaps onto another line.
                const Position key_end = here();
                skip_white_space();
                if (at_end()) return peek_error("EOF while parsing an object");
                if (peek() != ':') return peek_error("expected `:`");
                ++i_;
                auto value = parse_value();
                if (!value) return value;
                members.push_back(Member{std::move(*key), key_end, std::move(*value)});
                skip_white_space();
                if (at_end()) return peek_error("EOF while parsing an object");
                if (peek() == '}') break;
                if (peek() != ',') return peek_error("expected `,` or `}`");
                ++i_;
                skip_white_space();
                if (at_end()) return peek_error("EOF while parsing a value");
                if (peek() == '}') return peek_error("trailing comma");
                if (peek() != '"') return peek_error("key must be a string");
            }
        }
        ++i_;
        --depth_;
        return Node(std::move(members), start, here());
    }

    // Reads from just after the opening quote to just after the closing one.
    Result<std::string> parse_string_body() {
        std::string out;
        while (true) {
            // Ordinary bytes are gathered as a run and appended in one go; the run ends at a
            // quote, a backslash, a control character or the end of the text.
            const std::size_t run_start = i_;
            while (i_ < text_.size()) {
                const auto c = static_cast<unsigned char>(text_[i_]);
                if (c == '"' || c == '\\' || c < 0x20) break;
                ++i_;
            }
            out.append(text_.substr(run_start, i_ - run_start));
            if (at_end()) return error("EOF while parsing a string");
            const char c = text_[i_++];
            if (c == '"') break;
            // The run stops at nothing else, so a byte that is neither quote nor backslash must be
            // a control character.
            if (c != '\\') return error("control character (\\u0000-\\u001F) found while parsing a string");
            if (auto escaped = parse_escape(out); !escaped) return std::unexpected(std::move(escaped.error()));
        }
        // Raw bytes were copied unchecked and escapes only ever produce valid UTF-8.
        if (!text::is_valid_utf8(out)) return error("invalid unicode code point");
        return out;
    }

    // Starts just after the backslash. The selecting character is consumed before it is judged, so
    // an "invalid escape" error points just after it.
    Status parse_escape(std::string& out) {
        if (at_end()) return error("EOF while parsing a string");
        switch (text_[i_++]) {
            case '"': out += '"'; return {};
            case '\\': out += '\\'; return {};
            case '/': out += '/'; return {};
            case 'b': out += '\b'; return {};
            case 'f': out += '\f'; return {};
            case 'n': out += '\n'; return {};
            case 'r': out += '\r'; return {};
            case 't': out += '\t'; return {};
            case 'u': return parse_unicode_escape(out);
            default: return error("invalid escape");
        }
    }

    Result<std::uint32_t> parse_hex4() {
        // The cursor never passes the end, so the subtraction cannot wrap. A short tail is
        // consumed whole, which places the error at the end of the text.
        if (text_.size() - i_ < 4) {
            i_ = text_.size();
            return error("EOF while parsing a string");
        }
        std::uint32_t value = 0;
        for (int k = 0; k < 4; ++k) {
            const int digit = text::hex_value(text_[i_++]);
            if (digit < 0) return error("invalid escape");
            // Most significant digit first: `00e9` gives 14 * 16 + 9 = 233, or U+00E9.
            value = value * 16 + static_cast<std::uint32_t>(digit);
        }
        return value;
    }

    // Code points beyond the first plane come as a surrogate pair of escapes; half a pair
    // names no character and is refused.
    Status parse_unicode_escape(std::string& out) {
        const auto first = parse_hex4();
        if (!first) return std::unexpected(first.error());
        // The second half of a pair cannot come first.
        if (*first >= 0xDC00 && *first <= 0xDFFF) return error("lone leading surrogate in hex escape");
        if (*first < 0xD800 || *first > 0xDBFF) {
            text::append_utf8(out, *first);
            return {};
        }
        // After a first half, the next two bytes must be the start of another unicode escape, with
        // nothing in between.
        for (char expected : {'\\', 'u'}) {
            if (at_end()) return error("EOF while parsing a string");
            if (text_[i_++] != expected) return error("unexpected end of hex escape");
        }
        const auto second = parse_hex4();
        if (!second) return std::unexpected(second.error());
        if (*second < 0xDC00 || *second > 0xDFFF) return error("lone leading surrogate in hex escape");
        // Each half carries ten bits. For D83D DE00 they are 0x3D and 0x200, which join to 0xF600;
        // adding 0x10000 gives U+1F600.
        text::append_utf8(out, (((*first - 0xD800) << 10) | (*second - 0xDC00)) + 0x10000);
        return {};
    }

    // May return an empty view; where a digit is required the caller checks, either before the
    // call or on the result.
    std::string_view take_digits() {
        const std::size_t from = i_;
        while (i_ < text_.size() && is_digit(text_[i_])) ++i_;
        return text_.substr(from, i_ - from);
    }

    // Walks the literal by the JSON grammar first and converts it afterwards, because from_chars
    // alone would accept forms that JSON forbids, such as `01` or `1.`.
    Result<Node> parse_number(Position start) {
        const std::size_t literal_start = i_;
        NumberSyntax syntax;
        if (peek() == '-') {
            syntax.negative = true;
            ++i_;
        }
        if (at_end()) return error("EOF while parsing a value");
        if (!is_digit(peek())) {
            ++i_;
            return error("invalid number");
        }
        // A leading zero must stand alone: `0`, `0.5` and `0e1` pass this point, `01` does not.
        if (peek() == '0') {
            syntax.integer_digits = text_.substr(i_, 1);
            ++i_;
            if (!at_end() && is_digit(peek())) return peek_error("invalid number");
        } else {
            syntax.integer_digits = take_digits();
        }
        if (!at_end() && peek() == '.') {
            ++i_;
            syntax.has_fraction = true;
            syntax.fraction_digits = take_digits();
            if (syntax.fraction_digits.empty()) {
                return at_end() ? peek_error("EOF while parsing a value") : peek_error("invalid number");
            }
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            ++i_;
            syntax.has_exponent = true;
            if (!at_end() && (peek() == '+' || peek() == '-')) {
                syntax.exponent_negative = peek() == '-';
                ++i_;
            }
            if (at_end()) return error("EOF while parsing a value");
            if (!is_digit(peek())) {
                // Consumes the refused byte so that error() counts it, which gives the same place
                // as peek_error would.
                ++i_;
                return error("invalid number");
            }
            syntax.exponent_digits = take_digits();
        }
        const std::string_view literal = text_.substr(literal_start, i_ - literal_start);

        // A fraction or exponent makes the number a float even when its value is whole, so 5.0 and
        // 5e0 skip this branch.
        if (!syntax.has_fraction && !syntax.has_exponent) {
            std::uint64_t magnitude = 0;
            const auto* digits_end = syntax.integer_digits.data() + syntax.integer_digits.size();
            const auto parsed = std::from_chars(syntax.integer_digits.data(), digits_end, magnitude);
            if (parsed.ec == std::errc()) {
                // Non-negative integers are stored unsigned whatever their size, so a reader of
                // signed values must look at this alternative too.
                if (!syntax.negative) return Node(magnitude, start, here());
                // -0 has no integer form of its own: it is read as a float.
                constexpr auto limit = std::uint64_t{1} << 63;
                if (magnitude != 0 && magnitude <= limit) {
                    // The magnitude 2^63 does not fit in an int64, so it cannot be cast and
                    // negated; its negative is exactly the minimum and is given directly.
                    const auto value = magnitude == limit ? std::numeric_limits<std::int64_t>::min()
                                                          : -static_cast<std::int64_t>(magnitude);
                    return Node(value, start, here());
                }
            }
            // Integers past 64 bits are read as floats.
        }

        double value = 0;
        const auto parsed = std::from_chars(literal.data(), literal.data() + literal.size(), value);
        if (parsed.ec == std::errc::result_out_of_range) {
            // from_chars reports overflow and underflow with the same code. 1e400 has magnitude
            // 401 and is refused; 1e-400 has 1 - 400 = -399 and becomes zero with its sign kept.
            if (decimal_magnitude(syntax) > 0) return error("number out of range");
            value = syntax.negative ? -0.0 : 0.0;  // too small to tell from zero
        } else if (parsed.ec != std::errc() || parsed.ptr != literal.data() + literal.size()) {
            return error("invalid number");  // not expected: the syntax was checked above
        }
        return Node(value, start, here());
    }

    std::string_view text_;
    // The index of the next unread byte, at most text_.size().
    std::size_t i_ = 0;
    std::size_t line_ = 1;
    // The index of the current line's first byte; here() subtracts it from the cursor to get a
    // column counted from 0.
    std::size_t line_start_ = 0;
    // The number of arrays and objects open at the cursor.
    std::size_t depth_ = 0;
};

// Built directly on the ordered map's vector with a side index, so that large objects stay
// linear (keyed insertion into an ordered map searches it each time). Of a repeated key the
// later value wins, at the place of the first.
nlohmann::ordered_json object_to_ordered_json(const Object& members) {
    auto result = nlohmann::ordered_json::object();
    auto& target = result.get_ref<nlohmann::ordered_json::object_t&>();
    target.reserve(members.size());
    // The keys are views into `members`, not into `target`, so they stay valid while the result
    // grows.
    std::unordered_map<std::string_view, std::size_t> index_of;
    for (const auto& member : members) {
        // Offers the position a new entry would take; for a key already seen, the stored position
        // is left as it was. `{"a":1,"b":2,"a":3}` thus becomes a: 3, b: 2.
        const auto [slot, fresh] = index_of.try_emplace(member.key, target.size());
        if (fresh) {
            target.emplace_back(member.key, to_ordered_json(member.value));
        } else {
            // The ordered map's operator[] looks keys up; step to the slot by position.
            auto existing = target.begin() + static_cast<std::ptrdiff_t>(slot->second);
            existing->second = to_ordered_json(member.value);
        }
    }
    return result;
}

}  // namespace

Result<Node> parse_strict(std::string_view text) {
    return Parser(text).parse_document();
}

// Arrays and objects recurse, to a depth set by the tree. The generic last case takes booleans,
// both integer types, doubles and strings; the exact overloads win over it for containers and
// null.
nlohmann::ordered_json to_ordered_json(const Node& node) {
    return std::visit(Overloaded{
                          [](std::monostate) { return nlohmann::ordered_json(nullptr); },
                          [](const Array& items) {
                              auto result = nlohmann::ordered_json::array();
                              for (const auto& item : items) result.push_back(to_ordered_json(item));
                              return result;
                          },
                          [](const Object& members) { return object_to_ordered_json(members); },
                          [](const auto& scalar) { return nlohmann::ordered_json(scalar); },
                      },
                      node.value());
}

}  // namespace base::json
