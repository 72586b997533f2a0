#pragma once
// Long work that must run one at a time, started by callers that must not hold a thread while
// they wait for their turn (a command the page may repeat while a download runs):
//
//   base::run_in_turn<Status>(check_lock, base::runtime(), [=] { return check(); },
//                             [responder](base::Result<Status> status) { answer(responder, status); });
//
// The call returns at once. When the turn comes, `work` runs on the runtime's blocking pool
// holding the lock; the lock is passed on, then `done` gets work's value on that same thread.
// `done` is called exactly once: when the runtime does not take the work (it has shut down, or
// no thread can be started) it gets the runtime's reason, and when the work is dropped unrun
// or ends by an exception, "it stopped before it finished"; the turn passes on either way.

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/async_mutex.h"
#include "base/result.h"
#include "base/runtime.h"

namespace base {

namespace detail {

// Hands a result on once; one that was never handed on by the time the last holder lets go
// is answered with a failure, so nobody waits for it forever.
template <class T>
class AnswerOnce {
public:
    explicit AnswerOnce(std::move_only_function<void(Result<T>)> done) : done_(std::move(done)) {}
    AnswerOnce(const AnswerOnce&) = delete;
    AnswerOnce& operator=(const AnswerOnce&) = delete;
    ~AnswerOnce() { (*this)(fail("it stopped before it finished")); }

    void operator()(Result<T> result) {
        if (auto done = std::exchange(done_, nullptr)) {
            done(std::move(result));
        }
    }

private:
    std::move_only_function<void(Result<T>)> done_;
};

}  // namespace detail

template <class T>
void run_in_turn(AsyncMutex& lock, Runtime& runtime, std::move_only_function<T()> work,
                 std::move_only_function<void(Result<T>)> done) {
    lock.lock_async([&runtime, work = std::move(work), done = std::move(done)](AsyncMutex::Guard turn) mutable {
        // Kept outside the job, so that a job the runtime does not take can still be answered.
        auto answer = std::make_shared<detail::AnswerOnce<T>>(std::move(done));
        auto task = runtime.spawn_blocking([work = std::move(work), answer, turn = std::move(turn)]() mutable {
            std::optional<Result<T>> value;
            if constexpr (std::is_void_v<T>) {
                work();
                value.emplace();
            } else {
                value.emplace(work());
            }
            { const auto passed_on = std::move(turn); }
            (*answer)(std::move(*value));
        });
        if (const auto& refusal = task.refusal()) {
            (*answer)(fail(*refusal));
        }
    });
}

}  // namespace base
