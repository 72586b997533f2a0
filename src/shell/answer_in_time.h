#pragma once
// An answer with a time-out of its own for work started on the main thread: the work answers
// through a send-once slot, and a main-loop timer answers in its place once the time is up.
// Whichever comes first is the answer; no thread waits meanwhile.
//
//   auto slot = shell::answer_in_time<std::string>(8s, {.timed_out = "no answer", .cancelled = "cancelled"},
//                                                  std::move(done));
//   view.evaluate(script, [slot](std::string value) { slot->send(std::move(value)); });
//
// A slot let go by every holder without an answer (the work dropped its completion) answers
// "cancelled" at once; the timer holds it only weakly. A late answer is dropped.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "base/send_once.h"
#include "shell/main_thread.h"

namespace shell {

// What the answer says when the work gives none.
struct Silence {
    std::string_view timed_out;  // the time-out passed first
    std::string_view cancelled;  // the work let go of the slot without an answer
};

template <class T>
using AnswerSlot = base::SendOnce<base::Result<T>>;

// On the main thread: the slot whose first value goes to `done`, with its timer set.
template <class T>
std::shared_ptr<AnswerSlot<T>> answer_in_time(std::chrono::steady_clock::duration timeout, Silence silence,
                                              std::move_only_function<void(base::Result<T>)> done) {
    auto slot = std::make_shared<AnswerSlot<T>>(std::move(done),
                                                base::Result<T>(base::fail(std::string(silence.cancelled))));
    auto timer = post_to_main_after(
        timeout, [weak = std::weak_ptr(slot), timed_out = std::string(silence.timed_out)]() mutable {
            if (const auto held = weak.lock()) {
                held->send(base::fail(std::move(timed_out)));
            }
        });
    if (!timer) {
        slot->send(base::fail(std::move(timer.error())));
    }
    return slot;
}

}  // namespace shell
