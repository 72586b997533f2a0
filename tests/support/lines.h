#pragma once
// Splits captured output into its lines (without the line feeds).

#include <sstream>
#include <string>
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

}  // namespace support
