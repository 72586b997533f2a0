#include "backend/sidecar_process.h"

#include <signal.h>

namespace backend {

bool SidecarProcess::has_ended() {
    if (collected_) {
        return true;
    }
    auto polled = base::try_wait(pid_);
    if (!polled) {
        collected_ = true;  // nothing left to wait for under this id
        return true;
    }
    if (*polled) {
        status_ = **polled;
        collected_ = true;
        return true;
    }
    return false;
}

void SidecarProcess::signal(int signal_number) const {
    if (pid_ <= 0) {
        return;
    }
    // A group id is not reused while any member lives, so the group is safe to signal even
    // after the leader was collected; the leader's own id is not.
    if (::kill(-pid_, signal_number) != 0 && !collected_) {
        ::kill(pid_, signal_number);
    }
}

void SidecarProcess::kill_and_wait() {
    signal(SIGKILL);
    if (!collected_) {
        if (auto status = base::wait_for_exit(pid_)) {
            status_ = *status;
        }
        collected_ = true;
    }
}

}  // namespace backend
