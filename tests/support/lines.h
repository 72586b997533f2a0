#pragma once
// Splits captured output into its lines (without the line feeds), and counts the lines that
// hold a text.

#include <algorithm>
#include <cstddef>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace support {

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

inline std::size_t count_lines_with(const std::vector<std::string>& lines, std::string_view needle) {
    return static_cast<std::size_t>(
        std::ranges::count_if(lines, [&](const std::string& line) { return line.find(needle) != std::string::npos; }));
}

}  // namespace support
