#pragma once
// Blocking GIO calls made on one of GIO's worker threads, for what GIO offers no way to do
// without waiting on the calling thread. Finding the session bus is the chief one: with no bus
// address in the environment GIO starts a bus first (X11's autolaunch runs `dbus-launch` and
// waits for it), and its asynchronous g_bus_get, like everything built on it (opening an
// address with its default application among them), does that on the calling thread.

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/glib/glib_ptr.h"
#include "base/result.h"

namespace base::glib {

namespace detail {

// GLib hands a job between its threads under locks of its own, which the thread sanitizer cannot
// see; the job's parts cross under this lock as well, so that it sees the handover too. Held
// only to move a part in or out, never while the work runs.
inline std::mutex& worker_handover() {
    static std::mutex handover;
    return handover;
}

}  // namespace detail

// Runs `work` on one of GIO's worker threads, then `done` with what it gave on the thread-default
// main context of the caller (the main loop, for a caller on the main thread). `done` is dropped
// unrun when `cancellable` (may be null) was cancelled by then. Main thread.
template <class T>
void run_on_worker(GCancellable* cancellable, std::move_only_function<T()> work, std::move_only_function<void(T)> done) {
    struct Job {
        std::move_only_function<T()> work;
        std::move_only_function<void(T)> done;
        std::optional<T> result;
    };
    Job* job = nullptr;
    {
        const std::lock_guard handover(detail::worker_handover());
        job = new Job{std::move(work), std::move(done), std::nullopt};
    }
    // The completion owns the job: it runs on the caller's loop once the worker is done with it,
    // so the job and what `done` holds go there too.
    const auto task = ObjectPtr<GTask>::adopt(g_task_new(
        nullptr, cancellable,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::optional<T> value;
            const std::unique_ptr<Job> back(static_cast<Job*>(data));
            {
                const std::lock_guard handover(detail::worker_handover());
                value = std::move(back->result);
            }
            Error cancelled;
            if (g_task_propagate_boolean(G_TASK(result), cancelled.out()) != FALSE && value) {
                back->done(std::move(*value));
            }
        },
        job));
    g_task_set_task_data(task.get(), job, nullptr);
    g_task_run_in_thread(task.get(), [](GTask* running, gpointer, gpointer data, GCancellable*) {
        auto* working = static_cast<Job*>(data);
        std::move_only_function<T()> job_work;
        {
            const std::lock_guard handover(detail::worker_handover());
            job_work = std::move(working->work);
        }
        T value = job_work();
        job_work = nullptr;
        {
            const std::lock_guard handover(detail::worker_handover());
            working->result.emplace(std::move(value));
        }
        g_task_return_boolean(running, TRUE);
    });
}

// The process's shared session-bus connection, or GIO's reason there is none, found on a worker
// thread and given to `done` on the main loop. Main thread.
inline void session_bus(GCancellable* cancellable,
                        std::move_only_function<void(base::Result<ObjectPtr<GDBusConnection>>)> done) {
    run_on_worker<base::Result<ObjectPtr<GDBusConnection>>>(
        cancellable,
        []() -> base::Result<ObjectPtr<GDBusConnection>> {
            Error error;
            auto bus = ObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
            if (!bus) {
                return base::fail(error.message("no session bus"));
            }
            return bus;
        },
        std::move(done));
}

}  // namespace base::glib
