#pragma once
// The task runtime: a small fixed pool of workers for tasks, and a pool that grows for
// blocking work (file installs, process waits). Both hand back a Task whose outcome is awaited
// with a time-out:
//
//   auto task = base::runtime().spawn("live-check", [&] { return check(); });
//   base::Result<Status> outcome = task.wait_for(20s);
//
// Tasks are plain functions on threads, so a task that waits holds its worker meanwhile:
// long waits and endless loops belong on spawn_blocking, which never runs out of threads.
// A task that throws is reported through the fatal-error hook like a failing thread; its
// waiter gets "task '<name>' failed: <message>" and the worker goes on with the next task.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>

#include "base/oneshot.h"
#include "base/panic.h"
#include "base/result.h"

namespace base {

// The outcome of a spawned task. Dropping it leaves the task running; its value is dropped.
template <class T>
class Task {
public:
    explicit Task(OneShotReceiver<T> receiver) : receiver_(std::move(receiver)) {}
    // A task the runtime did not take, with its reason.
    Task(OneShotReceiver<T> receiver, std::string refusal)
        : receiver_(std::move(receiver)), refusal_(std::move(refusal)) {}

    // Why the runtime did not take the task ("the runtime has shut down", or the system's
    // reason a thread could not be started); none when it took it. A refused task never runs
    // and its function is already destroyed, so a caller that must answer for it keeps what
    // it answers with outside the function.
    const std::optional<std::string>& refusal() const { return refusal_; }

    // The task's value, its failure text, "timed out", or "cancelled" when the runtime shut
    // down before the task ran. Waited on once.
    Result<T> wait_for(std::chrono::steady_clock::duration timeout) {
        return receiver_.wait_for(timeout);
    }
    Result<T> wait() { return receiver_.wait(); }

private:
    OneShotReceiver<T> receiver_;
    std::optional<std::string> refusal_;
};

class Runtime {
public:
    struct Options {
        std::string name = "runtime";
        std::size_t workers = 4;
        std::size_t max_blocking_threads = 512;
        // An idle blocking thread ends after this long without work.
        std::chrono::milliseconds blocking_keep_alive = std::chrono::seconds(10);
    };

    // Starts the workers; fails with the system's text when a thread cannot be started.
    static Result<std::unique_ptr<Runtime>> create(Options options);

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();  // shutdown()

    template <class Fn>
    auto spawn(std::string name, Fn fn,
               std::source_location where = std::source_location::current())
        -> Task<std::invoke_result_t<Fn&>> {
        return submit_as<std::invoke_result_t<Fn&>>(Pool::tasks, std::move(name), std::move(fn),
                                                    where);
    }
    template <class Fn>
    requires std::is_invocable_v<Fn&>
    auto spawn(Fn fn, std::source_location where = std::source_location::current())
        -> Task<std::invoke_result_t<Fn&>> {
        return spawn(std::string("task"), std::move(fn), where);
    }

    // Runs `fn` on the blocking pool, starting a thread when none is idle.
    template <class Fn>
    auto spawn_blocking(Fn fn, std::source_location where = std::source_location::current())
        -> Task<std::invoke_result_t<Fn&>> {
        return submit_as<std::invoke_result_t<Fn&>>(Pool::blocking, std::string("blocking"),
                                                    std::move(fn), where);
    }

    // Requested by shutdown(): long-running tasks sleep with it so they can end.
    std::stop_token stop_token() const;

    // Stops accepting work (later spawns fail with "the runtime has shut down"), requests the
    // stop token, drops the queued tasks (their waiters get "cancelled"), lets the running
    // ones finish and waits for every thread to end. Called from one of its own tasks, it
    // does all but wait for that task's thread. Repeated calls do nothing more.
    void shutdown();

    // Threads of each pool alive now (for diagnostics and tests).
    std::size_t worker_threads() const;
    std::size_t blocking_threads() const;

    struct Shared;

private:
    enum class Pool { tasks, blocking };
    using Job = std::move_only_function<void()>;

    explicit Runtime(std::shared_ptr<Shared> shared);

    Status submit(Pool pool, Job job);

    template <class R, class Fn>
    Task<R> submit_as(Pool pool, std::string name, Fn fn, std::source_location where) {
        static_assert(!std::is_reference_v<R>, "a task returns a value, not a reference");
        auto [sender, receiver] = make_one_shot<R>();
        Job job = [name = std::move(name), fn = std::move(fn), sender = std::move(sender),
                   where]() mutable { run_task<R>(name, fn, sender, where); };
        if (auto submitted = submit(pool, std::move(job)); !submitted) {
            auto refused = make_one_shot<R>();
            refused.sender.fail(submitted.error());
            return Task<R>(std::move(refused.receiver), std::move(submitted.error()));
        }
        return Task<R>(std::move(receiver));
    }

    template <class R, class Fn>
    static void run_task(const std::string& name, Fn& fn, const OneShotSender<R>& sender,
                         std::source_location where) {
        std::optional<detail::OneShotStored<R>> value;
        const auto failure = catch_panic(
            [&] {
                if constexpr (std::is_void_v<R>) {
                    fn();
                    value.emplace();
                } else {
                    value.emplace(fn());
                }
            },
            where);
        if (failure) {
            report_panic(*failure);
            sender.fail(failure_text(name, *failure));
        } else {
            sender.send(std::move(*value));
        }
    }

    static std::string failure_text(const std::string& name, const PanicInfo& failure);

    std::shared_ptr<Shared> shared_;
};

// The process-wide runtime, started on first use with a worker per processor (at least 4).
// It lives until the process exits and is never shut down, since endless loops run on it.
Runtime& runtime();

// For the program's endless loops: waits `duration` on the real clock, or ends early (false)
// when the process-wide runtime is asked to stop. A test hands a loop its own `sleep`, which
// then replaces this.
bool loop_sleep(const std::function<bool(std::chrono::nanoseconds)>& sleep, std::chrono::nanoseconds duration);

}  // namespace base
