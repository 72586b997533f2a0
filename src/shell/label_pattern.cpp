#include "shell/label_pattern.h"

#include <cstddef>

#include <fmt/format.h>

namespace shell {
namespace {

// Characters are compared as code points so that "?" and sets take a whole UTF-8 character.
// A byte that does not start a well-formed sequence becomes a value outside Unicode, so it
// still matches itself, "?" and "*", and never a real character.
constexpr char32_t kStrayByteBase = 0x110000;

std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t value = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        // The lead byte's high bits give the sequence length and its low bits start the value. A
        // continuation byte or 0xF8 and above fits no case, leaves the length 0 and ends up as a
        // stray byte.
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            value = lead & 0x1F;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            value = lead & 0x0F;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            value = lead & 0x07;
            minimum = 0x10000;
        }
        // The length test comes first, so a sequence cut off by the end of the text is never read
        // past it. For C3 A9 the value starts at 3 and becomes (3 << 6) | 0x29 = 0xE9.
        bool well_formed = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; well_formed && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            well_formed = (next & 0xC0) == 0x80;
            value = (value << 6) | (next & 0x3F);
        }
        // Rejects overlong forms, surrogates and values past Unicode: C0 AF would give 0x2F, below
        // the two-byte minimum 0x80.
        well_formed = well_formed && value >= minimum && value <= 0x10FFFF &&
                      !(value >= 0xD800 && value <= 0xDFFF);
        if (well_formed) {
            out.push_back(value);
            i += length;
        } else {
            // Only the lead byte is used up, so the bytes after it are decoded on their own: E2 41
            // gives 0x1100E2, then "A".
            out.push_back(kStrayByteBase + lead);
            ++i;
        }
    }
    return out;
}

}  // namespace

base::Result<LabelPattern> LabelPattern::compile(std::string_view pattern) {
    LabelPattern compiled;
    compiled.text_ = std::string(pattern);
    const std::vector<char32_t> chars = code_points(pattern);
    std::size_t i = 0;
    while (i < chars.size()) {
        Token token;
        switch (chars[i]) {
        case U'*':
            // Consecutive stars mean the same as one.
            if (compiled.tokens_.empty() || compiled.tokens_.back().kind != Kind::any_run) {
                token.kind = Kind::any_run;
                compiled.tokens_.push_back(token);
            }
            ++i;
            continue;
        case U'?':
            token.kind = Kind::any_one;
            compiled.tokens_.push_back(token);
            ++i;
            continue;
        case U'[': {
            token.kind = Kind::set;
            std::size_t k = i + 1;
            if (k < chars.size() && chars[k] == U'!') {
                token.negated = true;
                ++k;
            }
            // A "]" right after the opening (or after "!") is a member, not the end.
            const std::size_t first = k;
            // "[]" and "[!]" therefore run to the end and fail as unclosed, so a compiled set is
            // never empty.
            while (k < chars.size() && (chars[k] != U']' || k == first)) {
                const char32_t low = chars[k];
                // A "-" forms a range only between two characters of the set: "[a-]" holds "a" and
                // "-".
                if (k + 2 < chars.size() && chars[k + 1] == U'-' && chars[k + 2] != U']') {
                    const char32_t high = chars[k + 2];
                    if (high < low) {
                        return base::fail(fmt::format(
                            "Label pattern \"{}\" has a reversed character range.", pattern));
                    }
                    token.ranges.emplace_back(low, high);
                    k += 3;
                } else {
                    token.ranges.emplace_back(low, low);
                    ++k;
                }
            }
            if (k >= chars.size()) {
                return base::fail(fmt::format(
                    "Label pattern \"{}\" has a \"[\" without its closing \"]\".", pattern));
            }
            compiled.tokens_.push_back(std::move(token));
            i = k + 1;
            continue;
        }
        default:
            token.kind = Kind::literal;
            token.literal = chars[i];
            compiled.tokens_.push_back(token);
            ++i;
        }
    }
    return compiled;
}

bool LabelPattern::matches_one(const Token& token, char32_t c) const {
    switch (token.kind) {
    case Kind::literal:
        return token.literal == c;
    case Kind::any_one:
        return true;
    case Kind::set: {
        bool in_set = false;
        for (const auto& [low, high] : token.ranges) {
            in_set = in_set || (c >= low && c <= high);
        }
        // Negation flips the result: for "[!a-c]", "b" fails and "d" matches.
        return in_set != token.negated;
    }
    case Kind::any_run:
        break;
    }
    return false;
}

bool LabelPattern::matches(std::string_view label) const {
    const std::vector<char32_t> chars = code_points(label);
    // Greedy matching that backtracks only to the most recent "*": every token but "*" takes
    // exactly one character, so this is complete and needs no recursion.
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::size_t t = 0;
    std::size_t c = 0;
    std::size_t star = none;
    std::size_t resume = 0;
    while (c < chars.size()) {
        if (t < tokens_.size() && tokens_[t].kind == Kind::any_run) {
            // The star takes nothing at first; `resume` marks where the tokens after it begin to
            // match.
            star = t++;
            resume = c;
        } else if (t < tokens_.size() && matches_one(tokens_[t], chars[c])) {
            ++t;
            ++c;
        } else if (star != none) {
            // Lets the star take one more character and retries what follows it. "*ab" on "aab"
            // fails at the second "a", restarts there and matches.
            t = star + 1;
            c = ++resume;
        } else {
            return false;
        }
    }
    // Stars left over match the empty rest, so "main*" accepts "main"; another leftover token
    // means failure.
    while (t < tokens_.size() && tokens_[t].kind == Kind::any_run) {
        ++t;
    }
    return t == tokens_.size();
}

}  // namespace shell
