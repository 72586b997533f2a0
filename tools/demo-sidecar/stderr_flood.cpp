#include "stderr_flood.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

namespace demo_sidecar {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t line_bytes = 100;
constexpr auto burst_interval = std::chrono::milliseconds(50);
// At most one page per write: a pipe that polls writable has room for that much, so the
// write does not block.
constexpr std::size_t lines_per_write = 40;

// A line of exactly `line_bytes` bytes, the last one a line feed.
std::string flood_line(std::uint64_t number) {
    char prefix[48];
    const int length = std::snprintf(prefix, sizeof prefix, "demo sidecar stderr flood %010llu ",
                                     static_cast<unsigned long long>(number));
    std::string line(prefix, static_cast<std::size_t>(length));
    line.resize(line_bytes - 1, 'x');
    line += '\n';
    return line;
}

bool stop_requested(int stop_fd, int timeout_ms) {
    pollfd stop{stop_fd, POLLIN, 0};
    return ::poll(&stop, 1, timeout_ms) > 0;
}

} // namespace

void flood_stderr(std::uint64_t bytes_per_second, int stop_fd) {
    const auto start = Clock::now();
    std::uint64_t lines_written = 0;
    std::string chunk;
    for (;;) {
        // The byte budget follows the clock, so a reader that stalls briefly is caught up on
        // rather than lowering the rate; a backlog beyond one second is dropped (the line
        // numbers then show the gap).
        const auto elapsed_us =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
        const auto budget = static_cast<std::uint64_t>(
            static_cast<long double>(bytes_per_second) * elapsed_us / 1'000'000);
        if (budget > lines_written * line_bytes + bytes_per_second) {
            lines_written = (budget - bytes_per_second) / line_bytes;
        }
        while ((lines_written + 1) * line_bytes <= budget) {
            chunk.clear();
            while (chunk.size() < lines_per_write * line_bytes &&
                   (lines_written + 1) * line_bytes <= budget) {
                chunk += flood_line(lines_written++);
            }
            pollfd out[2] = {{STDERR_FILENO, POLLOUT, 0}, {stop_fd, POLLIN, 0}};
            while (::poll(out, 2, -1) < 0 && errno == EINTR) {
            }
            if (out[1].revents != 0 || (out[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                return;
            }
            std::size_t offset = 0;
            while (offset < chunk.size()) {
                const ssize_t count = ::write(STDERR_FILENO, chunk.data() + offset, chunk.size() - offset);
                if (count < 0 && errno != EINTR) {
                    return;
                }
                offset += count > 0 ? static_cast<std::size_t>(count) : 0;
            }
        }
        if (stop_requested(stop_fd, static_cast<int>(burst_interval.count()))) {
            return;
        }
    }
}

} // namespace demo_sidecar
