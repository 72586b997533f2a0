/*
 * Holds one live runtime for the whole process behind a mutex; readers get a shared_ptr copy,
 * which keeps the object alive after the lock is released.
 */
#include "backend/live_link.h"

#include <mutex>

namespace backend {
namespace {

std::mutex& slot_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<LiveRuntimeLink>& slot() {
    static std::shared_ptr<LiveRuntimeLink> runtime;
    return runtime;
}

}  // namespace

void install_process_live_runtime(std::shared_ptr<LiveRuntimeLink> runtime) {
    const std::lock_guard lock(slot_mutex());
    // The first non-null install stays; later ones are ignored.
    if (!slot()) {
        slot() = std::move(runtime);
    }
}

std::shared_ptr<LiveRuntimeLink> process_live_runtime() {
    const std::lock_guard lock(slot_mutex());
    return slot();
}

}  // namespace backend
