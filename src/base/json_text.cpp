/*
 * Reads JSON text into an nlohmann::json tree in one forward pass, and supplies the scan for bytes
 * a JSON string can hold unescaped. The parser's methods share one cursor: a step starts at it,
 * moves it past what it accepted, and returns false on the first error. That false travels up
 * through the callers to document, which then returns nothing, so a half-built tree does not get
 * out. String parsing uses the same scan as the JSON writer, first eight bytes at a time and then
 * byte by byte.
 */
#include "base/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "base/text.h"

namespace base::json {
namespace {

// parse_value, parse_object and parse_array call each other, so this bounds the stack they use.
// The outermost container has depth 1: 512 nested arrays are accepted, and one more is refused.
constexpr int kMaxDepth = 512;

// Whether any of the eight bytes in `word` is a quote, a backslash or below 0x20.
bool has_special_byte(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    // Sets the top bit of a zero byte: 0 - 1 gives 0xFF, and ~0 keeps its top bit. A borrow can
    // also mark the byte above a zero one, so the result tells whether there is a match, not
    // where.
    const auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    // The same idea for bytes under 0x20: 0x1F - 0x20 wraps to 0xFF and is marked. `~word` drops
    // bytes from 0x80 up, so the 0xC3 of a UTF-8 sequence does not count.
    const std::uint64_t below_space = (word - ones * 0x20) & ~word & highs;
    return (has_zero(word ^ (ones * '"')) | has_zero(word ^ (ones * '\\')) | below_space) != 0;
}

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

class TextParser {
public:
    explicit TextParser(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    std::optional<nlohmann::json> document() {
        nlohmann::json value;
        constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
        // The length is compared first, so that a text shorter than the mark is not read past its
        // end.
        if (static_cast<std::size_t>(end_ - p_) >= byte_order_mark.size() &&
            std::string_view(p_, byte_order_mark.size()) == byte_order_mark) {
            p_ += byte_order_mark.size();
        }
        skip_white_space();
        if (!parse_value(value, 0)) {
            return std::nullopt;
        }
        skip_white_space();
        // As in nlohmann's reader, a NUL byte ends the text.
        if (p_ != end_ && *p_ != '\0') {
            return std::nullopt;
        }
        return value;
    }

private:
    void skip_white_space() {
        while (p_ != end_ && is_white_space(*p_)) ++p_;
    }

    // Moves the cursor only on a full match. What follows the word is left to the caller: "truex"
    // passes here and fails where the x is neither white space, a separator nor the end.
    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
            return false;
        }
        p_ += word.size();
        return true;
    }

    bool parse_value(nlohmann::json& out, int depth) {
        if (p_ == end_) return false;
        switch (*p_) {
            case '{': return parse_object(out, depth + 1);
            case '[': return parse_array(out, depth + 1);
            case '"': {
                std::string text;
                if (!parse_string(text)) return false;
                out = std::move(text);
                return true;
            }
            // The value is set before the word is checked; on a mismatch the false return discards
            // the whole tree, this value with it.
            case 't': out = true; return literal("true");
            case 'f': out = false; return literal("false");
            case 'n': out = nullptr; return literal("null");
            default: return parse_number(out);
        }
    }

