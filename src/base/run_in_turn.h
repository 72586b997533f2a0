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

// When the caller hears of the work: once the turn is passed on (the next holder may already
// run), or while the turn is still held, so that the answers of one lock's work come in the
// order the work ran.
enum class AnswerAt { after_turn, within_turn };

// What a lock hands the turn to: the work on the runtime's blocking pool, holding the turn.
template <class T, class Guard>
std::move_only_function<void(Guard)> run_holding_turn(Runtime& runtime, std::move_only_function<T()> work,
                                                      std::move_only_function<void(Result<T>)> done, AnswerAt at) {
    return [&runtime, work = std::move(work), done = std::move(done), at](Guard turn) mutable {
        // Kept outside the job, so that a job the runtime does not take can still be answered.
        auto answer = std::make_shared<AnswerOnce<T>>(std::move(done));
        auto task = runtime.spawn_blocking([work = std::move(work), answer, turn = std::move(turn), at]() mutable {
            std::optional<Result<T>> value;
            if constexpr (std::is_void_v<T>) {
                work();
                value.emplace();
            } else {
                value.emplace(work());
            }
            if (at == AnswerAt::after_turn) {
                const auto passed_on = std::move(turn);
            }
            (*answer)(std::move(*value));
        });
        if (const auto& refusal = task.refusal()) {
            (*answer)(fail(*refusal));
        }
    };
}

}  // namespace detail

template <class T>
void run_in_turn(AsyncMutex& lock, Runtime& runtime, std::move_only_function<T()> work,
                 std::move_only_function<void(Result<T>)> done) {
    lock.lock_async(detail::run_holding_turn<T, AsyncMutex::Guard>(runtime, std::move(work), std::move(done),
                                                                   detail::AnswerAt::after_turn));
}

}  // namespace base
