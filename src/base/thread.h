#pragma once
// The one way the program starts a thread: named, and running its body under the fatal-error
// hook, so an escaping exception leaves a crash report and ends only that thread.

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>

#include "base/result.h"

namespace base {

namespace detail {
struct ThreadShared;
}

struct ThreadOptions {
    // Stack size in bytes; rounded up to whole pages and to the system minimum. The system
    // default when absent.
    std::optional<std::size_t> stack_size;
};

// Handle of a started thread. Move-only; dropping a handle detaches the thread, since the
// program's background threads are fire-and-forget.
class Thread {
public:
    Thread(Thread&& other) noexcept;
    Thread& operator=(Thread&& other) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread();

    const std::string& name() const noexcept;
    bool joinable() const noexcept { return handle_.has_value(); }

    // Waits for the thread. Fails when the handle was joined or detached before, or when the
    // body ended with a fatal error (already reported by the hook by then).
    Status join();

    // Lets the thread run on its own; the handle is no longer joinable.
    void detach() noexcept;

private:
    Thread(pthread_t handle, std::shared_ptr<detail::ThreadShared> shared);
    friend Result<Thread> start_thread(std::string, std::function<void()>, ThreadOptions,
                                       std::source_location);

    std::optional<pthread_t> handle_;
    std::shared_ptr<detail::ThreadShared> shared_;
};

// Starts `body` on a new thread named `name` (the system name is cut to the kernel's 15
// bytes; current_thread_name() keeps it whole). `where` is the location a fatal error without
// its own location is reported at. Fails with the system's error text, such as
// "Resource temporarily unavailable (os error 11)"; callers add their own context.
Result<Thread> start_thread(std::string name, std::function<void()> body, ThreadOptions options = {},
                            std::source_location where = std::source_location::current());

// The calling thread's name: the name given to start_thread, "main" on the process's first
// thread, else the system's name for the thread, else "<unnamed>".
std::string current_thread_name();

}  // namespace base
