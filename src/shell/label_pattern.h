#pragma once
// Window and web-view label patterns of command grants: a glob matched against the whole
// label, case-sensitively. "*" matches any run of characters, "?" any one character, "[set]"
// one character of the set (members, ranges such as "a-z", "[!set]" for the complement);
// every other character matches itself. A pattern is compiled once and matched many times.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace shell {

class LabelPattern {
public:
    // Fails with a plain sentence on a "[" without its closing "]" or a reversed range.
    static base::Result<LabelPattern> compile(std::string_view pattern);

    bool matches(std::string_view label) const;

    // The text the pattern was compiled from.
    const std::string& text() const { return text_; }

private:
    enum class Kind { literal, any_one, any_run, set };
    struct Token {
        Kind kind = Kind::literal;
        char32_t literal = 0;
        bool negated = false;
        std::vector<std::pair<char32_t, char32_t>> ranges;  // inclusive bounds
    };

    bool matches_one(const Token& token, char32_t c) const;

    std::string text_;
    std::vector<Token> tokens_;
};

}  // namespace shell
