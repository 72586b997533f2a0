/*
 * Splits a pipe's bytes into lines: next() consumes the unread span from begin_ to end_ and calls
 * fill() for another read only once that span is empty. A line spread over several reads is
 * gathered across rounds of the loop.
 */
#include "backend/output_lines.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace backend {

OutputLines::OutputLines(base::UniqueFd pipe, std::size_t max_line_bytes)
    : pipe_(std::move(pipe)), max_line_bytes_(max_line_bytes) {}

bool OutputLines::fill() {
    if (finished_ || !pipe_) {
        return false;
    }
    for (;;) {
        const ssize_t got = ::read(pipe_.get(), buffer_.data(), buffer_.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // End of stream and a read error both latch finished_, so no later call reads again.
        if (got <= 0) {
            finished_ = true;
            return false;
        }
        begin_ = 0;
        end_ = static_cast<std::size_t>(got);
        return true;
    }
}

std::optional<OutputLines::Line> OutputLines::next() {
    Line line;
    bool any = false;
    for (;;) {
        if (begin_ == end_ && !fill()) {
            if (any) {
                return line;
            }
            return std::nullopt;
        }
        any = true;
        const char* start = buffer_.data() + begin_;
        const char* stop = buffer_.data() + end_;
        const char* newline = static_cast<const char*>(std::memchr(start, '\n', static_cast<std::size_t>(stop - start)));
        const char* chunk_end = newline != nullptr ? newline : stop;
        const std::size_t chunk = static_cast<std::size_t>(chunk_end - start);
        // With a cap of 10 and 8 bytes kept, room is 2: a 5-byte chunk adds 2 and sets cut, yet
        // begin_ still moves past all 5.
        const std::size_t room = max_line_bytes_ - std::min(max_line_bytes_, line.text.size());
        line.text.append(start, std::min(chunk, room));
        if (chunk > room) {
            line.cut = true;
        }
        begin_ = static_cast<std::size_t>(chunk_end - buffer_.data());
        if (newline != nullptr) {
            ++begin_;
            return line;
        }
    }
}

}  // namespace backend