    bool parse_object(nlohmann::json& out, int depth) {
        if (depth > kMaxDepth) return false;
        // parse_value has already seen the opening brace, so the cursor can step over it without
        // an end check.
        ++p_;
        out = nlohmann::json::object();
        auto& members = out.get_ref<nlohmann::json::object_t&>();
        skip_white_space();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            return true;
        }
        while (true) {
            skip_white_space();
            std::string key;
            // parse_string steps over the opening quote unchecked, so the quote is tested here.
            // This also refuses a trailing comma: in {"a":1,} the loop comes back and finds a
            // brace instead of a key.
            if (p_ == end_ || *p_ != '"' || !parse_string(key)) return false;
            skip_white_space();
            if (p_ == end_ || *p_ != ':') return false;
            ++p_;
            skip_white_space();
            nlohmann::json value;
            if (!parse_value(value, depth)) return false;
            // Assignment through operator[] replaces an earlier value: {"a":1,"a":2} ends with a =
            // 2.
            members[std::move(key)] = std::move(value);
            skip_white_space();
            if (p_ == end_) return false;
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ != '}') return false;
            ++p_;
            return true;
        }
    }

    bool parse_array(nlohmann::json& out, int depth) {
        if (depth > kMaxDepth) return false;
        ++p_;
        out = nlohmann::json::array();
        auto& items = out.get_ref<nlohmann::json::array_t&>();
        skip_white_space();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            return true;
        }
        while (true) {
            skip_white_space();
            // The element is added as null and filled in place. The reference holds during the
            // call because nested parsing grows only that element's own containers, not `items`.
            // After a trailing comma, as in [1,], the bracket reaches parse_number, which finds no
            // digit and fails.
            if (!parse_value(items.emplace_back(), depth)) return false;
            skip_white_space();
            if (p_ == end_) return false;
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ != ']') return false;
            ++p_;
            return true;
        }
    }

    // At the opening quote. Runs of plain bytes are checked as UTF-8 and copied whole.
    bool parse_string(std::string& out) {
        ++p_;
        while (true) {
            // A run ends at a quote, a backslash, a control character or the end of the text.
            // Those stop bytes are all ASCII, so a run cannot cut a well-formed multi-byte
            // sequence in two and can be checked on its own.
            const std::size_t run = plain_string_prefix(std::string_view(p_, static_cast<std::size_t>(end_ - p_)));
            if (run > 0) {
                const std::string_view plain(p_, run);
                if (!text::is_valid_utf8(plain)) return false;
                out.append(plain);
                p_ += run;
            }
            if (p_ == end_) return false;
            const char c = *p_++;
            if (c == '"') return true;
            if (c != '\\') return false;  // a raw control character
            if (!parse_escape(out)) return false;
        }
    }

    // The cursor moves only when all four digits are good; on failure `code` may hold a partial
    // value, so callers must look at the result first.
    bool read_hex4(std::uint32_t& code) {
        if (end_ - p_ < 4) return false;
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = text::hex_value(p_[i]);
            if (digit < 0) return false;
            code = code * 16 + static_cast<std::uint32_t>(digit);
        }
        p_ += 4;
        return true;
    }

    bool parse_escape(std::string& out) {
        if (p_ == end_) return false;
        switch (*p_++) {
            case '"': out += '"'; return true;
            case '\\': out += '\\'; return true;
            case '/': out += '/'; return true;
            case 'b': out += '\b'; return true;
            case 'f': out += '\f'; return true;
            case 'n': out += '\n'; return true;
            case 'r': out += '\r'; return true;
            case 't': out += '\t'; return true;
            case 'u': break;
            default: return false;
        }
        std::uint32_t code = 0;
        if (!read_hex4(code)) return false;
        if (code >= 0xDC00 && code <= 0xDFFF) return false;  // a low surrogate alone
        if (code >= 0xD800 && code <= 0xDBFF) {
            std::uint32_t low = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!read_hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        text::append_utf8(out, code);
        return true;
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    bool parse_number(nlohmann::json& out) {
        const char* start = p_;
        const auto digits = [&] {
            const char* first = p_;
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
            return p_ != first;
        };
        const bool negative = p_ != end_ && *p_ == '-';
        if (negative) ++p_;
        if (p_ == end_) return false;
        // A leading zero stands alone: of "01" only the 0 is taken, and the 1 left behind makes
        // the caller fail.
        if (*p_ == '0') {
            ++p_;
        } else if (!digits()) {
            return false;
        }
        bool integral = true;
        if (p_ != end_ && *p_ == '.') {
            ++p_;
            if (!digits()) return false;
            integral = false;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (!digits()) return false;
            integral = false;
        }
        // An integer that does not fit falls through to the float path: 18446744073709551615 stays
        // unsigned, while 18446744073709551616 becomes a double. "-0" takes the signed branch and
        // becomes the integer 0, without its sign.
        if (integral) {
            if (negative) {
                std::int64_t value = 0;
                if (const auto read = std::from_chars(start, p_, value); read.ec == std::errc() && read.ptr == p_) {
                    out = value;
                    return true;
                }
            } else {
                std::uint64_t value = 0;
                if (const auto read = std::from_chars(start, p_, value); read.ec == std::errc() && read.ptr == p_) {
                    out = value;
                    return true;
                }
            }
        }
        double value = 0;
        const auto read = std::from_chars(start, p_, value);
        if (read.ptr != p_ || (read.ec != std::errc() && read.ec != std::errc::result_out_of_range)) return false;
        // from_chars leaves `value` unchanged here and does not say in which direction the range
        // was missed, so strtod decides, on a copy because it needs a terminating NUL. 1e-400
        // becomes 0, while 1e400 becomes infinity and is refused below.
        if (read.ec == std::errc::result_out_of_range) {
            // Too small rounds to zero as strtod does; too large is an overflow.
            value = std::strtod(std::string(start, p_).c_str(), nullptr);
        }
        if (!std::isfinite(value)) return false;
        out = value;
        return true;
    }

    const char* p_;
    const char* end_;
};

}  // namespace

std::optional<nlohmann::json> parse_json_text(std::string_view text) { return TextParser(text).document(); }

std::size_t plain_string_prefix(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i + 8 <= n) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + i, sizeof word);
        // `i` stays at the start of the word holding the special byte, and the byte loop below
        // finds its exact place. That loop also takes the last bytes that do not fill a word.
        if (has_special_byte(word)) break;
        i += 8;
    }
    while (i < n) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would
        // pass for control characters.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '"' || byte == '\\' || byte < 0x20) break;
        ++i;
    }
    return i;
}

}  // namespace base::json
