#include "app/sidecar_keep_alive.h"

#include <mutex>
#include <utility>

#include "backend/keep_alive.h"
#include "base/thread.h"

namespace app {

struct SidecarKeepAlive::Shared {
    std::shared_ptr<backend::DesktopBackendState> state;
    std::function<base::Status()> ensure;
    // Taken by the thread to decide whether it ends, and by start() to decide whether a new
    // thread is needed: a stop undone while the thread was ending is seen by one of the two.
    mutable std::mutex mutex;
    bool running = false;
};

namespace {

void keep_alive(const std::shared_ptr<SidecarKeepAlive::Shared>& shared) {
    for (;;) {
        backend::run_keep_alive(*shared->state, shared->ensure);
        std::lock_guard lock(shared->mutex);
        if (shared->state->is_shutting_down()) {
            shared->running = false;
            return;
        }
    }
}

}  // namespace

SidecarKeepAlive::SidecarKeepAlive(std::shared_ptr<backend::DesktopBackendState> state,
                                   std::function<base::Status()> ensure)
    : shared_(std::make_shared<Shared>()) {
    shared_->state = std::move(state);
    shared_->ensure = std::move(ensure);
}

base::Status SidecarKeepAlive::start() {
    std::lock_guard lock(shared_->mutex);
    if (shared_->running) {
        return {};
    }
    auto thread = base::start_thread("sidecar-keep-alive", [shared = shared_] { keep_alive(shared); });
    if (!thread) {
        return base::fail(std::move(thread.error()));
    }
    thread->detach();
    shared_->running = true;
    return {};
}

bool SidecarKeepAlive::running() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->running;
}

}  // namespace app
