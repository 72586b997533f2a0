/*
 * Runs queued jobs on two pools of detached threads: a fixed set of workers, and blocking threads
 * that are added on demand and end after an idle period. Both pools share one state block, with
 * their queues and thread counts guarded by one mutex. A job is queued by submit(), popped by a
 * pool loop and run with the mutex released. Shutdown empties the queues, wakes the loops and
 * waits for the thread counts to fall.
 */
#include "base/runtime.h"

#include "base/clock.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "base/log.h"
#include "base/thread.h"

namespace base {

// Each pool thread holds a shared_ptr to this, so a detached thread can still use the mutex and
// counts after the Runtime object is gone. The queues, counts and `shut_down` change only under
// `mutex`.
struct Runtime::Shared {
    Options options;
    mutable std::mutex mutex;
    std::condition_variable task_queued;
    std::condition_variable blocking_queued;
    std::condition_variable thread_ended;
    std::deque<Job> tasks;
    std::deque<Job> blocking;
    std::size_t workers = 0;
    std::size_t blocking_threads = 0;
    std::size_t idle_blocking = 0;  // blocking threads waiting for work
    bool shut_down = false;
    std::stop_source stop;
};

namespace {

using Shared = Runtime::Shared;

// The runtime whose thread this is, so shutdown() from inside a task does not wait for itself.
thread_local const Shared* owning_runtime = nullptr;

// Entered and left with the lock held, so a loop can test its queue again right after the call.
template <class Job>
void run_outside_lock(std::unique_lock<std::mutex>& lock, Job job) {
    lock.unlock();
    job();
    job = nullptr;  // captures are released before the lock is taken again
    lock.lock();
}

void worker_loop(const std::shared_ptr<Shared>& shared) {
    owning_runtime = shared.get();
    std::unique_lock lock(shared->mutex);
    for (;;) {
        // Shutdown sets the flag and empties the queue under one lock, so a worker that wakes to
        // an empty queue knows it must end.
        shared->task_queued.wait(lock, [&] { return shared->shut_down || !shared->tasks.empty(); });
        if (shared->tasks.empty()) {
            break;
        }
        auto job = std::move(shared->tasks.front());
        shared->tasks.pop_front();
        run_outside_lock(lock, std::move(job));
    }
    // Still under the lock, so the waiter in shutdown() cannot miss the change between testing the
    // counts and going to sleep.
    --shared->workers;
    shared->thread_ended.notify_all();
}

void blocking_loop(const std::shared_ptr<Shared>& shared) {
    owning_runtime = shared.get();
    std::unique_lock lock(shared->mutex);
    for (;;) {
        if (shared->blocking.empty()) {
            if (shared->shut_down) {
                break;
            }
            // A notified thread still counts as idle until it has the lock again; submit() allows
            // for that by comparing this count with the queue length.
            ++shared->idle_blocking;
            const bool has_work = shared->blocking_queued.wait_for(
                lock, shared->options.blocking_keep_alive,
                [&] { return shared->shut_down || !shared->blocking.empty(); });
            // The wait returns the predicate's value even on time-out, so a job that arrives at
            // the last moment is still taken. True with an empty queue means shutdown.
            --shared->idle_blocking;
            if (!has_work || shared->blocking.empty()) {
                break;  // idle for too long, or shut down
            }
        }
        auto job = std::move(shared->blocking.front());
        shared->blocking.pop_front();
        run_outside_lock(lock, std::move(job));
    }
    --shared->blocking_threads;
    shared->thread_ended.notify_all();
}

// Starts one thread of `shared`, counted in `count` (under the lock) while it runs.
Status start_pool_thread(const std::shared_ptr<Shared>& shared, std::string name,
                         std::size_t& count, void (*loop)(const std::shared_ptr<Shared>&)) {
    // Counted before the start: the caller holds the lock, so the new thread cannot reach its own
    // decrement before this function has returned.
    ++count;
    auto thread = start_thread(std::move(name), [shared, loop] { loop(shared); });
    if (!thread) {
        --count;
        return fail(thread.error());
    }
    thread->detach();  // shutdown() waits on the counts instead of joining handles
    return {};
}

}  // namespace

Result<std::unique_ptr<Runtime>> Runtime::create(Options options) {
    // With zero workers, queued tasks would never run; a blocking limit of zero would likewise
    // keep that pool from ever starting a thread.
    options.workers = std::max<std::size_t>(options.workers, 1);
    options.max_blocking_threads = std::max<std::size_t>(options.max_blocking_threads, 1);
    auto shared = std::make_shared<Shared>();
    shared->options = std::move(options);
    // Declared before the guard so that a failed start releases the mutex first. The Runtime's
    // destructor then takes it in shutdown() and waits for the workers already started.
    std::unique_ptr<Runtime> runtime(new Runtime(shared));
    std::lock_guard lock(shared->mutex);
    for (std::size_t i = 0; i < shared->options.workers; ++i) {
        auto started =
            start_pool_thread(shared, shared->options.name + "-worker-" + std::to_string(i + 1),
                              shared->workers, worker_loop);
        if (!started) {
            shared->shut_down = true;
            shared->task_queued.notify_all();
            return fail("failed to spawn thread: " + started.error());
        }
    }
    return runtime;
}

Runtime::Runtime(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

Runtime::~Runtime() { shutdown(); }

std::stop_token Runtime::stop_token() const { return shared_->stop.get_token(); }

Status Runtime::submit(Pool pool, Job job) {
    std::lock_guard lock(shared_->mutex);
    // Tested under the lock that shutdown() holds while emptying the queues, so no job can slip in
    // afterwards and be left there.
    if (shared_->shut_down) {
        return fail("the runtime has shut down");
    }
    if (pool == Pool::tasks) {
        shared_->tasks.push_back(std::move(job));
        shared_->task_queued.notify_one();
        return {};
    }
    // With one idle thread, the first job gives 1 > 1 and starts nothing; a second one queued
    // before that thread wakes gives 2 > 1 and starts another.
    shared_->blocking.push_back(std::move(job));
    // Every queued job needs a thread of its own: grow when the idle ones are all spoken for.
    if (shared_->blocking.size() > shared_->idle_blocking &&
        shared_->blocking_threads < shared_->options.max_blocking_threads) {
        auto started = start_pool_thread(shared_, shared_->options.name + "-blocking",
                                         shared_->blocking_threads, blocking_loop);
        if (!started) {
            // Any live blocking thread will reach the job in the shared queue, so it is refused
            // only when there is none.
            if (shared_->blocking_threads == 0) {
                shared_->blocking.pop_back();
                return fail("failed to spawn thread: " + started.error());
            }
            log::warn("runtime", "blocking work waits for a busy thread: {}", started.error());
        }
    }
    shared_->blocking_queued.notify_one();
    return {};
}

void Runtime::shutdown() {
    std::deque<Job> dropped_tasks;
    std::deque<Job> dropped_blocking;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->shut_down = true;
        dropped_tasks.swap(shared_->tasks);
        dropped_blocking.swap(shared_->blocking);
    }
    shared_->task_queued.notify_all();
    shared_->blocking_queued.notify_all();
    shared_->stop.request_stop();
    // Dropping the queued jobs outside the lock: their senders close, so waiters see
    // "cancelled", and whatever their captures do on destruction cannot deadlock with us.
    dropped_tasks.clear();
    dropped_blocking.clear();

    // A caller on a pool thread is itself still counted: with 4 workers and no blocking threads,
    // it waits until 1 is left, not 0. A running job that ignores the stop token delays this until
    // it returns.
    const std::size_t own_thread = owning_runtime == shared_.get() ? 1 : 0;
    std::unique_lock lock(shared_->mutex);
    shared_->thread_ended.wait(
        lock, [&] { return shared_->workers + shared_->blocking_threads <= own_thread; });
}

std::size_t Runtime::worker_threads() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->workers;
}

std::size_t Runtime::blocking_threads() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->blocking_threads;
}

std::string Runtime::failure_text(const std::string& name, const PanicInfo& failure) {
    std::string text = "task '" + name + "' failed";
    if (failure.message) {
        text += ": " + *failure.message;
    }
    return text;
}

Runtime& runtime() {
    // Deliberately never destroyed: endless loops run on it until the process exits.
    static Runtime* const instance = [] {
        Runtime::Options options;
        // hardware_concurrency() may return 0 when the number is unknown; the minimum covers that
        // too.
        options.workers = std::max<std::size_t>(4, std::thread::hardware_concurrency());
        auto created = Runtime::create(std::move(options));
        if (!created) {
            panic("failed to start the task runtime: " + created.error());
        }
        // Letting go of the pointer keeps ~Runtime, and with it shutdown(), from running at exit.
        return created->release();
    }();
    return *instance;
}

// With a `sleep` given, runtime() is not called, so this does not start the process-wide threads.
bool loop_sleep(const std::function<bool(std::chrono::nanoseconds)>& sleep, std::chrono::nanoseconds duration) {
    if (sleep) {
        return sleep(duration);
    }
    return sleep_for(real_clock(), duration, runtime().stop_token());
}

}  // namespace base
