#pragma once
// A lock that serves its waiters strictly first come, first served, for long operations that
// must run one at a time (an update check with its download and install). The guard may be
// released on another thread than the one that locked.
//
// A waiter either blocks its thread (lock) or leaves a continuation and returns at once
// (lock_async), so callers that must not hold a thread while they wait, such as commands on
// a bounded pool, queue without using one:
//
//   check_lock.lock_async([](base::AsyncMutex::Guard turn) {
//       pool.spawn_blocking([turn = std::move(turn)] { run_check(); });  // released at the end
//   });

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace base {

class AsyncMutex {
public:
    // Holds the lock until destroyed (or moved from). Move-only.
    class Guard {
    public:
        Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard();

    private:
        explicit Guard(AsyncMutex* owner) : owner_(owner) {}
        friend class AsyncMutex;
        AsyncMutex* owner_;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    // Waits for the lock behind everyone who asked before.
    [[nodiscard]] Guard lock();

    using Continuation = std::move_only_function<void(Guard)>;

    // Queues behind everyone who asked before and returns at once. When this caller's turn
    // comes, `on_turn` receives the guard: here when the lock is free, else on the thread that
    // released it, inside that release. So it must be short: hand the guarded work to a thread
    // of its own and return. Dropping the guard passes the turn on.
    void lock_async(Continuation on_turn);

    // Takes the lock only when it is free and nobody is queued for it.
    [[nodiscard]] std::optional<Guard> try_lock();

    // How many wait for the lock now (for diagnostics and tests).
    std::size_t waiting() const;

private:
    void unlock();

    mutable std::mutex mutex_;
    std::condition_variable turn_changed_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t now_serving_ = 0;
    // The continuations of asynchronous waiters, by ticket; blocking waiters are not listed.
    std::map<std::uint64_t, Continuation> continuations_;
};

}  // namespace base
