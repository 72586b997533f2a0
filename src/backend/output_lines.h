#pragma once
// Reads a child's output pipe line by line through one fixed buffer. A line is kept up to a cap;
// the rest of a longer line is read and dropped, so a flood of output never grows memory and
// the pipe is always drained.

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "base/unique_fd.h"

namespace backend {

class OutputLines {
public:
    static constexpr std::size_t buffer_size = 8192;

    struct Line {
        std::string text;   // without its line feed; at most the cap's bytes
        bool cut = false;   // the line was longer than the cap
    };

    OutputLines(base::UniqueFd pipe, std::size_t max_line_bytes);

    // The next line; a last line without a line feed counts. None at the end of the stream or
    // on a read error.
    std::optional<Line> next();

    // Closes the pipe now rather than when this reader is dropped.
    void close() { pipe_.reset(); }

private:
    bool fill();

    base::UniqueFd pipe_;
    std::size_t max_line_bytes_;
    std::array<char, buffer_size> buffer_{};
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool finished_ = false;
};

}  // namespace backend
