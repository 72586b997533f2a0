#pragma once
// Reaching the main thread, the one thread that may touch the window system. Any thread may
// post work to it; a task may also wait, with a time-out, for one value produced there:
//
//   auto title = shell::call_on_main([&] { return window.title(); }, 2s);
//   auto image = shell::on_main<Bytes>([&](base::OneShotSender<Bytes> done) {
//       view.snapshot(std::move(done));   // the completion sends later, on the main thread
//   }, 8s);
//
// A waiter gets exactly one outcome: the value, "timed out", or "cancelled" when the closure
// (and every copy of its sender) was destroyed without a delivery, which happens at once when
// the main loop ends with the closure still queued. Posting after the loop ended fails with
// "the main loop has ended".

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <source_location>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/oneshot.h"
#include "base/result.h"

namespace shell {

// Marks the calling thread as the main thread and the main loop as accepting work. Until
// called, the main thread is the process's first thread.
void set_main_thread();

bool is_main_thread();

// Called when the main loop has ended: later posts fail, and queued closures are destroyed
// without running. Returns how many were dropped.
std::size_t mark_main_loop_ended();

// Closures posted and not yet run or dropped.
std::size_t pending_main_closures();

// Queues `fn` to run on the main thread, after what was posted before it; also from the main
// thread itself (never run inline).
base::Status post_to_main(std::move_only_function<void()> fn);

// Queues `fn` to run on the main thread once `delay` has passed (a main-loop timer), under the
// same rules as post_to_main: a closure still waiting when the loop ends is destroyed unrun.
base::Status post_to_main_after(std::chrono::steady_clock::duration delay, std::move_only_function<void()> fn);

// Runs `fn` at once when called on the main thread, else posts it. A closure that can no
// longer run (the loop has ended) is destroyed without running.
void run_on_main(std::move_only_function<void()> fn);

// Runs `fn(sender)` on the main thread and waits up to `timeout` for the value that `fn`, or
// a completion it starts, sends. On the main thread `fn` runs inline, and a value it did not
// send at once fails straight away: the main thread must never wait for itself.
template <class T, class Fn>
requires std::is_invocable_v<Fn&, base::OneShotSender<T>> base::Result<T> on_main(
    Fn fn, std::chrono::steady_clock::duration timeout) {
    auto [sender, receiver] = base::make_one_shot<T>();
    if (is_main_thread()) {
        fn(std::move(sender));
        auto inline_value = receiver.wait_for(std::chrono::steady_clock::duration::zero());
        if (!inline_value && inline_value.error() == base::kTimedOut) {
            return base::fail("the main thread cannot wait for its own work");
        }
        return inline_value;
    }
    auto posted = post_to_main(
        [fn = std::move(fn), sender = std::move(sender)]() mutable { fn(std::move(sender)); });
    if (!posted) {
        return base::fail(posted.error());
    }
    return receiver.wait_for(timeout);
}

// The plain case: the value is what `fn` returns on the main thread.
template <class Fn>
auto call_on_main(Fn fn, std::chrono::steady_clock::duration timeout)
    -> base::Result<std::invoke_result_t<Fn&>> {
    using T = std::invoke_result_t<Fn&>;
    return on_main<T>(
        [fn = std::move(fn)](base::OneShotSender<T> sender) mutable {
            if constexpr (std::is_void_v<T>) {
                fn();
                sender.send();
            } else {
                sender.send(fn());
            }
        },
        timeout);
}

// ---- The window system's objects and the application they belong to ----
// Web views and windows belong to the application whose loop drives them. They must go on the
// main thread, and before that application does: destroyed on another thread, or after the
// application (as during the process's static destruction), they take the window system down
// with them. Each application numbers its life here, and such objects note the number they were
// made under.

// The application that exists now (its number, counted from 1), or 0 while there is none.
std::uint64_t current_application_life();
// Called by the application when it is made, and when it begins to go.
std::uint64_t begin_application_life();
void end_application_life(std::uint64_t life);

// Ends the process with a fatal error naming `what` unless it runs on the main thread and, for
// an object made under application `life` (0: made outside any application), while that
// application still exists. Checked in every build: the fault it catches shows as a crash
// somewhere else much later.
void require_main_thread_teardown(std::string_view what, std::uint64_t life,
                                  std::source_location where = std::source_location::current());

}  // namespace shell

// Debug builds check the main-thread affinity of every *_on_main function.
#ifndef NDEBUG
#include <cassert>
#define KESTROVA_ASSERT_MAIN_THREAD() assert(::shell::is_main_thread())
#else
#define KESTROVA_ASSERT_MAIN_THREAD() ((void)0)
#endif
