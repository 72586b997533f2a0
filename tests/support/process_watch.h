#pragma once
// Watching the processes a program under test starts and may leave behind. The test adopts the
// orphans of its descendants, as init would, so that it can tell a process that ended (gone, or
// a zombie, which it then reaps) from one that still runs.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace support {

// From now on this process adopts its descendants' orphans.
inline void adopt_orphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

// Whether `pid` has ended: no such process, or a zombie (reaped here when it is this process's).
inline bool process_ended(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
        return true;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return true;
    }
    // "<pid> (<name>) <state> ...": the name may hold anything, the state follows its last ')'.
    const auto name_end = line.rfind(')');
    return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'Z';
}

// Waits up to `limit` for `pid` to end; false when it still runs then.
inline bool wait_until_ended(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!process_ended(pid)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The process id a program writes into `path`, once the file holds one; none when `limit` passes
// first or `gave_up` says there is no point in waiting longer.
inline std::optional<pid_t> wait_for_pid_file(const std::filesystem::path& path, std::chrono::milliseconds limit,
                                              const std::function<bool()>& gave_up = {}) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(path);
        long pid = 0;
        if (in >> pid && pid > 0) {
            return static_cast<pid_t>(pid);
        }
        if (gave_up && gave_up()) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

// The command line this process was started with, as the kernel keeps it.
inline std::vector<std::string> own_command_line() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> arguments;
    for (std::string item; std::getline(in, item, '\0');) {
        arguments.push_back(item);
    }
    return arguments;
}

}  // namespace support
