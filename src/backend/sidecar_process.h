#pragma once
// The running sidecar as the supervisor holds it: its process id and, once collected, how it
// ended. The process leads its own process group, so signals go to the whole group and reach
// whatever the sidecar started.

#include <sys/types.h>

#include <optional>

#include "base/process.h"

namespace backend {

class SidecarProcess {
public:
    explicit SidecarProcess(pid_t pid) : pid_(pid) {}

    pid_t pid() const { return pid_; }

    // Polls without waiting. True once the process has ended (its status is then kept) or when
    // the poll itself fails.
    bool has_ended();

    // Sends `signal` to the process group, or to the process alone when it has no group of its
    // own. Errors are ignored: the process may have ended already.
    void signal(int signal) const;

    // Kills the group and collects the process's status. Errors are ignored.
    void kill_and_wait();

    const std::optional<base::ExitStatus>& exit_status() const { return status_; }

private:
    pid_t pid_;
    std::optional<base::ExitStatus> status_;
    bool collected_ = false;
};

}  // namespace backend
