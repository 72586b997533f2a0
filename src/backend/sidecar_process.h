#pragma once
// The running sidecar as the supervisor holds it: its process id and, once seen, how it ended.
// The process leads its own process group, so signals go to the whole group and reach whatever
// the sidecar started.
//
// A group may be signalled only while its leader is still ours: once the leader is reaped its
// id is free, and the same number may name another program's group. So this handle never
// reaps by looking: an ended sidecar stays a zombie (which keeps its id taken) until finish()
// has ended what is left of its group and collected it. Whoever holds the handle in the shared
// record (under its lock) is the only one that may call finish(), and drops the handle after.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/process.h"

namespace backend {

class SidecarProcess {
public:
    // `ready` is the process's readiness flag, shared with its threads; none for a bare handle.
    explicit SidecarProcess(pid_t pid, std::shared_ptr<const std::atomic<bool>> ready = {})
        : pid_(pid), ready_(std::move(ready)) {}

    pid_t pid() const { return pid_; }
    // Whether the process reported its core ready.
    bool was_ready() const { return ready_ && ready_->load(); }

    // Polls without waiting and without reaping. True once the process has ended (its status is
    // then kept) or when the poll itself fails.
    bool has_ended();

    // Sends `signal` to the process group, or to the process alone when it has no group of its
    // own; nothing once the process is no longer ours to signal. Errors are ignored.
    void signal(int signal) const;

    // Polls until the process has ended or `grace` has passed; true when it ended.
    bool wait_for_end(std::chrono::steady_clock::duration grace);

    // Kills what is left of the group, then collects the process (waiting for it when it still
    // runs). Its status is kept when it could be read. Errors are ignored.
    void finish();

    const std::optional<base::ExitStatus>& exit_status() const { return status_; }

private:
    pid_t pid_;
    std::shared_ptr<const std::atomic<bool>> ready_;
    std::optional<base::ExitStatus> status_;
    // Collected by finish(), or no longer a child of ours (someone else reaped it): either way
    // its id, and its group's, may already belong to another process.
    bool released_ = false;
};

// How a sidecar ended, for the log: "it exited with status 1", "it was killed by signal 9".
std::string how_it_ended(const std::optional<base::ExitStatus>& status);

}  // namespace backend
