#include "backend/sidecar_process.h"

#include <signal.h>

#include <thread>

#include <fmt/format.h>

namespace backend {

std::string how_it_ended(const std::optional<base::ExitStatus>& status) {
    if (status && status->code) {
        return fmt::format("it exited with status {}", *status->code);
    }
    if (status && status->signal) {
        return fmt::format("it was killed by signal {}", *status->signal);
    }
    return "it ended, and its exit status could not be read";
}

bool SidecarProcess::has_ended() {
    if (released_ || status_) {
        return true;
    }
    auto polled = base::peek_exit(pid_);
    if (!polled) {
        released_ = true;  // nothing left to wait for under this id
        return true;
    }
    if (*polled) {
        status_ = **polled;
        return true;
    }
    return false;
}

void SidecarProcess::signal(int signal_number) const {
    if (pid_ <= 0 || released_) {
        return;
    }
    // The leader is not reaped yet (at most a zombie), so its group id is still its own.
    if (::kill(-pid_, signal_number) != 0) {
        ::kill(pid_, signal_number);
    }
}

bool SidecarProcess::wait_for_end(std::chrono::steady_clock::duration grace) {
    constexpr auto kPoll = std::chrono::milliseconds(10);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (!has_ended()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPoll);
    }
    return true;
}

void SidecarProcess::finish() {
    if (released_) {
        return;
    }
    // Whatever the sidecar started and left behind in its group goes with it, and with them
    // the last holders of its output pipes.
    signal(SIGKILL);
    if (auto collected = base::wait_for_exit(pid_)) {
        status_ = *collected;
    }
    released_ = true;
}

}  // namespace backend
