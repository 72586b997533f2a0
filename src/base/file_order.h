#pragma once
// Work on one file, run on the runtime's blocking pool in the order it was asked for, so that
// the thread that asks (the main thread, serving the page) never waits on the disk, a later
// write of a file never lands before an earlier one, and a read asked for after a write sees it:
//
//   base::run_in_file_order<Status>(path, [=] { return write(path, text); },
//                                   [responder](base::Result<Status> written) { answer(responder, written); });
//
// The work of one file runs one at a time, in the order of the calls; the work of different
// files runs side by side and never waits for another file's. `done` gets the work's value on
// the pool thread before the file's next work starts, so what it does (answering a call,
// posting to the main thread) keeps the calls' order too; it must be short. It is called
// exactly once, as run_in_turn says (base/run_in_turn.h). A file is known by its path as
// written: callers that share a file name it the same way.

#include <filesystem>
#include <functional>
#include <utility>

#include "base/keyed_turns.h"
#include "base/result.h"
#include "base/run_in_turn.h"
#include "base/runtime.h"

namespace base {

// The process's turns of file work, by path: a file is one per process, and so is its order.
KeyedTurns& file_work_turns();

template <class T>
void run_in_file_order(const std::filesystem::path& file, Runtime& runtime, std::move_only_function<T()> work,
                       std::move_only_function<void(Result<T>)> done) {
    file_work_turns().lock_async(file.native(),
                                 detail::run_holding_turn<T, KeyedTurns::Guard>(
                                     runtime, std::move(work), std::move(done), detail::AnswerAt::within_turn));
}

// On the process-wide runtime.
template <class T>
void run_in_file_order(const std::filesystem::path& file, std::move_only_function<T()> work,
                       std::move_only_function<void(Result<T>)> done) {
    run_in_file_order<T>(file, runtime(), std::move(work), std::move(done));
}

}  // namespace base
