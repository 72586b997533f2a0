#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>

#include "base/log_mark.h"

namespace base::log {
namespace {

long long boottime_ns() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

// The start time of this process in nanoseconds of the boot-time clock: the 22nd field of
// /proc/self/stat, in clock ticks since boot. The command name (field 2) may hold blanks and
// parentheses, so the fields are counted from its closing parenthesis.
std::optional<long long> process_start_boottime_ns() {
    const int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    char buffer[1024];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    close(fd);
    if (got <= 0) {
        return std::nullopt;
    }
    const std::string stat(buffer, static_cast<std::size_t>(got));
    const auto name_end = stat.rfind(')');
    const long ticks_per_second = sysconf(_SC_CLK_TCK);
    if (name_end == std::string::npos || ticks_per_second <= 0) {
        return std::nullopt;
    }
    std::istringstream fields(stat.substr(name_end + 1));
    std::string field;
    // Fields 3 to 21, then the start time.
    for (int index = 3; index <= 21 && fields >> field; ++index) {
    }
    long long start_ticks = 0;
    if (!(fields >> start_ticks) || start_ticks < 0) {
        return std::nullopt;
    }
    return start_ticks * (1'000'000'000LL / ticks_per_second);
}

}  // namespace

double ms_since_process_start() {
    static const std::optional<long long> started = process_start_boottime_ns();
    static const auto fallback = std::chrono::steady_clock::now();
    if (started && boottime_ns() >= *started) {
        return static_cast<double>(boottime_ns() - *started) / 1e6;
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - fallback).count();
}

}  // namespace base::log
